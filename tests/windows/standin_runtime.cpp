// A stand-in for the WebView2 runtime's client library, for tests under
// Wine only: never shipped, never installed. The program finds it by its
// real runtime lookup (the test writes the registry entries) and calls the
// same creation entry point. It behaves as Microsoft documents the runtime:
// completion handlers run later on the calling (UI) thread, posted, never
// from inside the creating call; strings it reads are freed with
// CoTaskMemFree; every object counts its references.
//
// STANDIN_RUNTIME_SCRIPT names the scenario (JSON lines). Its optional first
// line {"config": {"environment": E, "controller": C}} sets how creation
// ends: "ok", "fail:0xHRESULT" or "never". This slice answers environment and
// controller creation; a created controller (the web view's objects) is not
// offered yet and ends as "fail:0x80004001" (E_NOTIMPL).
// STANDIN_RUNTIME_LOG names the log: one JSON object per line.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "webview2.h"

namespace {

namespace wv2 = corvander::win32::wv2;
using json = nlohmann::json;

std::atomic<long> alive{0};
std::atomic<long> over_released{0};

std::string narrow(const wchar_t* text) {
  if (!text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string environment_variable(const char* name) {
  char buffer[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

void log(const json& line) {
  const std::string path = environment_variable("STANDIN_RUNTIME_LOG");
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app);
  out << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

json config() {
  static const json value = [] {
    std::ifstream in(environment_variable("STANDIN_RUNTIME_SCRIPT"));
    std::string first;
    if (in && std::getline(in, first)) {
      json line = json::parse(first, nullptr, false);
      if (line.is_object() && line.contains("config")) return line["config"];
    }
    return json::object();
  }();
  return value;
}

// "ok", "fail:0x..." or "never" for one creation.
std::string outcome_of(const char* what) {
  json c = config();
  return c.contains(what) && c[what].is_string() ? c[what].get<std::string>() : "ok";
}

HRESULT failure_of(const std::string& outcome) {
  return static_cast<HRESULT>(std::stoul(outcome.substr(5), nullptr, 16));
}

// Completions are posted to a window of the calling thread and run when its
// loop gets to them.
constexpr UINT run_task = WM_APP + 1;

LRESULT CALLBACK task_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_task) {
    auto* task = reinterpret_cast<std::function<void()>*>(lparam);
    (*task)();
    delete task;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void post(std::function<void()> task) {
  thread_local HWND window = [] {
    WNDCLASSW cls{};
    cls.lpfnWndProc = task_window_proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"StandInRuntimeTasks";
    RegisterClassW(&cls);
    return CreateWindowW(L"StandInRuntimeTasks", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  }();
  PostMessageW(window, run_task, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

template <typename Interface>
class Counted : public Interface {
 public:
  explicit Counted(const GUID& iid) : iid_(iid) { ++alive; }
  virtual ~Counted() { --alive; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    long left = --references_;
    if (left < 0) {
      ++over_released;
      return 0;
    }
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<long> references_{1};
  GUID iid_;
};

// Published IID of ICoreWebView2Environment.
constexpr GUID iid_environment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};

class Environment final : public Counted<wv2::ICoreWebView2Environment> {
 public:
  Environment() : Counted(iid_environment) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    std::string outcome = outcome_of("controller");
    log({{"event", "create-controller"}, {"parent_is_window", IsWindow(parent) != FALSE}, {"outcome", outcome}});
    if (outcome == "never") {
      handler->AddRef();  // held, as a pending creation holds it
      return S_OK;
    }
    const HRESULT result = outcome.starts_with("fail:") ? failure_of(outcome) : E_NOTIMPL;
    handler->AddRef();
    post([handler, result] {
      handler->Invoke(result, nullptr);
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      wv2::ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
};

std::string read_option(wv2::ICoreWebView2EnvironmentOptions* options,
                        HRESULT (STDMETHODCALLTYPE wv2::ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR value = nullptr;
  if (FAILED((options->*get)(&value))) return "<failed>";
  std::string text = narrow(value);
  CoTaskMemFree(value);
  return text;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  json line = {{"event", "create-environment"},
               {"check_running_instance", check_running_instance},
               {"runtime_type", runtime_type},
               {"user_data_folder", user_data_folder ? json(narrow(user_data_folder)) : json(nullptr)},
               {"options_asked", json::array()}};
  wv2::ICoreWebView2EnvironmentOptions* base = nullptr;
  if (options && SUCCEEDED(options->QueryInterface(corvander::win32::wv2::iid_environment_options,
                                                   reinterpret_cast<void**>(&base)))) {
    line["options_asked"].push_back("ICoreWebView2EnvironmentOptions");
    line["browser_arguments"] = read_option(base, &wv2::ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
    line["language"] = read_option(base, &wv2::ICoreWebView2EnvironmentOptions::get_Language);
    line["target_version"] =
        read_option(base, &wv2::ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
    base->Release();
  }
  std::string outcome = outcome_of("environment");
  line["outcome"] = outcome;
  log(line);
  if (outcome == "never") {
    handler->AddRef();
    return S_OK;
  }
  handler->AddRef();
  if (outcome.starts_with("fail:")) {
    const HRESULT result = failure_of(outcome);
    post([handler, result] {
      handler->Invoke(result, nullptr);
      handler->Release();
    });
  } else {
    auto* environment = new Environment();
    post([handler, environment] {
      handler->Invoke(S_OK, environment);
      environment->Release();  // the runtime's own reference; the program keeps its own
      handler->Release();
    });
  }
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) log({{"event", "objects"}, {"alive", alive.load()}, {"over_released", over_released.load()}});
  return TRUE;
}
