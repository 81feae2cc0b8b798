/*
 * Decides what to do about crashed, hung or uncreatable pages, and leaves the doing to the caller,
 * who passes in the times and failure counts. In HangWatch, since_ marks the start of a hang,
 * quiet_until_ holds prompts back after a wait, and the probe number ties an answer to its page. A
 * user's reload is handed to CrashRecovery, so hangs and crashes share one loop guard.
 */
#include "recovery.h"

#include <iterator>
#include <utility>

namespace corvander {

// The stopped page leaves last_recovery_ alone, so the period runs from the last reload: ends at
// 0, 50 and 70 s give reload, stopped page, reload.
RecoveryAction CrashRecovery::on_content_process_ended(Clock::time_point now) {
  if (last_recovery_ && now - *last_recovery_ < quiet_period) return RecoveryAction::show_stopped_page;
  last_recovery_ = now;
  return RecoveryAction::reload_start_page;
}

std::optional<CreationRetry> creation_retry(CreationStep step, std::uint32_t hresult, int failures_so_far) {
  constexpr std::uint32_t invalid_state = 0x8007139F;
  if (failures_so_far < 0) return std::nullopt;
  if (step == CreationStep::controller) {
    constexpr int new_environments = 2;
    if (hresult == invalid_state || failures_so_far >= new_environments) return std::nullopt;
    return CreationRetry{.delay = std::chrono::milliseconds(0), .new_environment = true};
  }
  constexpr std::uint32_t transient[] = {invalid_state, 0x800700AA};
  constexpr std::chrono::milliseconds back_off[] = {std::chrono::milliseconds(200), std::chrono::milliseconds(400),
                                                    std::chrono::milliseconds(800), std::chrono::milliseconds(1600),
                                                    std::chrono::milliseconds(2000)};
  bool is_transient = false;
  for (std::uint32_t code : transient) is_transient = is_transient || code == hresult;
  // The size check also keeps the index inside back_off: failures 0 to 4 wait 200 to 2000 ms, 5 is
  // final.
  if (!is_transient || failures_so_far >= static_cast<int>(std::size(back_off))) return std::nullopt;
  return CreationRetry{.delay = back_off[failures_so_far]};
}

HangAction HangWatch::on_unresponsive(Clock::time_point now, PromptWindow window) {
  if (recovering_) return HangAction::none;  // a report about the page that is going
  if (!since_) since_ = now;
  // With reports at 0, 1 and 2 s, the third opens the prompt.
  if (prompting_ || now - *since_ < prompt_after || (quiet_until_ && now < *quiet_until_))
    return HangAction::none;
  // Not now: the next tick asks again.
  if (window.minimised || window.disabled) return HangAction::none;
  prompting_ = true;
  return HangAction::show_prompt;
}

HangAction HangWatch::on_responsive() {
  since_.reset();
  quiet_until_.reset();
  return std::exchange(prompting_, false) ? HangAction::close_prompt : HangAction::none;
}

// since_ stays set, so the first report once the quiet time is over prompts without another
// prompt_after.
void HangWatch::on_wait(Clock::time_point now) {
  prompting_ = false;
  quiet_until_ = now + ask_again_after;
}

RecoveryAction HangWatch::on_reload(Clock::time_point now, CrashRecovery& recovery) {
  on_responsive();  // the stuck page goes: nothing left to watch
  return recovery.on_content_process_ended(now);
}

HangWatch::Probe HangWatch::start_probe() {
  probe_out_ = true;
  return ++probe_;
}

HangAction HangWatch::on_probe_completed(Probe probe, bool succeeded) {
  // A stale answer must leave probe_out_ alone, since that flag may belong to a newer probe.
  if (probe != probe_) return HangAction::none;  // about a page that is gone
  probe_out_ = false;
  return succeeded ? on_responsive() : HangAction::none;
}

HangAction HangWatch::on_page_changed() {
  ++probe_;  // an answer still out is about the old page
  probe_out_ = false;
  return on_responsive();
}

HangAction HangWatch::begin_recovery() {
  recovering_ = true;
  return on_page_changed();
}

}  // namespace corvander
