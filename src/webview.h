#pragma once
// Web view options computed from the window entry: data folder, browser
// arguments, background colour, language.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "window.h"

namespace corvander {

inline constexpr std::string_view default_browser_features =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
inline constexpr std::string_view autoplay_argument = " --autoplay-policy=no-user-gesture-required";
inline constexpr std::string_view target_runtime_version = "145.0.3800.47";

// The command line for the runtime's browser process. A proxy address that
// is neither http:// nor socks5:// with a host is an error.
std::expected<std::string, std::string> browser_arguments(std::optional<std::string_view> additional_args,
                                                          std::optional<std::string_view> proxy_url);

// The data folder: the entry's own, else the base folder (the user's local
// application data) plus the identifier, else none (the runtime's default).
std::optional<std::string> data_folder(std::optional<std::string_view> data_directory,
                                       std::optional<std::string_view> base_folder,
                                       std::string_view identifier, char separator);

struct RuntimeColour {
  std::uint8_t alpha = 0, red = 0, green = 0, blue = 0;
  bool operator==(const RuntimeColour&) const = default;
};

// The runtime supports only opaque or fully transparent backgrounds, and
// Windows 7 only opaque ones. Absent: keep the runtime's own (white).
std::optional<RuntimeColour> runtime_background(std::optional<Colour> colour, bool transparent,
                                                bool is_windows_7);

// What the web view is made with, computed from the window entry once for
// the window's life and applied in one place.
struct WebViewPlan {
  std::string browser_arguments;
  std::optional<RuntimeColour> background;  // absent: the runtime's own
  bool in_private = false;
  bool scripts = true;
  bool zoom = false;  // zoom keys and pinch zoom
  std::optional<std::string> user_agent;
  bool autofill = true;
  bool drop_targets = true;  // the shell's own, which swallow dropped files
  std::string start_address;
};
std::expected<WebViewPlan, std::string> plan_web_view(const WindowEntry& entry, std::string_view app_origin,
                                                      bool is_windows_7 = false);

// A POSIX locale name as a language tag: "ru_RU.UTF-8" -> "ru-RU",
// "C" or "POSIX" or empty -> "en-US".
std::string language_tag_from_locale(std::string_view locale);

}  // namespace corvander
