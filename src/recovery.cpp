#include "recovery.h"

#include <iterator>
#include <utility>

namespace corvander {

RecoveryAction CrashRecovery::on_content_process_ended(Clock::time_point now) {
  if (last_recovery_ && now - *last_recovery_ < quiet_period) return RecoveryAction::show_stopped_page;
  last_recovery_ = now;
  return RecoveryAction::reload_start_page;
}

std::optional<std::chrono::milliseconds> creation_retry_delay(std::uint32_t hresult, int failures_so_far) {
  constexpr std::uint32_t transient[] = {0x8007139F, 0x800700AA};
  constexpr std::chrono::milliseconds back_off[] = {std::chrono::milliseconds(200), std::chrono::milliseconds(400),
                                                    std::chrono::milliseconds(800), std::chrono::milliseconds(1600),
                                                    std::chrono::milliseconds(2000)};
  bool is_transient = false;
  for (std::uint32_t code : transient) is_transient = is_transient || code == hresult;
  if (!is_transient || failures_so_far < 0 || failures_so_far >= static_cast<int>(std::size(back_off)))
    return std::nullopt;
  return back_off[failures_so_far];
}

HangAction HangWatch::on_unresponsive(Clock::time_point now) {
  if (!since_) since_ = now;
  if (prompting_ || now - *since_ < prompt_after || (quiet_until_ && now < *quiet_until_)) return HangAction::none;
  prompting_ = true;
  return HangAction::show_prompt;
}

HangAction HangWatch::on_responsive() {
  since_.reset();
  quiet_until_.reset();
  return std::exchange(prompting_, false) ? HangAction::close_prompt : HangAction::none;
}

void HangWatch::on_wait(Clock::time_point now) {
  prompting_ = false;
  quiet_until_ = now + ask_again_after;
}

RecoveryAction HangWatch::on_reload(Clock::time_point now, CrashRecovery& recovery) {
  on_responsive();  // the stuck page goes: nothing left to watch
  return recovery.on_content_process_ended(now);
}

}  // namespace corvander
