#pragma once
// What the shell does when the page's content process ends unexpectedly
// (a crash, the memory limit, a kill): the road runs again from the start
// page, unless the process keeps ending, in which case the shell stops
// reloading on its own and leaves the user a button to try again.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvander {

enum class RecoveryAction { reload_start_page, show_stopped_page };

class CrashRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  // An end within this time after an automatic recovery counts as a loop.
  static constexpr std::chrono::seconds quiet_period{60};

  RecoveryAction on_content_process_ended(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_recovery_;
};

// The page shown once the shell has stopped reloading on its own: what
// happened, in the start page's language (Russian for ru, uk, be and kk,
// English otherwise), and a button, focused, that goes to `start_address`.
std::string stopped_page(std::string_view language_tag, std::string_view start_address);

}  // namespace corvander
