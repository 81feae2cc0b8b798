#pragma once
// Making the runtime's objects: the loop runs while the runtime works, a
// close by the user meanwhile gives the creation up, and the environment
// options the runtime reads from us.

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "com_handler.h"
#include "handles.h"
#include "shell_win32.h"
#include "webview.h"
#include "webview2.h"
#include "webview2_loader.h"

namespace corvander::win32 {

// The error of a creation given up because the process is ending (the
// user closed the window while the runtime was still at work): no failure.
inline constexpr std::string_view creation_abandoned = "the window was closed while the web view was being made";

// The user's interface language as a locale name (neutral names allowed).
std::wstring user_language();

// Runs the loop until `done` turns true, so the window stays responsive
// while the runtime works. A quit that is queued (the user closed the
// window), even one queued together with the completion, ends the wait and
// is posted again for the main loop; the answer is false then.
bool pump_until(const bool& done);

// Runs the loop for `milliseconds`, or until a quit; false after a quit.
bool pump_for(DWORD milliseconds);

// Starts one of the runtime's asynchronous creations and runs the loop
// until its completion handler brings the created object (or a failure).
// The completion's state is shared with the handler: a completion that
// comes after the wait was given up writes into it, not into a dead frame.
template <typename CompletedHandler, typename Created, typename Start>
std::expected<ComPtr<Created>, HRESULT> await_created(const GUID* handler_iid, Start&& start, bool& abandoned) {
  struct Completion {
    bool done = false;
    HRESULT result = E_FAIL;
    ComPtr<Created> created;
  };
  auto state = std::make_shared<Completion>();
  abandoned = false;
  auto completed = make_handler<CompletedHandler, HRESULT, Created*>(
      [state](HRESULT hr, Created* object) {
        state->result = hr;
        state->created = ComPtr<Created>::borrow(object);
        state->done = true;
        return S_OK;
      },
      handler_iid);
  if (HRESULT hr = start(completed.get()); FAILED(hr)) return std::unexpected(hr);
  if (!pump_until(state->done)) {
    abandoned = true;
    return std::unexpected(E_ABORT);
  }
  if (FAILED(state->result)) return std::unexpected(state->result);
  if (!state->created) return std::unexpected(E_POINTER);
  return std::move(state->created);
}

// Runs the loop until `done` or `milliseconds` pass, whatever quit is
// queued meanwhile (it is kept for the main loop): for the last moments of
// the process, when the runtime still has to say that it let go.
void pump_ignoring_quit(const std::function<bool()>& done, DWORD milliseconds);

// The runtime's environment: one browser process, kept for the window's
// life. A new one is made only after the old one's browser process exited,
// and the old one is released only once it has (or a bounded wait says it
// will not tell), as Microsoft's closing sample does.
class Browser {
 public:
  // Made with the back-off for a data folder still held by an ending browser.
  static std::expected<std::unique_ptr<Browser>, std::string> create(const WebViewRuntime& runtime,
                                                                     const std::wstring& data_folder,
                                                                     const WebViewPlan& plan);
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  wv2::ICoreWebView2Environment* environment() const { return environment_.get(); }
  // The browser process has exited (or the runtime cannot tell us).
  bool exited() const { return !watching_ || *exited_; }
  // Runs the loop until the browser process exits or `milliseconds` pass;
  // false after a quit.
  bool wait_for_exit(DWORD milliseconds);

 private:
  Browser() = default;
  void watch_exit();

  ComPtr<wv2::ICoreWebView2Environment> environment_;
  std::shared_ptr<bool> exited_ = std::make_shared<bool>(false);
  bool watching_ = false;
};

// The environment options the runtime reads from us.
class EnvironmentOptions final : public ComObject<wv2::ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring language);

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return copy(arguments_, v); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override { return assign(arguments_, v); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return copy(language_, v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override { return assign(language_, v); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return copy(target_, v); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override { return assign(target_, v); }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  static HRESULT copy(const std::wstring& value, LPWSTR* out) { return co_task_copy(value, out); }
  static HRESULT assign(std::wstring& field, LPCWSTR value) {
    field = value ? value : L"";
    return S_OK;
  }
  std::wstring arguments_, language_, target_;
};

}  // namespace corvander::win32
