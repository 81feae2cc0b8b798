// Prints the page scripts as the client builds them, for a fresh key, as
// JSON: {"key": "...", "scripts": ["...", ...], "leave_guard": "...",
// "leave_release": "..."} (the guard the Windows client adds to every
// document, and what its close runs in the page). Used by the browser tests
// to run exactly what the web view runs.
//   corvander_page_scripts webkit|webview2 BRIDGE_ORIGIN   ("" for channel only)

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string_view>

#include "closing.h"
#include "page_scripts.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s webkit|webview2 BRIDGE_ORIGIN\n", argv[0]);
    return 2;
  }
  const std::string_view channel = argv[1];
  std::random_device random;
  corvander::BridgeKeyBytes bytes{};
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  const corvander::BridgeKey key{bytes};
  const auto scripts = corvander::page_scripts(
      key, {.message_channel = channel == "webview2" ? corvander::webview2_message_channel
                                                      : corvander::webkit_message_channel,
            .bridge_origin = argv[2],
            .file_origin_format = channel == "webview2" ? "http://{}.localhost/" : "{}://localhost/",
            .path_separator = channel == "webview2" ? "\\" : "/",
            .path_delimiter = channel == "webview2" ? ";" : ":"});
  const std::string out = nlohmann::json{{"key", key.text()},
                                         {"scripts", scripts},
                                         {"leave_guard", corvander::leave_guard_script},
                                         {"leave_release", corvander::leave_release_script}}
                              .dump();
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
