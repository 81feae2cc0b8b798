#pragma once
// The main window on Win32: a top-level window whose client area is the web
// view's host window.

#include <windows.h>

#include <expected>
#include <memory>
#include <string>

#include "handles.h"
#include "recovery.h"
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

 private:
  MainWindow(platform::Shell& shell, const WindowEntry& entry);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void enter_full_screen();
  void leave_full_screen();
  void apply_caption_theme();
  void recover_from_failed_process(int kind);

  platform::Shell& shell_;
  const WindowEntry& entry_;
  HWND hwnd_ = nullptr;
  IconHandle icon_;
  BrushHandle background_;
  std::unique_ptr<WebView> web_view_;
  std::wstring data_folder_;
  CrashRecovery recovery_;
  bool full_screen_ = false;
  WINDOWPLACEMENT saved_placement_{};
  LONG_PTR saved_style_ = 0;
};

}  // namespace corvander::win32
