#pragma once
// The Win32 backend's shell: the event loop's owner, the runtime answer found
// at build time, and what the main window needs from the description.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "handles.h"
#include "platform/shell_common.h"
#include "webview2_loader.h"

namespace corvander::win32 {
class MainWindow;

// Messages of our own, posted to the loop.
inline constexpr UINT loop_ready_message = WM_APP + 1;
inline constexpr UINT full_screen_message = WM_APP + 2;
inline constexpr UINT drop_event_message = WM_APP + 3;
// Another start of the client asks this one to come to the front.
inline constexpr UINT activate_message = WM_APP + 4;
// What activate_message answers when it brought the windows forward (0: closing).
inline constexpr LRESULT activation_raised = 1;
// The runtime reported a failed process; wParam is its kind.
inline constexpr UINT process_failed_message = WM_APP + 5;
// A page asked to close the window.
inline constexpr UINT page_close_message = WM_APP + 6;
// The page's process was reported not responding (wParam 0), or answered a
// probe (wParam 1); the web view is asked which, the message carries nothing.
inline constexpr UINT hang_message = WM_APP + 7;
// The page's goodbye navigation completed (the window is closing).
inline constexpr UINT goodbye_message = WM_APP + 8;
}  // namespace corvander::win32

namespace corvander::platform {

class Shell : public ShellCommon {
 public:
  Shell(const AppDescription& description, const BridgeKey& key);
  ~Shell();

  std::optional<win32::WebViewRuntime> runtime;  // looked for once, at build
  bool runtime_dialog_shown = false;
  bool window_opening = false;  // the ready message has been handled
  HWND message_window = nullptr;
  win32::KernelHandle instance_mutex;  // held until the window closes
  win32::KernelHandle profile_mutex;   // owned for the process's life
  std::unique_ptr<win32::MainWindow> main_window;
};

}  // namespace corvander::platform
