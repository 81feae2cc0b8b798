#include "recovery.h"

namespace corvander {

RecoveryAction CrashRecovery::on_content_process_ended(Clock::time_point now) {
  if (last_recovery_ && now - *last_recovery_ < quiet_period) return RecoveryAction::show_stopped_page;
  last_recovery_ = now;
  return RecoveryAction::reload_start_page;
}

}  // namespace corvander
