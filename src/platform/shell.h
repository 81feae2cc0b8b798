#pragma once
// The contract each window-shell backend implements. The backend gathers
// facts from its platform, asks the portable modules, and applies the answers.

#include <expected>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "bridge_key.h"
#include "description.h"
#include "identity.h"

namespace corvander::platform {

class Shell;

struct ShellDeleter {
  void operator()(Shell* shell) const;
};
using ShellPtr = std::unique_ptr<Shell, ShellDeleter>;

// The first thing the process does: what must be settled before anything
// else runs (on Windows, that libraries loaded by name come from System32).
void prepare_process();

// 16 bytes from the operating system's cryptographic random source.
BridgeKeyBytes random_key_bytes();

// The executable's own icon at the system's icon size; absent on any failure.
std::optional<WindowIcon> load_default_window_icon();

// Creates the event loop on the calling (main) thread; opens no window yet.
std::expected<ShellPtr, std::string> build_shell(const AppDescription& description, const BridgeKey& key);

// Runs the event loop; when the loop is ready the windows marked for
// creation open. Ends the process with the loop's exit status.
[[noreturn]] void run_shell(ShellPtr shell);

// Writes the one-line report for the current thread and ends the process
// at once, without clean-up.
[[noreturn]] void fail(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace corvander::platform
