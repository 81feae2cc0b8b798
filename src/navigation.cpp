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

}  // namespace corvander
