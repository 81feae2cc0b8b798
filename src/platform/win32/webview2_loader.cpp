#include "webview2_loader.h"

#include <shlwapi.h>

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <vector>

#include "handles.h"
#include "runtime_choice.h"

namespace corvander::win32 {
namespace {

// The EdgeUpdate client key of each release channel, in the order of
// ReleaseChannel: the WebView2 Runtime, and the Beta, Dev and Canary builds
// of Microsoft Edge, which carry a runtime of their own.
constexpr const wchar_t* channel_client_keys[] = {
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};
static_assert(std::size(channel_client_keys) == static_cast<std::size_t>(ReleaseChannel::canary) + 1);

// The loader's policies: one key per override, one value per application.
constexpr wchar_t policy_root[] = L"SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2\\";

// Where a runtime keeps the client library, below its version folder.
constexpr wchar_t client_library[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// Not opened when the key is not there.
KeyHandle open_key(HKEY root, const std::wstring& key, REGSAM view = 0) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &raw) != ERROR_SUCCESS) return KeyHandle();
  return KeyHandle(raw);
}

// A string value that is there and not empty.
std::optional<std::wstring> read_string(const KeyHandle& key, const wchar_t* name) {
  if (!key) return std::nullopt;
  // REG_EXPAND_SZ is read too, and comes back expanded.
  constexpr DWORD types = RRF_RT_REG_SZ;
  DWORD size = 0;
  if (RegGetValueW(key.get(), nullptr, name, types, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(key.get(), nullptr, name, types, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::wstring> environment_value(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size <= 1) return std::nullopt;  // unset or empty
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  if (value.empty()) return std::nullopt;
  return value;
}

std::wstring executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool file_exists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void report(const std::wstring& line) { std::fprintf(stderr, "Corvander: %s\n", narrow(line).c_str()); }

// The names a policy value may have for this program, most specific first:
// its application user model id (a packaged process has one), its file
// name, and "*" for every application where the policy allows it.
class PolicyNames {
 public:
  explicit PolicyNames(const std::wstring& executable) {
    using GetId = LONG(WINAPI*)(UINT32*, PWSTR);
    if (auto get_id = reinterpret_cast<GetId>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetCurrentApplicationUserModelId")))) {
      UINT32 length = 0;
      if (get_id(&length, nullptr) == ERROR_INSUFFICIENT_BUFFER && length > 1) {
        std::wstring id(length, L'\0');
        if (get_id(&length, id.data()) == ERROR_SUCCESS) names_.push_back(id.c_str());
      }
    }
    names_.push_back(executable.substr(executable.find_last_of(L"\\/") + 1));
  }

  enum class Everyone { counts, does_not_count };

  // HKLM before HKCU; within each, the most specific name.
  std::optional<std::wstring> value(const wchar_t* policy, Everyone everyone = Everyone::counts) const {
    const std::wstring path = std::wstring(policy_root) + policy;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      const KeyHandle key = open_key(root, path);
      if (!key) continue;
      for (const std::wstring& name : names_)
        if (auto v = read_string(key, name.c_str())) return v;
      if (everyone == Everyone::counts)
        if (auto v = read_string(key, L"*")) return v;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::wstring> names_;
};

// An override by environment variable, else by policy.
std::optional<std::wstring> override_value(const PolicyNames& policies, const wchar_t* variable,
                                           const wchar_t* policy,
                                           PolicyNames::Everyone everyone = PolicyNames::Everyone::counts) {
  if (auto value = environment_value(variable)) return value;
  return policies.value(policy, everyone);
}

// A relative folder is relative to the executable's own folder.
std::wstring absolute_folder(const std::wstring& folder, const std::wstring& executable) {
  std::wstring path = folder;
  if (PathIsRelativeW(folder.c_str())) path = executable.substr(0, executable.find_last_of(L"\\/") + 1) + folder;
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

// `listed` is set when some place names a version, usable or not.
std::optional<std::wstring> installed_client(const wchar_t* path, bool* listed) {
  struct Place {
    HKEY root;
    REGSAM view;
  };
  const Place places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_LOCAL_MACHINE, 0}, {HKEY_CURRENT_USER, 0}};
  // A place counts only with a version and a client library that is there;
  // one without moves the search on to the next place.
  for (const Place& place : places) {
    const KeyHandle key = open_key(place.root, path, place.view);
    auto version = read_string(key, L"pv");
    if (!version || *version == L"0.0.0.0") continue;
    *listed = true;
    auto location = read_string(key, L"location");
    if (!location) continue;
    std::wstring dll = *location + L"\\" + *version + client_library;
    if (file_exists(dll)) return dll;
  }
  return std::nullopt;
}

// The client library's creation entry; Microsoft's loader calls the same.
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
  const std::wstring executable = executable_path();
  const PolicyNames policies(executable);
  WebViewRuntime runtime;
  // The user data folder override is never taken from a policy for every
  // application: two programs would share one profile.
  runtime.user_data_folder = override_value(policies, L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder",
                                            PolicyNames::Everyone::does_not_count);
  if (runtime.user_data_folder) *runtime.user_data_folder = absolute_folder(*runtime.user_data_folder, executable);
  runtime.extra_browser_arguments =
      override_value(policies, L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments")
          .value_or(L"");

  // 1. A browser executable folder set from outside is the only place then.
  if (auto folder = override_value(policies, L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder")) {
    const std::wstring path = absolute_folder(*folder, executable);
    if (is_browser_application_folder(narrow(path))) {
      report(L"the WebView2 runtime folder " + path + L" is a browser's own folder, which cannot serve");
      return std::nullopt;
    }
    runtime.client_dll = path + client_library;
    runtime.type = RuntimeType::fixed_version;
    if (file_exists(runtime.client_dll)) return runtime;
    report(L"the WebView2 runtime folder " + path + L" holds no runtime");
    return std::nullopt;
  }

  // 2. The installed release channels, in their search order.
  ChannelSearch search;
  if (auto channels = override_value(policies, L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels"))
    search.channels = parse_release_channels(narrow(*channels));
  auto kind = environment_value(L"WEBVIEW2_CHANNEL_SEARCH_KIND");
  if (!kind) kind = environment_value(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE");
  if (!kind) kind = policies.value(L"ChannelSearchKind");
  if (!kind) kind = policies.value(L"ReleaseChannelPreference");
  if (kind) search.kind = parse_channel_search_kind(narrow(*kind));
  bool listed = false;
  for (ReleaseChannel channel : channel_search_order(search)) {
    if (auto dll = installed_client(channel_client_keys[static_cast<std::size_t>(channel)], &listed)) {
      runtime.client_dll = *dll;
      return runtime;
    }
  }
  // Listed without a usable client library: Microsoft's loader may still
  // know where it is, when it is beside us or in System32. It reads the
  // overrides itself.
  if (listed) {
    if (HMODULE loader = load_loader_dll()) {
      FreeLibrary(loader);
      return WebViewRuntime{};
    }
  }
  return std::nullopt;
}

HRESULT create_webview_environment(const WebViewRuntime& runtime, const std::wstring& data_folder,
                                   wv2::ICoreWebView2EnvironmentOptions* options,
                                   wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  HRESULT failure = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (!runtime.client_dll.empty()) {
    // Its own folder first for the libraries it needs.
    HMODULE client = LoadLibraryExW(runtime.client_dll.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    failure = client ? HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) : HRESULT_FROM_WIN32(GetLastError());
    auto create = client ? reinterpret_cast<CreateEnvironmentInternal>(reinterpret_cast<void*>(
                               GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")))
                         : nullptr;
    if (create) {
      // The overrides that Microsoft's loader would apply on the way.
      const std::wstring& folder = runtime.user_data_folder ? *runtime.user_data_folder : data_folder;
      if (!runtime.extra_browser_arguments.empty()) {
        LPWSTR ours = nullptr;
        HRESULT hr = options->get_AdditionalBrowserArguments(&ours);
        if (FAILED(hr)) return hr;
        std::wstring arguments = ours ? ours : L"";
        CoTaskMemFree(ours);
        arguments += (arguments.empty() ? L"" : L" ") + runtime.extra_browser_arguments;
        if (hr = options->put_AdditionalBrowserArguments(arguments.c_str()); FAILED(hr)) return hr;
      }
      return create(true, static_cast<int>(runtime.type), folder.empty() ? nullptr : folder.c_str(), options,
                    handler);
    }
  }
  // Microsoft's loader applies the overrides itself.
  if (HMODULE loader = load_loader_dll()) {
    auto create = reinterpret_cast<CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create) return create(nullptr, data_folder.empty() ? nullptr : data_folder.c_str(), options, handler);
  }
  return failure;
}

}  // namespace corvander::win32
