/*
 * Keeps and words the answers users give to sites. An address is first reduced to a site by
 * site_of, and that string is the key under which SitePermissionStore files answers by capability
 * name. The store goes to JSON and back through serialise and parse, which accept the same names
 * and words. AutomaticDownloads holds no answers itself: its caller looks one up and passes it to
 * decide.
 */
#include "site_permissions.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <utility>

#include "local_pages.h"
#include "url.h"

namespace corvander {
namespace {

// The stored names of the capabilities a site is asked about one by one.
struct StoredName {
  SiteCapability capability;
  std::string_view name;
};
// camera_and_microphone is left out on purpose: answer and remember split it into its two halves,
// so it has no name in the file. A new capability needs an entry here, or its answers are filed
// under an empty name that parse skips.
constexpr std::array stored_names{
    StoredName{SiteCapability::camera, "camera"},
    StoredName{SiteCapability::microphone, "microphone"},
    StoredName{SiteCapability::location, "location"},
    StoredName{SiteCapability::notifications, "notifications"},
    StoredName{SiteCapability::clipboard_read, "clipboard-read"},
    StoredName{SiteCapability::automatic_downloads, "automatic-downloads"},
};

std::string_view stored_name(SiteCapability capability) {
  for (const auto& entry : stored_names)
    if (entry.capability == capability) return entry.name;
  return {};
}

bool is_stored_name(std::string_view name) {
  for (const auto& entry : stored_names)
    if (entry.name == name) return true;
  return false;
}

// Each phrase must fit in the middle of site_prompt's sentence, after "wants to" or "хочет".
// Unlike the stored names, the combined camera and microphone request has its own wording here.
struct CapabilityWords {
  SiteCapability capability;
  std::string_view english;
  std::string_view russian;
};
constexpr std::array capability_words{
    CapabilityWords{SiteCapability::camera, "use your camera", "использовать камеру"},
    CapabilityWords{SiteCapability::microphone, "use your microphone", "использовать микрофон"},
    CapabilityWords{SiteCapability::camera_and_microphone, "use your camera and microphone",
                    "использовать камеру и микрофон"},
    CapabilityWords{SiteCapability::location, "know your location", "узнать ваше местоположение"},
    CapabilityWords{SiteCapability::notifications, "show notifications", "показывать уведомления"},
    CapabilityWords{SiteCapability::clipboard_read, "read your clipboard", "читать буфер обмена"},
    CapabilityWords{SiteCapability::automatic_downloads, "download several files by itself",
                    "сам загрузить несколько файлов"},
};

}  // namespace

std::optional<std::string> site_of(std::string_view address) {
  auto parts = split_url(address);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) return std::nullopt;
  std::string site = parts->scheme + "://" + parts->host;
  if (parts->port) {
    unsigned port = 0;
    const char* first = parts->port->data();
    const char* last = first + parts->port->size();
    auto [end, error] = std::from_chars(first, last, port);
    // The whole port text must be a number: "80x" stops before the end and an empty port fails to
    // convert, and both make the address no site at all.
    if (error != std::errc{} || end != last || port > 65535) return std::nullopt;
    const unsigned default_port = parts->scheme == "https" ? 443 : 80;
    // Writing the number back gives one spelling per port, so "08080" and "8080" lead to the same
    // key.
    if (port != default_port) site += ":" + std::to_string(port);
  }
  return site;
}

SitePrompt site_prompt(std::string_view language_tag, std::string_view site, SiteCapability capability) {
  const bool russian = speaks_russian(language_tag);
  std::string_view what;
  for (const auto& words : capability_words)
    if (words.capability == capability) what = russian ? words.russian : words.english;
  if (russian)
    return {.language = "ru",
            .title = "Corvander",
            .message = "Сайт " + std::string(site) + " хочет " + std::string(what) + ".",
            .allow = "Разрешить",
            .block = "Блокировать"};
  return {.language = "en",
          .title = "Corvander",
          .message = std::string(site) + " wants to " + std::string(what) + ".",
          .allow = "Allow",
          .block = "Block"};
}

// Broken structure refuses the whole document, whereas a site, name or word that is merely unknown
// is skipped. The type checks come before the skips, so a non-string value refuses the file even
// under an unknown name.
std::expected<SitePermissionStore, std::string> SitePermissionStore::parse(std::string_view text) {
  // The last argument turns exceptions off, so bad text comes back as a discarded value to test
  // for.
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::unexpected("not JSON");
  if (!document.is_object()) return std::unexpected("not an object");
  const auto version = document.find("version");
  // The integer test runs before get, so a version written as "1" in quotes or as 1.0 is refused.
  if (version == document.end() || !version->is_number_integer() || version->get<int>() != 1)
    return std::unexpected("no version 1");
  const auto sites = document.find("sites");
  if (sites == document.end() || !sites->is_object()) return std::unexpected("no sites");
  SitePermissionStore store;
  for (const auto& [site, answers] : sites->items()) {
    if (!answers.is_object()) return std::unexpected("the answers of " + site + " are not an object");
    // Only a site as site_of() writes it can ever be looked up.
    if (site_of(site) != site) continue;
    for (const auto& [name, value] : answers.items()) {
      if (!value.is_string()) return std::unexpected("an answer of " + site + " is not a string");
      const auto& word = value.get_ref<const std::string&>();
      if (!is_stored_name(name) || (word != "allow" && word != "block")) continue;
      // The site's entry is created only here, once an answer has passed, so a site with nothing
      // usable leaves no empty entry behind.
      store.sites_[site][name] = word == "allow" ? SiteAnswer::allow : SiteAnswer::block;
    }
  }
  return store;
}

std::string SitePermissionStore::serialise() const {
  // It has to start as an object: a store without answers would otherwise write null for "sites",
  // which parse refuses.
  nlohmann::json sites = nlohmann::json::object();
  for (const auto& [site, answers] : sites_)
    for (const auto& [name, answer] : answers) sites[site][name] = answer == SiteAnswer::allow ? "allow" : "block";
  return nlohmann::json{{"version", 1}, {"sites", sites}}.dump(1) + "\n";
}

std::optional<SiteAnswer> SitePermissionStore::answer(std::string_view site, SiteCapability capability) const {
  if (capability == SiteCapability::camera_and_microphone) {
    const auto camera = answer(site, SiteCapability::camera);
    const auto microphone = answer(site, SiteCapability::microphone);
    // Block is tested before completeness: camera blocked and microphone never asked is a block,
    // but camera allowed and microphone never asked is absent, so the user still gets the
    // question.
    if (camera == SiteAnswer::block || microphone == SiteAnswer::block) return SiteAnswer::block;
    if (camera && microphone) return SiteAnswer::allow;
    return std::nullopt;
  }
  const auto found = sites_.find(site);
  if (found == sites_.end()) return std::nullopt;
  // The maps compare with std::less<>, which lets a string_view be looked up without building a
  // string.
  const auto kept = found->second.find(stored_name(capability));
  if (kept == found->second.end()) return std::nullopt;
  return kept->second;
}

// The site is stored as given, so pass what site_of returned; any other spelling would be dropped
// by parse when the saved file is next read. A later answer replaces the earlier one.
void SitePermissionStore::remember(std::string_view site, SiteCapability capability, SiteAnswer answer) {
  if (capability == SiteCapability::camera_and_microphone) {
    remember(site, SiteCapability::camera, answer);
    remember(site, SiteCapability::microphone, answer);
    return;
  }
  // An existing entry is left as it is, so the site's answers for other capabilities survive.
  auto [entry, added] = sites_.try_emplace(std::string(site));
  entry->second[std::string(stored_name(capability))] = answer;
}

// Returns a copy, which later calls to remember do not change. Sites without an answer for this
// capability are left out.
std::map<std::string, SiteAnswer> SitePermissionStore::answers_for(SiteCapability capability) const {
  std::map<std::string, SiteAnswer> found;
  for (const auto& [site, answers] : sites_)
    if (const auto kept = answers.find(stored_name(capability)); kept != answers.end()) found[site] = kept->second;
  return found;
}

DownloadDecision AutomaticDownloads::decide(std::optional<SiteAnswer> kept) {
  // The allowance is spent before the kept answer is looked at, so even a blocked site gets its
  // first download: two in a row with a kept block give proceed, then refuse. It is a flag and not
  // a count, so several clicks still earn one download.
  if (std::exchange(one_allowed_, false)) return DownloadDecision::proceed;
  if (!kept) return DownloadDecision::ask;
  return *kept == SiteAnswer::allow ? DownloadDecision::proceed : DownloadDecision::refuse;
}

}  // namespace corvander
