#include "creation.h"

#include <utility>

#include "webview.h"

namespace corvander::win32 {
namespace {

// A quit already queued (the user closed the window): taken out and posted
// again for the main loop, so whoever waits gives up.
bool quit_queued() {
  MSG message;
  if (!PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return false;
  PostQuitMessage(static_cast<int>(message.wParam));
  return true;
}

// Waits for and dispatches one message; false after a quit (posted again).
bool dispatch_one() {
  MSG message;
  BOOL got = GetMessageW(&message, nullptr, 0, 0);
  if (got == 0) {
    PostQuitMessage(static_cast<int>(message.wParam));
    return false;
  }
  if (got == -1) return false;
  TranslateMessage(&message);
  DispatchMessageW(&message);
  return true;
}

}  // namespace

bool pump_until(const bool& done) {
  for (;;) {
    // The quit first: a close queued with the completion still wins.
    if (quit_queued()) return false;
    if (done) return true;
    if (!dispatch_one()) return false;
  }
}

bool pump_for(DWORD milliseconds) {
  // A thread timer has no window: its WM_TIMER comes through the loop, and
  // the tick count says when the time is up whatever else is dispatched.
  const UINT_PTR timer = SetTimer(nullptr, 0, milliseconds, nullptr);
  const DWORD until = GetTickCount() + milliseconds;
  bool quit = false;
  while (!quit && static_cast<LONG>(GetTickCount() - until) < 0) quit = quit_queued() || !dispatch_one();
  KillTimer(nullptr, timer);
  return !quit;
}

EnvironmentOptions::EnvironmentOptions(std::wstring arguments, std::wstring language)
    : ComObject(&wv2::iid_environment_options),
      arguments_(std::move(arguments)),
      language_(std::move(language)),
      target_(widen(target_runtime_version)) {}

HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) {
  if (!v) return E_POINTER;
  *v = FALSE;
  return S_OK;
}

}  // namespace corvander::win32
