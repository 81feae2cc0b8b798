#pragma once
// The main window's WebView2 web view: host window, environment and
// controller, settings, the app origin and bridge filters, the page
// scripts, the message channel, the policy handlers and the drop targets.

#include <windows.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "closing.h"
#include "creation.h"
#include "drop_target.h"
#include "frames.h"
#include "handles.h"
#include "http.h"
#include "recovery.h"
#include "webview2.h"
#include "webview.h"
#include "window.h"

namespace corvander::platform {
class Shell;
}

namespace corvander::win32 {

// Why a web view could not be made: the message for the report, and the
// controller's failure code when making the controller failed (a new
// environment may help then).
struct CreationFailure {
  std::string message;
  HRESULT controller = S_OK;
};

class WebView {
 public:
  // A web view in `parent` from `browser`'s environment; hidden from the
  // start when the window is minimised. `close` is the window's close: while
  // it runs only its goodbye navigates, and a web view made meanwhile loads
  // nothing (its creation is abandoned).
  static std::expected<std::unique_ptr<WebView>, CreationFailure> create(platform::Shell& shell,
                                                                         const WebViewPlan& plan, Browser& browser,
                                                                         HWND parent, bool visible,
                                                                         const CloseSequence& close);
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
  // The browser process exited: the runtime has closed the controller
  // itself, and nothing may be called on it any more.
  void closed_by_runtime() { closed_ = true; }
  // Minimised: the runtime is told the page is hidden (it gets no window
  // messages of its own then), and stops drawing.
  void set_visible(bool visible);
  // The window closes: a script dialog the page has open is dismissed, its
  // question on leaving silenced, and then it is navigated away so that its
  // pagehide and unload handlers run (after set_visible(false) told it it
  // is hidden).
  void say_goodbye();
  // While closing, a top-level navigation completed (goodbye_message
  // announced it): its address, for the close to judge.
  std::optional<std::string> take_completed_while_closing();
  // The top-level document's address, as its navigation started.
  const std::string& page_address() const { return page_address_; }
  // Whether there is still a page to navigate (not closed by the page or the runtime).
  bool has_page() const { return usable(); }
  // The page's process was reported not responding (hang_message announced it).
  bool take_unresponsive_report();
  // A navigation started since the last call (hang_message announced it).
  bool take_navigation();
  // Asks the page's process to run a script; when it completes,
  // hang_message comes and take_probe_result() tells which probe it was
  // and whether it succeeded.
  void probe_responsiveness(std::uint64_t probe);
  std::optional<std::pair<std::uint64_t, bool>> take_probe_result();

 private:
  WebView(platform::Shell& shell, HWND parent, const CloseSequence& close)
      : shell_(shell), parent_(parent), close_(close) {}
  std::expected<void, CreationFailure> create_controller(const WebViewPlan& plan, Browser& browser);
  std::expected<void, std::string> apply_settings(const WebViewPlan& plan);
  bool usable() const { return controller_ && !closed_; }
  void answer(wv2::ICoreWebView2WebResourceRequestedEventArgs* args, const HttpResponse& response);
  std::expected<void, std::string> attach_handlers();
  void attach_optional_handlers();
  HRESULT on_web_resource_requested(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  // The bridge's answer to a page's message: the scripts to run in the
  // document that sent it.
  std::vector<std::string> answer_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_web_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void watch_script_dialogs();
  void install_drop_targets();
  void replace_drop_targets();

  platform::Shell& shell_;
  HWND parent_;
  HWND host_ = nullptr;
  std::string start_address_;
  std::optional<int> failed_process_;
  bool close_requested_ = false;
  bool own_drop_targets_ = false;
  bool closed_ = false;  // Close() called, or the runtime closed it
  bool unresponsive_reported_ = false;
  bool navigated_ = false;
  std::string page_address_;
  const CloseSequence& close_;
  std::optional<std::string> completed_while_closing_;
  std::vector<std::pair<std::uint64_t, bool>> probe_results_;
  // What the runtime's handlers reach this object through: cleared when it
  // goes, so a late report from the old runtime objects finds nothing.
  std::shared_ptr<WebView*> life_ = std::make_shared<WebView*>(this);
  FrameSubscriptions frames_;
  ComPtr<wv2::ICoreWebView2Environment> environment_;
  ComPtr<wv2::ICoreWebView2Controller> controller_;
  ComPtr<wv2::ICoreWebView2> webview_;
};

// Hides every visible top-level window that `owner` owns, whichever
// process made it (the runtime's script dialogs are its own windows, owned
// by ours): a hidden owner does not hide them.
void hide_owned_windows(HWND owner);

}  // namespace corvander::win32
