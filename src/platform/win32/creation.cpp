#include "creation.h"

#include <utility>

#include "webview.h"

namespace corvander::win32 {
namespace {

// A quit already queued, taken out of the queue (and so to be posted again).
bool take_quit(int& code) {
  MSG message;
  if (!PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return false;
  code = static_cast<int>(message.wParam);
  return true;
}

// One message, or false after a quit (posted again for the main loop).
bool pump_one() {
  int code = 0;
  if (take_quit(code)) {
    PostQuitMessage(code);
    return false;
  }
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
    int code = 0;
    if (take_quit(code)) {
      PostQuitMessage(code);
      return false;
    }
    if (done) return true;
    if (!pump_one()) return false;
  }
}

bool pump_for(DWORD milliseconds) {
  bool elapsed = false;
  const UINT_PTR timer = SetTimer(nullptr, 0, milliseconds, nullptr);
  const DWORD until = GetTickCount() + milliseconds;
  // A thread timer has no window: its WM_TIMER comes through the loop, and
  // the tick count says when the time is up whatever else is dispatched.
  for (;;) {
    if (static_cast<LONG>(GetTickCount() - until) >= 0) elapsed = true;
    if (elapsed) break;
    if (!pump_one()) {
      KillTimer(nullptr, timer);
      return false;
    }
  }
  KillTimer(nullptr, timer);
  return true;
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
