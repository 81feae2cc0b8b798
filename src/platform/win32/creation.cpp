#include "creation.h"

#include <optional>
#include <utility>

#include "recovery.h"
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

std::wstring user_language() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = L"";
  LCID lcid = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (!LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES)) return L"";
  return name;
}

void pump_ignoring_quit(const std::function<bool()>& done, DWORD milliseconds) {
  const DWORD until = GetTickCount() + milliseconds;
  std::optional<WPARAM> quit;
  while (!done()) {
    const LONG left = static_cast<LONG>(until - GetTickCount());
    if (left <= 0) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = message.wParam;
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  if (quit) PostQuitMessage(static_cast<int>(*quit));
}

std::expected<std::unique_ptr<Browser>, std::string> Browser::create(const WebViewRuntime& runtime,
                                                                     const std::wstring& data_folder,
                                                                     const WebViewPlan& plan) {
  std::unique_ptr<Browser> self(new Browser());
  ComPtr<wv2::ICoreWebView2EnvironmentOptions> options;
  *options.put() = new EnvironmentOptions(widen(plan.browser_arguments), user_language());
  // A data folder still held by a browser process that is ending is waited
  // for, a little longer each time; any other failure is final. Quietly:
  // only a failure that ends the run is reported.
  for (int failures = 0;; ++failures) {
    bool abandoned = false;
    auto made = await_created<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                              wv2::ICoreWebView2Environment>(
        &wv2::iid_environment_completed_handler,
        [&](auto* handler) { return create_webview_environment(runtime, data_folder, options.get(), handler); },
        abandoned);
    if (abandoned) return std::unexpected(std::string(creation_abandoned));
    if (made) {
      self->environment_ = std::move(*made);
      break;
    }
    const auto retry = creation_retry(CreationStep::environment, static_cast<std::uint32_t>(made.error()), failures);
    if (!retry) return std::unexpected(hresult_error("creating the WebView2 environment", made.error()));
    if (!pump_for(static_cast<DWORD>(retry->delay.count()))) return std::unexpected(std::string(creation_abandoned));
  }
  self->watch_exit();
  return self;
}

void Browser::watch_exit() {
  // The data folder is free again only once the browser process has exited
  // (Environment5); a new environment waits for it.
  auto environment5 = environment_.query<wv2::ICoreWebView2Environment5>(wv2::iid_environment5);
  if (!environment5) return;
  auto exited = exited_;
  auto handler = make_handler<wv2::ICoreWebView2BrowserProcessExitedEventHandler, wv2::ICoreWebView2Environment*,
                              IUnknown*>(
      [exited](wv2::ICoreWebView2Environment*, IUnknown*) {
        *exited = true;
        return S_OK;
      },
      &wv2::iid_browser_process_exited_handler);
  wv2::EventToken token{};
  watching_ = SUCCEEDED(environment5->add_BrowserProcessExited(handler.get(), &token));
}

bool Browser::wait_for_exit(DWORD milliseconds) {
  const DWORD until = GetTickCount() + milliseconds;
  while (!exited() && static_cast<LONG>(GetTickCount() - until) < 0)
    if (!pump_for(50)) return false;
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
