/*
 * Answers the shell's questions about navigation, new windows, failed loads, reload keys and probe
 * failures. Each function maps its arguments to a decision or a text and keeps no state; carrying
 * the decision out is left to the caller.
 */
#include "navigation.h"

#include "bridge.h"
#include "url.h"

namespace corvander {
namespace {
// The shell's navigation rules, consulted in turn; the first refusal would
// cancel. This program has none.
using NavigationRule = bool (*)(const UrlParts&);
// An array cannot have zero elements, so a null entry fills the empty table; check_navigation
// tests for it before calling.
constexpr NavigationRule navigation_rules[] = {nullptr};
}  // namespace

NavigationDecision check_navigation(std::string_view url) {
  auto parts = split_url(url);
  if (!parts) return NavigationDecision::allow;
  for (NavigationRule refuses : navigation_rules)
    if (refuses && refuses(*parts)) return NavigationDecision::cancel;
  return NavigationDecision::allow;
}

// The defaults of NewWindowAnswer are the answer, whatever the address: handled, with no window.
NewWindowAnswer answer_new_window(std::string_view) { return {}; }

std::optional<LoadFailurePage> page_for_failed_load(LoadFailureCause cause) {
  switch (cause) {
    case LoadFailureCause::network: return LoadFailurePage::offline;
    case LoadFailureCause::tls: return LoadFailurePage::not_secure;
    case LoadFailureCause::cancelled:
    case LoadFailureCause::interrupted_by_policy:
    case LoadFailureCause::handled_elsewhere:
    case LoadFailureCause::stopped_by_shell: return std::nullopt;
  }
  return std::nullopt;
}

ReloadKind reload_for_key(KeyChord press) {
  using Key = KeyChord::Key;
  if (press.alt) return ReloadKind::none;
  // Shift+F5 also bypasses the cache, while R below needs Control, so that typing the letter does
  // nothing.
  if (press.key == Key::f5) return press.control || press.shift ? ReloadKind::bypass_cache : ReloadKind::reload;
  if (press.key == Key::r && press.control) return press.shift ? ReloadKind::bypass_cache : ReloadKind::reload;
  return ReloadKind::none;
}

namespace {

// Control characters (a line feed among them) become spaces.
std::string one_line(std::string_view text) {
  // Replaces byte for byte, so "\r\n" gives two spaces. The unsigned cast keeps UTF-8 bytes,
  // negative where char is signed, from counting as control characters.
  std::string line(text);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return line;
}

}  // namespace

bool is_stand_probe(std::string_view page_address, std::string_view request_address) {
  return classify_page(page_address) == PageKind::local && is_web_address(request_address) &&
         classify_page(request_address) == PageKind::remote;
}

std::string probe_failure_line(std::string_view request_address, std::string_view reason) {
  return "corvander: the stand could not be reached: " + one_line(reason) + " (" + one_line(request_address) + ")";
}

}  // namespace corvander
