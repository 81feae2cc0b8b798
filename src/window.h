#pragma once
// The window entry of the main window, and the two pure decisions made when
// a native window is created from it: where it goes, and how its caption is themed.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace corvander {

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Colour&) const = default;
};

enum class Theme { light, dark };
enum class ScrollBarStyle { standard, fluent_overlay };

struct OverflowMargin {
  std::uint32_t width = 0, height = 0;
};
// preventOverflow: absent, a flag, or a margin.
using PreventOverflow = std::variant<std::monostate, bool, OverflowMargin>;

// Every field with its value when absent. Sizes and positions are logical pixels.
struct WindowEntry {
  std::string_view label = "main";
  bool create = true;
  std::string_view url = "index.html";
  std::optional<std::string_view> user_agent{};
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x{}, y{};
  double width = 800, height = 600;
  std::optional<double> min_width{}, min_height{}, max_width{}, max_height{};
  PreventOverflow prevent_overflow{};
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::optional<std::string_view> title{};  // absent: the shell's own title
  bool fullscreen = false;
  bool focus = true, focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false, always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string_view> window_classname{};
  bool no_redirection_bitmap = false;
  std::optional<Theme> theme{};
  std::optional<std::string_view> additional_browser_args{};
  bool shadow = true;
  bool has_window_effects = false;
  bool incognito = false;
  std::optional<std::string_view> parent{};
  std::optional<std::string_view> proxy_url{};
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools{};
  std::optional<Colour> background_color{};
  bool javascript_disabled = false;
  std::optional<std::string_view> data_directory{};
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::standard;
  bool general_autofill_enabled = true;
};

inline constexpr Colour background_colour{.red = 8, .green = 10, .blue = 17, .alpha = 255};

inline constexpr WindowEntry main_window_entry{
    .center = true,
    .width = 480,
    .height = 860,
    .min_width = 360,
    .min_height = 600,
    .title = "Corvander",
    .background_color = background_colour,
};

// ---- Placement ----

struct PixelRect {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
};

struct FrameSize {
  std::int32_t horizontal = 0;  // left plus right frame width
  std::int32_t top = 0;         // caption and top border
};

// What the backend learns of the monitor; a fact it could not learn is absent.
struct MonitorFacts {
  std::optional<PixelRect> work_area;
  std::optional<PixelRect> monitor_rect;
  std::optional<double> dpi;        // effective DPI
  std::optional<FrameSize> frame;   // for a caption-and-sizing-border window
};

struct Placement {
  double x = 0, y = 0;                 // outer top-left corner, logical pixels
  std::uint32_t client_width = 0;      // physical pixels
  std::uint32_t client_height = 0;
  double scale = 1;
};

double scale_factor(std::optional<double> dpi);

// Logical length to physical pixels: halves away from zero, clamped to u32.
std::uint32_t to_physical(double logical, double scale);

// Centres the client area (plus the frame) on the work area.
Placement place_window(const WindowEntry& entry, const MonitorFacts& monitor);

// ---- Title-bar theme ----

struct ThemeFacts {
  std::optional<std::uint32_t> apps_use_light_theme;  // registry DWORD, absent when unreadable
  bool dark_mode_supported = false;      // the system can say whether apps should be dark
  bool system_prefers_dark = false;      // its answer, when supported
  std::optional<bool> high_contrast_on;  // absent: the query failed (counts as off)
  std::uint32_t windows_build = 0;
};

enum class CaptionThemeMethod { none, dwm_attribute_19, dwm_attribute_20, window_property };

struct CaptionTheme {
  CaptionThemeMethod method = CaptionThemeMethod::none;
  bool dark = false;
  bool operator==(const CaptionTheme&) const = default;
};

// Dark only where the system can say (the registry's AppsUseLightTheme, or
// else uxtheme's answer) and high contrast is off; `setting` overrides the
// user's choice, never high contrast.
bool caption_is_dark(std::optional<Theme> setting, const ThemeFacts& facts);
// How the caption is themed on this build: DWM attribute 20 from 18986, 19
// after 17762, the window property on older builds that offer dark mode.
CaptionTheme decide_caption_theme(std::optional<Theme> setting, const ThemeFacts& facts);

// Whether a WM_SETTINGCHANGE (its wParam `action`, its lParam string
// `area`, "" when none) may change the caption's theme: the colour mode or
// high contrast. Windows sends the message often, for many other settings.
bool setting_change_concerns_caption(std::uint32_t action, std::string_view area);

}  // namespace corvander
