#pragma once
// The web view's navigation policy: what the shell answers when a page
// navigates or asks for a new window.

#include <string_view>

namespace corvander {

enum class NavigationDecision { allow, cancel };

// Every navigation goes ahead: an address that does not parse is allowed,
// and no rule refuses by host, scheme or origin.
NavigationDecision check_navigation(std::string_view url);

struct NewWindowAnswer {
  bool handled = true;      // the runtime must not open anything itself
  bool open_window = false; // and the shell supplies no window
};

NewWindowAnswer answer_new_window(std::string_view url);

}  // namespace corvander
