#pragma once
// The main window on Win32: a top-level window whose client area is the web
// view's host window.

#include <windows.h>

#include <expected>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "caption_theme.h"
#include "closing.h"
#include "handles.h"
#include "creation.h"
#include "recovery.h"
#include "webview.h"
#include "window.h"

namespace corvander::platform {
class Shell;
}

namespace corvander::win32 {

class WebView;

class MainWindow {
 public:
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(platform::Shell& shell,
                                                                        const WindowEntry& entry);
  ~MainWindow();

  HWND hwnd() const { return hwnd_; }
  // The process is ending: gives the browsers let go of a last moment to
  // say that they exited, so the environments are released after it.
  void let_browsers_exit();
  // A close from the user or the session: the window goes at once, the
  // page gets its goodbye, then the window is destroyed (and the loop ends).
  void close();
  // The session ends: the close, seen through before returning (Windows
  // ends the process soon after), within the goodbye's bound.
  void close_for_session_end();
  bool closing() const { return close_.closing(); }

 private:
  MainWindow(platform::Shell& shell, const WindowEntry& entry);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void enter_full_screen();
  void leave_full_screen();
  void apply(CloseSteps steps);
  void recover_from_failed_process(int kind);
  // A web view from the window's environment (a new environment when
  // there is none, or when the runtime says a new one may help); hidden
  // when the window is minimised.
  std::expected<std::unique_ptr<WebView>, std::string> make_web_view();
  // A new web view in this window, the old one gone; false when the user
  // closed the window meanwhile. A failure to make it is fatal.
  bool replace_web_view(RecoveryAction action);
  // The environment is let go: released once its browser process exited.
  void retire_browser();
  void on_hang_message();
  void on_hang_tick();
  // (page_watch.cpp) Asks the page whether it answers, and the user once it has not for a while.
  void check_hang();
  void ask_about_hang();
  static constexpr UINT_PTR hang_timer = 1;
  static constexpr UINT_PTR goodbye_timer = 2;
  // How long a new web view waits for the old browser process to let go of the data folder.
  static constexpr DWORD browser_exit_wait_ms = 5000;
  // How long the process, once the window is gone, waits for the same.
  static constexpr DWORD final_exit_wait_ms = 3000;

  platform::Shell& shell_;
  const WindowEntry& entry_;
  HWND hwnd_ = nullptr;
  IconHandle icon_;
  BrushHandle background_;
  std::unique_ptr<WebView> web_view_;
  std::wstring data_folder_;
  WebViewPlan plan_;
  std::unique_ptr<Browser> browser_;              // one browser process at a time
  std::vector<std::unique_ptr<Browser>> retired_;  // until each says its browser exited
  CrashRecovery recovery_;
  HangWatch hang_;
  WindowCaption caption_;
  CloseSequence close_;
  bool asking_ = false;  // the hang prompt is up
  bool recovering_ = false;  // a failed process is being recovered from
  bool minimised_ = false;
  bool full_screen_ = false;
  WINDOWPLACEMENT saved_placement_{};
  LONG_PTR saved_style_ = 0;
};

}  // namespace corvander::win32
