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

// Microsoft's loader DLL, only from the application's own folder or
// System32: never from the current directory or PATH.
HMODULE load_loader_dll() {
  return LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                        LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

std::optional<WebViewRuntime> find_webview_runtime() {
  struct Place {
    HKEY root;
    REGSAM view;
  };
  const Place places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_LOCAL_MACHINE, 0},
                              {HKEY_CURRENT_USER, 0}};
  // A place counts only with a version and a client library that is there;
  // one without moves the search on to the next place.
  std::optional<std::wstring> listed_version;
  for (const Place& place : places) {
    auto version = read_string(place.root, place.view, L"pv");
    if (!version || version->empty() || *version == L"0.0.0.0") continue;
    listed_version = version;
    auto location = read_string(place.root, place.view, L"location");
    if (!location || location->empty()) continue;
    std::wstring dll = *location + L"\\" + *version + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    if (file_exists(dll)) return WebViewRuntime{.version = *version, .client_dll = dll};
  }
  // Listed without a usable client library: Microsoft's loader may still
  // know where it is, when it is beside us or in System32.
  if (listed_version) {
    if (HMODULE loader = load_loader_dll()) {
      FreeLibrary(loader);
      return WebViewRuntime{.version = *listed_version, .client_dll = {}};
    }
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
  if (HMODULE loader = load_loader_dll()) {
    auto create = reinterpret_cast<CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create) return create(nullptr, folder, options, handler);
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

}  // namespace corvander::win32
