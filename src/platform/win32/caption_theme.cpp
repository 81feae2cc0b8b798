#include "caption_theme.h"

#include "shell_win32.h"

namespace corvander::win32 {
namespace {

// What the caption's theme depends on that stays for the process's life:
// the build, and uxtheme's ShouldAppsUseDarkMode where the build has it.
CaptionThemeSources caption_theme_sources() {
  CaptionThemeSources sources;
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (auto get = find_function<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion"); get && get(&version) == 0)
    sources.windows_build = version.dwBuildNumber;
  // uxtheme's ShouldAppsUseDarkMode is exported by ordinal 132 only, and
  // that ordinal is this function only from build 17763 on.
  if (sources.windows_build >= 17763) {
    HMODULE uxtheme = LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    sources.should_apps_use_dark_mode =
        uxtheme ? reinterpret_cast<CaptionThemeSources::ShouldAppsUseDarkModeFn>(
                      reinterpret_cast<void*>(GetProcAddress(uxtheme, MAKEINTRESOURCEA(132))))
                : nullptr;
  }
  return sources;
}

// The user's settings as they are now: one registry read and one
// SystemParametersInfo (uxtheme is asked only when the registry cannot say),
// cheap enough for every WM_SETTINGCHANGE of a burst.
ThemeFacts theme_facts(const CaptionThemeSources& sources) {
  ThemeFacts facts;
  facts.windows_build = sources.windows_build;
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS)
    facts.apps_use_light_theme = value;
  facts.dark_mode_supported = sources.should_apps_use_dark_mode != nullptr;
  facts.system_prefers_dark =
      !facts.apps_use_light_theme && facts.dark_mode_supported && sources.should_apps_use_dark_mode();
  HIGHCONTRASTA contrast{};
  contrast.cbSize = sizeof contrast;
  if (SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0))
    facts.high_contrast_on = (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
  return facts;
}

}  // namespace

WindowCaption::WindowCaption() : sources_(caption_theme_sources()) {}

void WindowCaption::follow_settings(HWND hwnd, std::optional<Theme> setting) {
  const CaptionTheme theme = decide_caption_theme(setting, theme_facts(sources_));
  // A setting that changes nothing here calls nothing.
  if (applied_ && *applied_ == theme) return;
  applied_ = theme;
  const BOOL dark = theme.dark;
  switch (theme.method) {
    case CaptionThemeMethod::dwm_attribute_19:
    case CaptionThemeMethod::dwm_attribute_20: {
      using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
      if (auto set = find_function<SetAttributeFn>(L"dwmapi.dll", "DwmSetWindowAttribute"))
        set(hwnd, theme.method == CaptionThemeMethod::dwm_attribute_20 ? 20 : 19, &dark, sizeof dark);
      break;
    }
    case CaptionThemeMethod::window_property:
      SetPropW(hwnd, L"UseImmersiveDarkModeColors", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(dark)));
      break;
    case CaptionThemeMethod::none:
      break;
  }
}

}  // namespace corvander::win32
