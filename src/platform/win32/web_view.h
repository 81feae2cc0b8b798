#pragma once
// The main window's WebView2 web view: host window, environment and
// controller, settings, the app origin and bridge filters, the page
// scripts, the message channel, the policy handlers and the drop targets.

#include <windows.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "creation.h"
#include "drop_target.h"
#include "frames.h"
#include "handles.h"
#include "http.h"
#include "recovery.h"
#include "webview2.h"
#include "window.h"

namespace corvander::platform {
class Shell;
}

namespace corvander::win32 {

// The user's interface language as a locale name (neutral names allowed).
std::wstring user_language();

class WebView {
 public:
  static std::expected<std::unique_ptr<WebView>, std::string> create(platform::Shell& shell, const WindowEntry& entry,
                                                                     const std::wstring& data_folder, HWND parent);
  ~WebView();

  void fit_to_parent();
  void parent_moved();
  // After the page's process ended: the start page again, or the page
  // that waits for the user.
  void recover(RecoveryAction action);
  // The kind of the failed process that process_failed_message announced.
  std::optional<int> take_failed_process();
  // A page asked to close (page_close_message): the web view goes, the window stays.
  bool take_close_request();
  // Keyboard focus into the page (after activation: a game gets its keys
  // without a click first).
  void focus();
  void close_page();
  // After the browser process exited: runs the loop until the environment
  // says so (its data folder is free then), or for at most `milliseconds`.
  // False if the user closed the window meanwhile.
  bool wait_for_browser_exit(DWORD milliseconds);
  // Minimised: the runtime is told the page is hidden (it gets no window
  // messages of its own then), and stops drawing.
  void set_visible(bool visible);
  // The page's process was reported not responding (hang_message announced it).
  bool take_unresponsive_report();
  // Asks the page's process to run a script; when it does, hang_message
  // comes with wParam 1 and page_answered() is true.
  void probe_responsiveness();
  bool page_answered() const;

 private:
  WebView(platform::Shell& shell, HWND parent) : shell_(shell), parent_(parent) {}
  std::expected<void, std::string> create_runtime_objects(const WindowEntry& entry, const std::wstring& data_folder);
  std::expected<void, std::string> apply_settings(const WindowEntry& entry);
  void answer(wv2::ICoreWebView2WebResourceRequestedEventArgs* args, const HttpResponse& response);
  std::expected<void, std::string> attach_handlers();
  void attach_optional_handlers();
  HRESULT on_web_resource_requested(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  // The bridge's answer to a page's message: the scripts to run in the
  // document that sent it.
  std::vector<std::string> answer_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_web_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void watch_browser_process();
  void install_drop_targets();
  void replace_drop_targets();

  platform::Shell& shell_;
  HWND parent_;
  HWND host_ = nullptr;
  std::string start_address_;
  std::optional<int> failed_process_;
  bool close_requested_ = false;
  bool own_drop_targets_ = false;
  bool watching_browser_ = false;
  std::shared_ptr<bool> browser_exited_ = std::make_shared<bool>(false);
  bool unresponsive_reported_ = false;
  std::shared_ptr<bool> probe_;  // the last probe's answer, while one was sent
  FrameSubscriptions frames_;
  ComPtr<wv2::ICoreWebView2Environment> environment_;
  ComPtr<wv2::ICoreWebView2Controller> controller_;
  ComPtr<wv2::ICoreWebView2> webview_;
};

}  // namespace corvander::win32
