#pragma once
// What a site may use beyond a plain page (camera, microphone, location,
// notifications, reading the clipboard): the user is asked once per site,
// and the answer is kept in the profile, as a browser keeps it. Here are
// the decisions, the prompt's texts and the stored form; the backend asks
// the user and reads and writes the file.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvander {

// What a request asks for. Camera and microphone together is one request
// and one prompt, and its answer counts for each.
// `automatic_downloads`: more than one download with no input from the user
// in between (a page's first download, or the first after the user clicked
// or typed, needs no answer).
enum class SiteCapability {
  camera,
  microphone,
  camera_and_microphone,
  location,
  notifications,
  clipboard_read,
  automatic_downloads
};

enum class SiteAnswer { allow, block };

// The site a request is judged by: "scheme://host[:port]" of an http or
// https address, lower-cased, without a default port; absent for anything
// else (such addresses never get a prompt: they are blocked).
std::optional<std::string> site_of(std::string_view address);

// The prompt, in the page's language (Russian for ru, uk, be and kk,
// English otherwise): it names the site and what it asks for.
struct SitePrompt {
  std::string_view language;  // "ru" or "en"
  std::string title;
  std::string message;
  std::string_view allow;
  std::string_view block;
};
SitePrompt site_prompt(std::string_view language_tag, std::string_view site, SiteCapability capability);

// The answers kept for each site. Stored as JSON (RFC 8259):
//   {"version": 1, "sites": {"https://stand.example": {"microphone": "allow", "camera": "block"}}}
// Names the reader does not know are kept out, not refused, so that a
// later version's file still reads.
class SitePermissionStore {
 public:
  // A file that is not such a document is damaged: the error says how.
  static std::expected<SitePermissionStore, std::string> parse(std::string_view text);
  std::string serialise() const;

  // The kept answer; absent when the user has not been asked (for camera
  // and microphone together: a block of either is a block, and both must be
  // allowed to allow).
  std::optional<SiteAnswer> answer(std::string_view site, SiteCapability capability) const;
  void remember(std::string_view site, SiteCapability capability, SiteAnswer answer);

  // The sites with a kept answer for one capability, for an engine that
  // wants them up front (notifications).
  std::map<std::string, SiteAnswer> answers_for(SiteCapability capability) const;

  bool operator==(const SitePermissionStore&) const = default;

 private:
  std::map<std::string, std::map<std::string, SiteAnswer, std::less<>>, std::less<>> sites_;
};

// Downloads a page starts by itself, as browsers judge them: the first
// download, and the first after each click, key press or touch of the
// user's, go ahead; any further one needs the site's kept answer, and
// without one the user is asked. A page's own navigation (a reload, a
// new address it goes to by itself) earns nothing: only the user's input
// re-arms the allowance, as it does in a browser.
enum class DownloadDecision { proceed, ask, refuse };

class AutomaticDownloads {
 public:
  // The user's own input to the page: one download may come unasked.
  void user_input() { one_allowed_ = true; }
  // A download starts; `kept` is the site's kept answer for automatic downloads.
  DownloadDecision decide(std::optional<SiteAnswer> kept);

 private:
  bool one_allowed_ = true;
};

}  // namespace corvander
