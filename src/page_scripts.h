#pragma once
// The scripts added to every document the web view loads, before the
// document's own scripts, in every frame and whatever the origin.

#include <string>
#include <string_view>
#include <vector>

#include "bridge_key.h"

namespace corvander {

struct PageScriptOptions {
  // A script expression, evaluated once at document start, that yields a
  // function posting one text message to the native side.
  std::string_view message_channel;
  // Where requests are posted; empty: every request goes through the
  // message channel (where a service worker could read a posted request's
  // headers, the key must not travel in them).
  std::string_view bridge_origin;
  std::string_view file_origin_format; // "http://{}.localhost/" or "{}://localhost/"
  std::string_view path_separator;
  std::string_view path_delimiter;
  std::string_view window_label = "main";
};

inline constexpr std::string_view webview2_message_channel =
    "(function(){const w=window.chrome.webview;const p=w.postMessage.bind(w);return function(m){return p(m);};})()";
inline constexpr std::string_view webkit_message_channel =
    "(function(){const h=window.webkit.messageHandlers.corvander;const p=h.postMessage.bind(h);"
    "return function(m){return p(m);};})()";

// In registration order: message channel object, shell marker and bridge
// root, sending script (carries the key), core script, module additions.
std::vector<std::string> page_scripts(const BridgeKey& key, const PageScriptOptions& options);

}  // namespace corvander
