#include "webview2_loader.h"

#include "handles.h"

namespace corvander::win32 {
namespace {

constexpr wchar_t client_key[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::optional<std::wstring> read_string(HKEY root, REGSAM view, const wchar_t* name) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(root, client_key, 0, KEY_QUERY_VALUE | view, &raw) != ERROR_SUCCESS) return std::nullopt;
  KeyHandle key(raw);
  wchar_t buffer[MAX_PATH];
  DWORD size = sizeof buffer;
  if (RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

bool file_exists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The runtime's client library exports this entry; the loader DLL that
// Microsoft ships calls the same one.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Microsoft's documented loader entry, used when its DLL can be found.
using CreateEnvironmentWithOptions = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, wv2::ICoreWebView2EnvironmentOptions* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace

std::optional<WebViewRuntime> find_webview_runtime() {
  struct Place {
    HKEY root;
    REGSAM view;
  };
  const Place places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_LOCAL_MACHINE, 0},
                              {HKEY_CURRENT_USER, 0}};
  for (const Place& place : places) {
    auto version = read_string(place.root, place.view, L"pv");
    if (!version || version->empty() || *version == L"0.0.0.0") continue;
    auto location = read_string(place.root, place.view, L"location");
    WebViewRuntime runtime{.version = *version, .client_dll = {}};
    if (location) {
      std::wstring dll = *location + L"\\" + *version + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
      if (file_exists(dll)) runtime.client_dll = dll;
    }
    return runtime;
  }
  return std::nullopt;
}

HRESULT create_webview_environment(const WebViewRuntime& runtime, const std::wstring& data_folder,
                                   wv2::ICoreWebView2EnvironmentOptions* options,
                                   wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const wchar_t* folder = data_folder.empty() ? nullptr : data_folder.c_str();
  if (!runtime.client_dll.empty()) {
    if (HMODULE client = LoadLibraryW(runtime.client_dll.c_str())) {
      auto create = reinterpret_cast<CreateEnvironmentInternal>(
          reinterpret_cast<void*>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
      if (create) return create(true, 0, folder, options, handler);
    }
  }
  if (HMODULE loader = LoadLibraryW(L"WebView2Loader.dll")) {
    auto create = reinterpret_cast<CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create) return create(nullptr, folder, options, handler);
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

}  // namespace corvander::win32
