#include "lib.h"

#include "description.h"
#include "fatal.h"
#include "platform/shell.h"

namespace corvander {

void run() {
  platform::prepare_process();
  // The key comes first, before anything a page could observe exists; both
  // it and the description live until the process ends.
  static const BridgeKey key{platform::random_key_bytes()};

  auto description = build_description(embedded_assets(), platform::load_default_window_icon());
  if (!description) platform::fail(startup_failure_message(description.error()));
  static const AppDescription app = std::move(*description);

  auto shell = platform::build_shell(app, key);
  if (!shell) platform::fail(startup_failure_message(shell.error()));
  platform::run_shell(std::move(*shell));
}

}  // namespace corvander
