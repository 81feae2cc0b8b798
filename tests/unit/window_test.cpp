#include <gtest/gtest.h>

#include <tuple>

#include "window.h"

namespace corvander {
namespace {

TEST(Placement, centres_the_client_area_and_frame_on_the_work_area) {
  struct Case {
    PixelRect work;
    double dpi;
    FrameSize frame;
    double x, y;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1040}, 96, {16, 31}, 712, 74, 480, 860},
      {{0, 0, 1366, 728}, 96, {16, 31}, 435, -81, 480, 860},  // (728-891)/2 truncates to -81
      {{0, 0, 2880, 1560}, 144, {24, 46}, (2880 - 744) / 2 / 1.5, (1560 - 1336) / 2 / 1.5, 720, 1290},
      {{1920, 0, 1920, 1040}, 96, {16, 31}, 1920 + 712, 74, 480, 860},  // primary not at the origin
      {{0, 40, 1920, 1040}, 96, {0, 0}, 720, 40 + 90, 480, 860},
  };
  for (const auto& c : cases) {
    Placement p = place_window(main_window_entry, {.work_area = c.work, .monitor_rect = std::nullopt,
                                                   .dpi = c.dpi, .frame = c.frame});
    EXPECT_EQ(p.client_width, c.w);
    EXPECT_EQ(p.client_height, c.h);
    EXPECT_DOUBLE_EQ(p.x, c.x);
    EXPECT_DOUBLE_EQ(p.y, c.y);
  }
}

TEST(Placement, falls_back_when_facts_are_missing) {
  // No DPI: scale 1. No frame: F = T = 0. No work area: the monitor's rectangle.
  Placement p = place_window(main_window_entry, {.work_area = std::nullopt, .monitor_rect = PixelRect{0, 0, 1000, 1000},
                                                 .dpi = std::nullopt, .frame = std::nullopt});
  EXPECT_EQ(p.client_width, 480u);
  EXPECT_DOUBLE_EQ(p.x, 260);
  EXPECT_DOUBLE_EQ(p.y, 70);
  // Nothing at all: position and size 0.
  Placement none = place_window(main_window_entry, {});
  EXPECT_EQ(none.client_width, 0u);
  EXPECT_DOUBLE_EQ(none.x, 0);
  // Without decorations the frame is not counted.
  WindowEntry bare = main_window_entry;
  bare.decorations = false;
  Placement b = place_window(bare, {.work_area = PixelRect{0, 0, 1920, 1040}, .monitor_rect = std::nullopt,
                                    .dpi = 96, .frame = FrameSize{16, 31}});
  EXPECT_DOUBLE_EQ(b.x, 720);
  EXPECT_DOUBLE_EQ(b.y, 90);
}

TEST(Placement, limits_and_rounding) {
  WindowEntry small = main_window_entry;
  small.width = 100;  // below the minimum width
  small.height = 10000;
  small.max_height = 900;
  Placement p = place_window(small, {.work_area = PixelRect{0, 0, 1920, 1080}, .monitor_rect = std::nullopt,
                                     .dpi = 120, .frame = FrameSize{}});
  EXPECT_EQ(p.client_width, 450u);   // 360 * 1.25
  EXPECT_EQ(p.client_height, 1125u); // 900 * 1.25
  EXPECT_EQ(to_physical(0.5, 1), 1u);  // halves away from zero
  EXPECT_EQ(to_physical(2.5, 1), 3u);
  EXPECT_EQ(to_physical(-3, 1), 0u);
  EXPECT_EQ(to_physical(1e12, 1), 4294967295u);
  EXPECT_DOUBLE_EQ(scale_factor(std::nullopt), 1.0);
  EXPECT_DOUBLE_EQ(scale_factor(0), 1.0);
}

TEST(Placement, prevent_overflow_fits_the_work_area) {
  WindowEntry entry = main_window_entry;
  entry.prevent_overflow = OverflowMargin{20, 40};
  Placement p = place_window(entry, {.work_area = PixelRect{0, 0, 1366, 728}, .monitor_rect = std::nullopt,
                                     .dpi = 96, .frame = FrameSize{16, 31}});
  EXPECT_EQ(p.client_width, 480u);
  EXPECT_EQ(p.client_height, 728u - 31 - 40);
}

TEST(CaptionTheme, follows_setting_registry_system_and_contrast) {
  struct Case {
    std::optional<Theme> setting;
    ThemeFacts facts;
    CaptionTheme expected;
  };
  const Case cases[] = {
      {std::nullopt, {0u, true, false, false, 19045}, {CaptionThemeMethod::dwm_attribute_20, true}},
      {std::nullopt, {1u, true, true, false, 19045}, {CaptionThemeMethod::dwm_attribute_20, false}},
      {std::nullopt, {std::nullopt, true, true, false, 19045}, {CaptionThemeMethod::dwm_attribute_20, true}},
      {std::nullopt, {std::nullopt, true, false, std::nullopt, 19045}, {CaptionThemeMethod::dwm_attribute_20, false}},
      {std::nullopt, {0u, true, false, true, 22631}, {CaptionThemeMethod::dwm_attribute_20, false}},  // high contrast
      {std::nullopt, {0u, true, false, std::nullopt, 22631}, {CaptionThemeMethod::dwm_attribute_20, true}},
      {std::nullopt, {0u, true, false, false, 18985}, {CaptionThemeMethod::dwm_attribute_19, true}},
      {std::nullopt, {0u, true, false, false, 17763}, {CaptionThemeMethod::dwm_attribute_19, true}},
      {std::nullopt, {0u, true, false, false, 17762}, {CaptionThemeMethod::window_property, true}},
      // Without uxtheme's answer the registry still says (Wine has no ordinal 132).
      {std::nullopt, {0u, false, false, false, 19045}, {CaptionThemeMethod::dwm_attribute_20, true}},
      {std::nullopt, {0u, false, false, true, 19045}, {CaptionThemeMethod::dwm_attribute_20, false}},
      {std::nullopt, {std::nullopt, false, true, false, 19045}, {CaptionThemeMethod::dwm_attribute_20, false}},
      {std::nullopt, {0u, false, false, false, 17762}, {CaptionThemeMethod::none, false}},
      {std::nullopt, {0u, false, false, false, 7601}, {CaptionThemeMethod::none, false}},
      {Theme::dark, {1u, true, false, false, 19045}, {CaptionThemeMethod::dwm_attribute_20, true}},
      {Theme::light, {0u, true, true, false, 19045}, {CaptionThemeMethod::dwm_attribute_20, false}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(decide_caption_theme(cases[i].setting, cases[i].facts), cases[i].expected) << "case " << i;
}

TEST(CaptionTheme, only_colour_mode_and_high_contrast_changes_concern_it) {
  const std::tuple<std::uint32_t, std::string_view, bool> cases[] = {
      {0, "ImmersiveColorSet", true}, {0x0043, "", true},          {0x0043, "ImmersiveColorSet", true},
      {0, "Environment", false},      {0x002F, "", false} /* SPI_SETWORKAREA */, {0, "", false},
      {0, "immersivecolorset", false},
  };
  for (const auto& [action, area, concerns] : cases)
    EXPECT_EQ(setting_change_concerns_caption(action, area), concerns) << action << " " << area;
}

TEST(WindowEntry, main_window_differs_from_defaults_only_where_it_should) {
  constexpr WindowEntry d{};
  constexpr const WindowEntry& m = main_window_entry;
  EXPECT_EQ(m.label, "main");
  EXPECT_EQ(m.url, "index.html");
  EXPECT_TRUE(m.center && !d.center);
  EXPECT_EQ(m.width, 480);
  EXPECT_EQ(m.height, 860);
  EXPECT_EQ(d.width, 800);
  EXPECT_EQ(d.height, 600);
  EXPECT_EQ(m.min_width, 360);
  EXPECT_EQ(m.min_height, 600);
  EXPECT_FALSE(m.max_width || m.max_height || m.x || m.y);
  EXPECT_EQ(m.title, "Corvander");
  EXPECT_EQ(m.background_color, (Colour{8, 10, 17, 255}));
  EXPECT_FALSE(d.background_color.has_value());
  EXPECT_TRUE(m.resizable && m.decorations && m.visible && m.focus && m.drag_drop_enabled && m.shadow &&
              m.general_autofill_enabled && m.create);
  EXPECT_FALSE(m.fullscreen || m.maximized || m.transparent || m.zoom_hotkeys_enabled || m.incognito ||
               m.use_https_scheme || m.browser_extensions_enabled || m.javascript_disabled);
  EXPECT_FALSE(m.theme || m.additional_browser_args || m.proxy_url || m.user_agent || m.data_directory ||
               m.devtools);
}

}  // namespace
}  // namespace corvander
