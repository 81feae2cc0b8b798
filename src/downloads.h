#pragma once
// Downloads as the user meets them: where a file lands, under what name
// (never over another file), and what the notice says while it comes in,
// once it is there, or when it failed. The backend saves the file, watches
// the folder and shows the notice.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvander {

// The name a file is saved under, from the name the server or the page
// suggests: only its last path component, without control characters
// (bidirectional controls included) or a leading dot, and never "", "." or
// ".." ("download" instead). Trimmed to 200 bytes, whole UTF-8 sequences
// only, keeping the extension.
std::string download_file_name(std::string_view suggested);

// The n-th alternative when `name` is taken: "replay (1).bin",
// "archive (2).tar.gz", "README (3)". n = 0 is the name itself.
std::string numbered_file_name(std::string_view name, int n);

// `unopened`: saved, but the system could not open the file. `blocked`: a
// download the site started by itself, which the user's answer refused.
enum class DownloadState { running, done, failed, unopened, blocked };

// The notice's texts, in the page's language (Russian for ru, uk, be and
// kk, English otherwise).
struct DownloadNotice {
  std::string_view language;  // "ru" or "en"
  std::string message;        // names the file, and the folder once it is there
  std::string_view open;      // the file
  std::string_view show_in_folder;
  std::string_view close;
};
// `percent` is shown while running when it is known (0 to 100); `error` is
// the engine's own text of a failure (or the system's, of a file it could
// not open), added as it is.
DownloadNotice download_notice(std::string_view language_tag, DownloadState state, std::string_view file_name,
                               std::string_view folder_name, int percent = -1, std::string_view error = {});

// A page can start downloads faster than anyone reads notices. A few are
// shown and the rest summed up in one line, so the page stays in view; a
// failure waits for the user, never pushed out by newer notices.
struct DownloadFacts {
  DownloadState state = DownloadState::running;
  std::int64_t received = 0;  // bytes so far
  std::int64_t total = 0;     // bytes expected; 0 when the server did not say
};

// The order in which notices claim the few places on screen: failures
// first (they wait for the user), then downloads still coming in, then
// finished ones; newest first within each. Indices into `notices`.
std::vector<std::size_t> notices_by_claim(std::span<const DownloadFacts> notices);

// Ended downloads keep a notice of their own only while they are among the
// newest few of their kind: saved files make room silently, failures and
// refusals past the few are only counted in the summary line. A page that
// keeps starting downloads the user refused grows nothing but a number.
inline constexpr std::size_t saved_notices_kept = 3;
inline constexpr std::size_t failed_notices_kept = 10;
inline constexpr std::size_t refused_notices_kept = 1;

// The ended downloads, among `states` in the order they came, whose notices
// go now (oldest first); downloads still coming in always stay.
std::vector<std::size_t> notices_past_keeping(std::span<const DownloadState> states);

// Failures and refusals that no longer have a notice, still told in the summary.
struct DownloadsCounted {
  std::size_t failed = 0;
  std::size_t blocked = 0;
  bool operator==(const DownloadsCounted&) const = default;
};

// The line that stands for the notices that are not shown:
//   "12 more downloads — 45%, 2 failed, 3 blocked",
//   "Ещё 12 загрузок — 45%, 2 с ошибкой, 3 заблокировано".
// The percentage is over those still coming in whose size is known; it is
// left out when none is. `counted` adds the failures and refusals that have
// no notice any more.
std::string download_summary(std::string_view language_tag, std::span<const DownloadFacts> not_shown,
                             DownloadsCounted counted = {});

}  // namespace corvander
