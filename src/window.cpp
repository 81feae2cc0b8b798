/*
 * Computes where a new window goes and how its caption is themed, from facts the caller passes in.
 * place_window limits the logical size, converts it to physical pixels, may shrink it to fit,
 * centres it and turns the corner back into logical pixels. decide_caption_theme takes light or
 * dark from caption_is_dark and picks the method by Windows build.
 */
#include "window.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvander {

double scale_factor(std::optional<double> dpi) {
  // The negated comparison also catches NaN. place_window divides by the result, so a zero DPI
  // must not get through; 144 gives 1.5.
  if (!dpi || !(*dpi > 0) || !std::isfinite(*dpi)) return 1.0;
  return *dpi / 96.0;
}

std::uint32_t to_physical(double logical, double scale) {
  double v = std::round(logical * scale);  // std::round: halves away from zero
  // NaN and negatives stop here and large values at the next test, since converting an
  // out-of-range double to an integer is undefined.
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

Placement place_window(const WindowEntry& entry, const MonitorFacts& monitor) {
  Placement out;
  out.scale = scale_factor(monitor.dpi);

  double width = entry.width, height = entry.height;
  // The maximum is applied last, so it wins over a larger minimum.
  if (entry.min_width) width = std::max(width, *entry.min_width);
  if (entry.min_height) height = std::max(height, *entry.min_height);
  if (entry.max_width) width = std::min(width, *entry.max_width);
  if (entry.max_height) height = std::min(height, *entry.max_height);
  out.client_width = to_physical(width, out.scale);
  out.client_height = to_physical(height, out.scale);

  const FrameSize frame = entry.decorations ? monitor.frame.value_or(FrameSize{}) : FrameSize{};

  std::optional<PixelRect> area = monitor.work_area ? monitor.work_area : monitor.monitor_rect;
  if (!area) return Placement{.scale = out.scale};

  // Absent and false both leave the size alone; true fits it with a zero margin.
  if (!std::holds_alternative<std::monostate>(entry.prevent_overflow) &&
      !(std::holds_alternative<bool>(entry.prevent_overflow) && !std::get<bool>(entry.prevent_overflow))) {
    OverflowMargin margin{};
    if (auto* m = std::get_if<OverflowMargin>(&entry.prevent_overflow)) margin = *m;
    // Never enlarges the window, and a margin larger than the area gives 0 instead of a wrapped
    // unsigned value.
    auto fit = [](std::uint32_t size, std::int64_t avail) {
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(avail, 0, size));
    };
    out.client_width = fit(out.client_width,
                           std::int64_t{area->width} - frame.horizontal - std::int64_t{margin.width});
    out.client_height = fit(out.client_height,
                            std::int64_t{area->height} - frame.top - std::int64_t{margin.height});
  }

  // Integer halves truncate toward zero, as C++ division does.
  std::int64_t x = (std::int64_t{area->width} - (std::int64_t{out.client_width} + frame.horizontal)) / 2 +
                   area->left;
  // With an area 1040 high, a client of 1290 and a frame top of 39, (1040 - 1329) / 2 gives -144,
  // so a window that is too tall starts above the area.
  std::int64_t y = (std::int64_t{area->height} - (std::int64_t{out.client_height} + frame.top)) / 2 +
                   area->top;
  out.x = static_cast<double>(x) / out.scale;
  out.y = static_cast<double>(y) / out.scale;
  return out;
}

bool caption_is_dark(std::optional<Theme> setting, const ThemeFacts& facts) {
  // The user's own setting in the registry is the system's answer; only
  // without it is uxtheme asked, and where it cannot say, the caption is light.
  bool dark;
  // Tested before the setting, so a requested dark theme still gives a light caption when neither
  // source is there.
  if (!facts.apps_use_light_theme && !facts.dark_mode_supported)
    dark = false;
  else if (setting)
    dark = *setting == Theme::dark;
  else if (facts.apps_use_light_theme)
    dark = *facts.apps_use_light_theme == 0;
  else
    dark = facts.system_prefers_dark;
  return dark && !facts.high_contrast_on.value_or(false);
}

CaptionTheme decide_caption_theme(std::optional<Theme> setting, const ThemeFacts& facts) {
  const bool dark = caption_is_dark(setting, facts);
  // Highest build first, because 19045 would pass the next test as well.
  if (facts.windows_build >= 18986) return {CaptionThemeMethod::dwm_attribute_20, dark};
  if (facts.windows_build > 17762) return {CaptionThemeMethod::dwm_attribute_19, dark};
  if (facts.dark_mode_supported) return {CaptionThemeMethod::window_property, dark};
  return {};
}

bool setting_change_concerns_caption(std::uint32_t action, std::string_view area) {
  // WM_SETTINGCHANGE: lParam "ImmersiveColorSet" when the colour mode
  // changed; wParam SPI_SETHIGHCONTRAST (0x0043) when high contrast did.
  constexpr std::uint32_t set_high_contrast = 0x0043;
  return area == "ImmersiveColorSet" || action == set_high_contrast;
}

}  // namespace corvander
