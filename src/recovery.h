#pragma once
// What the shell does when the page's content process ends unexpectedly
// (a crash, the memory limit, a kill): the road runs again from the start
// page, unless the process keeps ending, in which case the shell stops
// reloading on its own and leaves the user a button to try again.

#include <chrono>
#include <cstdint>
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

// Whether a failed creation of the web view is tried again, and after how
// long. Only the failures a data folder still held by a browser process
// that is ending gives (0x8007139F, ERROR_INVALID_STATE, and 0x800700AA,
// ERROR_BUSY, reported right after a crash or a quick relaunch) are
// transient, and only for a few attempts with a growing back-off of about
// five seconds in all; absent means the failure is final.
std::optional<std::chrono::milliseconds> creation_retry_delay(std::uint32_t hresult, int failures_so_far);

// What the shell does while the page does not respond (a script stuck in a
// loop): the engine reports it (WebView2 every few seconds, WebKitGTK once,
// after which the backend ticks); the shell asks the user, as a browser
// does, whether to wait or to reload, and asks again only if the page is
// still stuck a while after the user chose to wait.
enum class HangAction { none, show_prompt, close_prompt };

class HangWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // Unresponsive this long (after the engine's own first report) brings the
  // prompt: a page that recovers at once is left alone.
  static constexpr std::chrono::seconds prompt_after{2};
  // After Wait, the prompt comes back only if the page is still stuck this long after.
  static constexpr std::chrono::seconds ask_again_after{10};

  // The engine's report (or the backend's tick while a report stands).
  HangAction on_unresponsive(Clock::time_point now);
  // The page answered again: the prompt goes by itself.
  HangAction on_responsive();
  // The user's choices. Reload counts as the page's process ending, so a
  // page that keeps hanging meets the crash-recovery loop guard.
  void on_wait(Clock::time_point now);
  RecoveryAction on_reload(Clock::time_point now, CrashRecovery& recovery);

  bool prompting() const { return prompting_; }
  bool unresponsive() const { return since_.has_value(); }

 private:
  std::optional<Clock::time_point> since_;
  std::optional<Clock::time_point> quiet_until_;
  bool prompting_ = false;
};

}  // namespace corvander
