#pragma once

namespace corvander::win32 {

// The modal "Error" task dialog shown when no WebView2 runtime is installed.
// A dialog that cannot be shown is passed over.
void show_missing_runtime_dialog();

}  // namespace corvander::win32
