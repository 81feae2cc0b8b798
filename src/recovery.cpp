#include "recovery.h"

#include <utility>

namespace corvander {

RecoveryAction CrashRecovery::on_content_process_ended(Clock::time_point now) {
  if (last_recovery_ && now - *last_recovery_ < quiet_period) return RecoveryAction::show_stopped_page;
  last_recovery_ = now;
  return RecoveryAction::reload_start_page;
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
  since_.reset();
  quiet_until_.reset();
  prompting_ = false;
  return recovery.on_content_process_ended(now);
}

}  // namespace corvander
