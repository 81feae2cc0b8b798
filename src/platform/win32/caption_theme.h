#pragma once
// The caption's theme on Win32: dark only when the user's apps are dark
// and high contrast is off (the core's rule), applied when the window is
// made and again whenever the user changes the colour mode or high
// contrast while it is open.

#include <windows.h>

#include <cstdint>
#include <optional>

#include "window.h"

namespace corvander::win32 {

// What the caption's theme depends on that stays for the process's life.
struct CaptionThemeSources {
  using ShouldAppsUseDarkModeFn = bool(WINAPI*)();
  std::uint32_t windows_build = 0;
  ShouldAppsUseDarkModeFn should_apps_use_dark_mode = nullptr;  // uxtheme's ordinal 132, where it is that
};

class WindowCaption {
 public:
  // Looks up what stays for the process's life.
  WindowCaption();
  // Decides the theme from the user's settings as they are now and applies
  // it to `hwnd`; a theme equal to the last applied calls nothing.
  void follow_settings(HWND hwnd, std::optional<Theme> setting);

 private:
  CaptionThemeSources sources_;
  std::optional<CaptionTheme> applied_;
};

}  // namespace corvander::win32
