#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <tuple>

#include "rendering.h"
#include "webview.h"

namespace corvander {
namespace {

TEST(BrowserArguments, defaults_override_and_proxies) {
  const std::string defaults =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
  EXPECT_EQ(browser_arguments(std::nullopt, std::nullopt), defaults);
  EXPECT_EQ(browser_arguments("--foo", "http://p:1"), "--foo");  // used exactly, nothing added
  EXPECT_EQ(browser_arguments("", std::nullopt), "");
  EXPECT_EQ(browser_arguments(std::nullopt, "http://proxy.local:3128"),
            defaults + " --proxy-server=http://proxy.local:3128");
  EXPECT_EQ(browser_arguments(std::nullopt, "socks5://127.0.0.1:9050/"),
            defaults + " --proxy-server=socks5://127.0.0.1:9050");
  EXPECT_EQ(browser_arguments(std::nullopt, "http://proxy.local"), defaults + " --proxy-server=http://proxy.local:80");
  EXPECT_FALSE(browser_arguments(std::nullopt, "ftp://proxy.local:21").has_value());
  EXPECT_FALSE(browser_arguments(std::nullopt, "proxy.local:3128").has_value());
}

TEST(DataFolder, from_entry_base_and_identifier) {
  EXPECT_EQ(data_folder(std::nullopt, "C:\\Users\\u\\AppData\\Local", "dev.pelloran.corvander", '\\'),
            "C:\\Users\\u\\AppData\\Local\\dev.pelloran.corvander");
  EXPECT_EQ(data_folder(std::nullopt, "/home/u/.local/share/", "dev.pelloran.corvander", '/'),
            "/home/u/.local/share/dev.pelloran.corvander");
  EXPECT_EQ(data_folder("D:\\profile", "C:\\x", "id", '\\'), "D:\\profile");
  EXPECT_EQ(data_folder(std::nullopt, std::nullopt, "id", '\\'), std::nullopt);
}

TEST(RuntimeBackground, alpha_rules) {
  const Colour opaque{8, 10, 17, 255}, half{8, 10, 17, 128}, clear{8, 10, 17, 0};
  EXPECT_EQ(runtime_background(opaque, false, false), (RuntimeColour{255, 8, 10, 17}));
  EXPECT_EQ(runtime_background(half, false, false), (RuntimeColour{255, 8, 10, 17}));
  EXPECT_EQ(runtime_background(clear, false, false), (RuntimeColour{0, 8, 10, 17}));
  EXPECT_EQ(runtime_background(clear, false, true), (RuntimeColour{255, 8, 10, 17}));  // Windows 7
  EXPECT_EQ(runtime_background(opaque, true, false), (RuntimeColour{0, 0, 0, 0}));
  EXPECT_EQ(runtime_background(opaque, true, true), (RuntimeColour{255, 8, 10, 17}));
  EXPECT_EQ(runtime_background(std::nullopt, false, false), std::nullopt);
}

TEST(WebViewPlan, the_main_windows_plan_and_a_bad_proxy) {
  const auto plan = plan_web_view(main_window_entry, "http://appshell.localhost");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->browser_arguments, browser_arguments(std::nullopt, std::nullopt));
  EXPECT_EQ(plan->background, (RuntimeColour{255, 8, 10, 17}));
  EXPECT_FALSE(plan->in_private);
  EXPECT_TRUE(plan->scripts);
  EXPECT_FALSE(plan->zoom);
  EXPECT_EQ(plan->user_agent, std::nullopt);
  EXPECT_TRUE(plan->autofill);
  EXPECT_TRUE(plan->drop_targets);
  EXPECT_EQ(plan->start_address, "http://appshell.localhost/");
  WindowEntry proxied = main_window_entry;
  proxied.proxy_url = "ftp://proxy.local:21";
  EXPECT_FALSE(plan_web_view(proxied, "http://appshell.localhost"));
}

TEST(Language, tag_from_posix_locale) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ru_RU.UTF-8", "ru-RU"}, {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"}, {"uk_UA", "uk-UA"},
      {"be", "be"},             {"C", "en-US"},           {"POSIX", "en-US"},     {"C.UTF-8", "en-US"},
      {"", "en-US"},
  };
  for (auto [locale, tag] : cases) EXPECT_EQ(language_tag_from_locale(locale), tag) << locale;
}

TEST(Rendering, software_gl_draws_2d_canvases_on_the_cpu_and_a_gpu_keeps_the_engines_choice) {
  // GL_RENDERER strings as Mesa and the drivers report them.
  const std::tuple<std::string_view, bool> renderers[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"zink (Vulkan 1.3 (llvmpipe (LLVM 15.0.6, 256 bits)) (MESA_LLVMPIPE))", true},
      {"Google SwiftShader", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
      {"virgl (Intel(R) UHD Graphics 620)", false},
      {"", false},
  };
  for (const auto& [renderer, software] : renderers) EXPECT_EQ(is_software_renderer(renderer), software) << renderer;

  using enum Canvas2D;
  const std::tuple<RendererFacts, Canvas2D> facts[] = {
      {{.gpu_device = true, .renderer = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", .forced = std::nullopt}, engine_default},
      {{.gpu_device = true, .renderer = "llvmpipe (LLVM 15.0.6, 256 bits)", .forced = std::nullopt}, cpu},  // the driver fell back
      {{.gpu_device = false, .renderer = std::nullopt, .forced = std::nullopt}, cpu},                      // no GPU device at all
      {{.gpu_device = true, .renderer = std::nullopt, .forced = std::nullopt}, engine_default},              // nothing known
      {{.gpu_device = true, .renderer = "AMD Radeon RX 6600", .forced = "software"}, cpu},
      {{.gpu_device = false, .renderer = "llvmpipe", .forced = "gpu"}, engine_default},
      {{.gpu_device = false, .renderer = std::nullopt, .forced = "fast"}, cpu},  // an unknown word is no word
  };
  for (const auto& [fact, choice] : facts) EXPECT_EQ(choose_canvas_2d(fact), choice) << fact.renderer.value_or("-");
}

}  // namespace
}  // namespace corvander
