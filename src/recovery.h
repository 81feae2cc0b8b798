#pragma once
// What the shell does when the page's content process ends unexpectedly
// (a crash, the memory limit, a kill): the road runs again from the start
// page, unless the process keeps ending, in which case the shell stops
// reloading on its own and leaves the user a button to try again.

#include <chrono>
#include <optional>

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

}  // namespace corvander
