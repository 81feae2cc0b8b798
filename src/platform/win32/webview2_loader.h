#pragma once
// Finding the installed WebView2 runtime and starting its environment,
// without a loader DLL beside the executable.

#include <optional>
#include <string>

#include "webview2.h"

namespace corvander::win32 {

struct WebViewRuntime {
  std::wstring version;      // e.g. "145.0.3800.47"
  std::wstring client_dll;   // the runtime's embedded-browser client library
};

// Microsoft documents the runtime as installed when the EdgeUpdate client
// key of the WebView2 runtime ({F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}) has a
// "pv" version other than empty or 0.0.0.0, per machine (32-bit view) or per
// user. Its "location" value names the folder that holds the versions.
std::optional<WebViewRuntime> find_webview_runtime();

// Starts creating the environment; the handler is invoked on this thread.
HRESULT create_webview_environment(const WebViewRuntime& runtime, const std::wstring& data_folder,
                                   wv2::ICoreWebView2EnvironmentOptions* options,
                                   wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace corvander::win32
