#pragma once
// The pages and prompts the shell makes itself, besides the start page: the
// page shown when the shell has stopped reloading after repeated crashes, the
// page that stands in for a load that failed, and the texts of the prompt
// for a page that does not respond. They speak the start page's language
// (Russian for ru, uk, be and kk, English otherwise), look like the start
// page, announce their status and put the focus on their one button.

#include <string>
#include <string_view>

namespace corvander {

// The start page's rule: a tag that begins with ru, uk, be or kk, in any case.
bool speaks_russian(std::string_view language_tag);

// The page shown once the shell has stopped reloading on its own: what
// happened, and a button, focused, that goes to `start_address`.
std::string stopped_page(std::string_view language_tag, std::string_view start_address);

enum class LoadFailurePage { offline, not_secure };

// The page that stands in for `failed_address` after its load failed: the
// reason in the user's words, the engine's own error in small print for
// whoever reports the problem, and a button, focused, that loads the
// address again (or the start page, for an address that is not http(s)).
std::string load_failed_page(LoadFailurePage kind, std::string_view language_tag, std::string_view failed_address,
                             std::string_view engine_error, std::string_view start_address);

// The prompt shown while the page does not respond.
struct UnresponsivePrompt {
  std::string_view title;
  std::string_view message;
  std::string_view wait;
  std::string_view reload;
};
UnresponsivePrompt unresponsive_prompt(std::string_view language_tag);

}  // namespace corvander
