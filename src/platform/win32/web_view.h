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

#include "handles.h"
#include "http.h"
#include "recovery.h"
#include "webview2.h"
#include "window.h"

namespace corvander::platform {
class Shell;
}

namespace corvander::win32 {

// One drag-and-drop report for the event loop.
struct DropEvent {
  enum class Kind { entered, moved_over, dropped, left } kind;
  std::vector<std::wstring> paths;
  POINT position{};
};

// The error of a creation given up because the process is ending (the
// user closed the window while the runtime was still at work): no failure.
inline constexpr std::string_view creation_abandoned = "the window was closed while the web view was being made";

// The oldest drag-and-drop report not yet taken (the loop is told of each
// by drop_event_message).
std::optional<DropEvent> take_drop_event();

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

 private:
  WebView(platform::Shell& shell, HWND parent) : shell_(shell), parent_(parent) {}
  std::expected<void, std::string> create_runtime_objects(const WindowEntry& entry, const std::wstring& data_folder);
  std::expected<void, std::string> apply_settings(const WindowEntry& entry);
  void answer(wv2::ICoreWebView2WebResourceRequestedEventArgs* args, const HttpResponse& response);
  std::expected<void, std::string> attach_handlers();
  void attach_optional_handlers();
  HRESULT on_web_resource_requested(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_web_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void install_drop_targets();
  void replace_drop_targets();

  platform::Shell& shell_;
  HWND parent_;
  HWND host_ = nullptr;
  std::string start_address_;
  std::optional<int> failed_process_;
  bool close_requested_ = false;
  bool own_drop_targets_ = false;
  ComPtr<wv2::ICoreWebView2Environment> environment_;
  ComPtr<wv2::ICoreWebView2Controller> controller_;
  ComPtr<wv2::ICoreWebView2> webview_;
};

}  // namespace corvander::win32
