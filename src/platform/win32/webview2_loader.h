#pragma once
// Finding the WebView2 runtime and starting its environment, without a
// loader DLL beside the executable, by the rules Microsoft documents for its
// loader: the overrides by environment variable and by policy, then the
// installed release channels in their search order.

#include <optional>
#include <string>

#include "webview2.h"

namespace corvander::win32 {

// The client library's creation entry is told what kind of runtime it
// belongs to: Microsoft documents 0 for an installed (evergreen) runtime and
// 1 for a fixed-version one.
enum class RuntimeType : int { evergreen = 0, fixed_version = 1 };

struct WebViewRuntime {
  std::wstring client_dll;  // empty: only Microsoft's loader knows where it is
  RuntimeType type = RuntimeType::evergreen;
  std::optional<std::wstring> user_data_folder;  // an override of ours
  std::wstring extra_browser_arguments;          // an override, appended to ours
};

// A runtime counts as installed when
// - the browser executable folder override (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER,
//   else the BrowserExecutableFolder policy) names a folder that holds a
//   client library: then only that folder counts;
// - else, for the release channels allowed (WEBVIEW2_RELEASE_CHANNELS, else
//   the ReleaseChannels policy; all four by default) in their search order
//   (WEBVIEW2_CHANNEL_SEARCH_KIND or the older WEBVIEW2_RELEASE_CHANNEL_PREFERENCE,
//   else the ChannelSearchKind or ReleaseChannelPreference policy), the
//   channel's EdgeUpdate client key has a "pv" version other than empty or
//   0.0.0.0 and a "location" whose version folder holds the client library,
//   per machine (32-bit view, then the native one), then per user.
// A folder the search cannot use is reported on the standard error stream.
std::optional<WebViewRuntime> find_webview_runtime();

// Starts creating the environment; the handler is invoked on this thread.
HRESULT create_webview_environment(const WebViewRuntime& runtime, const std::wstring& data_folder,
                                   wv2::ICoreWebView2EnvironmentOptions* options,
                                   wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace corvander::win32
