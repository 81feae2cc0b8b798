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

// Whether a failed creation of the web view is tried again, after how long,
// and from what. Making the environment: only the failures a data folder
// still held by a browser process that is ending gives (0x8007139F,
// ERROR_INVALID_STATE, and 0x800700AA, ERROR_BUSY, reported right after a
// crash or a quick relaunch) are transient, for a few attempts with a
// growing back-off of about five seconds in all. Making the controller:
// any failure but ERROR_INVALID_STATE (a running browser with other
// options) is tried again from a new environment, as Microsoft advises for
// an environment a runtime update left unusable, a couple of times.
// Absent means the failure is final.
enum class CreationStep { environment, controller };
struct CreationRetry {
  std::chrono::milliseconds delay{};
  bool new_environment = false;  // the old one is dropped first
  bool operator==(const CreationRetry&) const = default;
};
std::optional<CreationRetry> creation_retry(CreationStep step, std::uint32_t hresult, int failures_so_far);

// What the shell does while the page does not respond (a script stuck in a
// loop): the engine reports it (WebView2 every few seconds, WebKitGTK once,
// after which the backend ticks); the shell asks the user, as a browser
// does, whether to wait or to reload, and asks again only if the page is
// still stuck a while after the user chose to wait.
enum class HangAction { none, show_prompt, close_prompt };

// What the window allows: no prompt over a minimised window (it comes on
// restore, if the page is still stuck) or over another modal dialog.
struct PromptWindow {
  bool minimised = false;
  bool disabled = false;  // another modal dialog owns the window
};

class HangWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using Probe = std::uint64_t;
  // Unresponsive this long (after the engine's own first report) brings the
  // prompt: a page that recovers at once is left alone.
  static constexpr std::chrono::seconds prompt_after{2};
  // After Wait, the prompt comes back only if the page is still stuck this long after.
  static constexpr std::chrono::seconds ask_again_after{10};

  // The engine's report (or the backend's tick while a report stands).
  HangAction on_unresponsive(Clock::time_point now, PromptWindow window = {});
  // The page answered again: the prompt goes by itself.
  HangAction on_responsive();
  // The user's choices. Reload counts as the page's process ending, so a
  // page that keeps hanging meets the crash-recovery loop guard.
  void on_wait(Clock::time_point now);
  RecoveryAction on_reload(Clock::time_point now, CrashRecovery& recovery);

  // Asking the page whether it answers (a script it must run). A probe is
  // sent only when none of the current page is out; its completion counts
  // only if it succeeded and no navigation, recovery or new web view came
  // since, whose own probe is the one that counts (a completion can be lost
  // when a navigation is cancelled, and must not keep a hang alive).
  bool should_probe() const { return !probe_out_; }
  Probe start_probe();
  HangAction on_probe_completed(Probe probe, bool succeeded);
  // A navigation, a recovery or a new web view: what was known of the old
  // page goes, its prompt with it.
  HangAction on_page_changed();

  // A recovery (a new web view, or waiting for the old browser to let go):
  // no prompt opens meanwhile, and the hang it ends is forgotten.
  HangAction begin_recovery();
  void end_recovery() { recovering_ = false; }
  bool recovering() const { return recovering_; }

  bool prompting() const { return prompting_; }
  bool unresponsive() const { return since_.has_value(); }

 private:
  std::optional<Clock::time_point> since_;
  std::optional<Clock::time_point> quiet_until_;
  bool prompting_ = false;
  bool recovering_ = false;
  Probe probe_ = 0;  // the probe that counts
  bool probe_out_ = false;
};

}  // namespace corvander
