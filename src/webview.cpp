/*
 * Turns a window entry into the settings its web view is created with. plan_web_view gathers them,
 * taking the command line and the background from the helpers above it, and passes on a refused
 * proxy as its own error. The data folder and the language tag come from separate calls and aren't
 * part of the plan.
 */
#include "webview.h"

#include "assets.h"
#include "url.h"

namespace corvander {

std::expected<std::string, std::string> browser_arguments(std::optional<std::string_view> additional_args,
                                                          std::optional<std::string_view> proxy_url) {
  // The entry's own arguments replace the defaults altogether, and the proxy is then neither
  // checked nor added.
  if (additional_args) return std::string(*additional_args);
  std::string args(default_browser_features);
  args += autoplay_argument;
  if (proxy_url) {
    auto parts = split_url(*proxy_url);
    if (!parts || parts->host.empty() || (parts->scheme != "http" && parts->scheme != "socks5"))
      return std::unexpected("unsupported proxy address \"" + std::string(*proxy_url) + "\"");
    std::string port = parts->port.value_or(parts->scheme == "http" ? "80" : "1080");
    // Only scheme, host and port are passed on; user info and path are dropped. The leading space
    // separates this from the arguments before it.
    args += " --proxy-server=" + parts->scheme + "://" + parts->host + ":" + port;
  }
  return args;
}

std::optional<std::string> data_folder(std::optional<std::string_view> data_directory,
                                       std::optional<std::string_view> base_folder,
                                       std::string_view identifier, char separator) {
  if (data_directory) return std::string(*data_directory);
  // Turning away an empty base folder also keeps folder.back() below from being called on an empty
  // string.
  if (!base_folder || base_folder->empty()) return std::nullopt;
  std::string folder(*base_folder);
  if (folder.back() != '/' && folder.back() != '\\') folder += separator;
  folder += identifier;
  return folder;
}

std::optional<RuntimeColour> runtime_background(std::optional<Colour> colour, bool transparent,
                                                bool is_windows_7) {
  if (transparent && !is_windows_7) return RuntimeColour{};
  if (!colour) return std::nullopt;
  // Alpha is forced to one of two values: 128 becomes 255, and 0 stays 0 except on Windows 7.
  std::uint8_t alpha = (colour->alpha != 0 || is_windows_7) ? 255 : 0;
  return RuntimeColour{alpha, colour->red, colour->green, colour->blue};
}

std::expected<WebViewPlan, std::string> plan_web_view(const WindowEntry& entry, std::string_view app_origin,
                                                      bool is_windows_7) {
  auto arguments = browser_arguments(entry.additional_browser_args, entry.proxy_url);
  if (!arguments) return std::unexpected(arguments.error());
  return WebViewPlan{
      .browser_arguments = std::move(*arguments),
      .background = runtime_background(entry.background_color, entry.transparent, is_windows_7),
      .in_private = entry.incognito,
      .scripts = !entry.javascript_disabled,
      .zoom = entry.zoom_hotkeys_enabled,
      .user_agent = entry.user_agent ? std::optional<std::string>(*entry.user_agent) : std::nullopt,
      .autofill = entry.general_autofill_enabled,
      .drop_targets = entry.drag_drop_enabled,
      .start_address = start_address(app_origin, entry.url),
  };
}

std::string language_tag_from_locale(std::string_view locale) {
  // The cut comes first so that "C.UTF-8" is recognised as "C" below. "de_DE@euro" loses its
  // modifier and ends as "de-DE".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return "en-US";
  std::string tag(locale);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

}  // namespace corvander
