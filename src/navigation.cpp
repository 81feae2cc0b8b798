#include "navigation.h"

#include "url.h"

namespace corvander {
namespace {
// The shell's navigation rules, consulted in turn; the first refusal would
// cancel. This program has none.
using NavigationRule = bool (*)(const UrlParts&);
constexpr NavigationRule navigation_rules[] = {nullptr};
}  // namespace

NavigationDecision check_navigation(std::string_view url) {
  auto parts = split_url(url);
  if (!parts) return NavigationDecision::allow;
  for (NavigationRule refuses : navigation_rules)
    if (refuses && refuses(*parts)) return NavigationDecision::cancel;
  return NavigationDecision::allow;
}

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
  if (press.key == Key::f5) return press.control || press.shift ? ReloadKind::bypass_cache : ReloadKind::reload;
  if (press.key == Key::r && press.control) return press.shift ? ReloadKind::bypass_cache : ReloadKind::reload;
  return ReloadKind::none;
}

}  // namespace corvander
