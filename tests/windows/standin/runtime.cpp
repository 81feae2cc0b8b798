// A stand-in for the WebView2 runtime's client library, for tests under
// Wine only: never shipped, never installed. The program finds it by its
// real runtime lookup (the test writes the registry entries) and calls the
// same creation entry point. It behaves as Microsoft documents the runtime:
// completion handlers run later on the calling (UI) thread, posted, never
// from inside the creating call; strings it reads are freed with
// CoTaskMemFree; every object counts its references.
//
// STANDIN_RUNTIME_SCRIPT names the scenario (JSON lines). Its optional first
// line {"config": {...}} sets
// - how creation ends: "environment" and "controller" are "ok",
//   "fail:0xHRESULT", "fail-once:0xHRESULT" (any code) or "never" (pending
//   until the parent window goes, then E_ABORT from inside DestroyWindow);
//   "controller" may also be "fail-until-new-environment:0xHRESULT";
// - which newer interfaces are offered ("environment10", "controller4",
//   "webview22");
// - how long an ending browser holds its data folder before
//   BrowserProcessExited ("browser-exit-delay-ms", 100 by default), and
//   whether a crash raises it before ProcessFailed ("exit-order":
//   "exit-first");
// - whether the user's close races a completion ("close-before-completion":
//   "environment" or "controller");
// - "seed": N, from which every order the documentation leaves open is
//   chosen (the browser's exit against ProcessFailed, the close against a
//   completion, a frame's message against its Destroyed, when script
//   completions arrive); the log's first event names it and each choice is
//   logged.
// A created controller comes with a web view and settings that log what the
// program asks of them; after Close() (the program's, or the runtime's own
// when its browser exits) every call fails with ERROR_INVALID_STATE and is
// logged as "after-close", and every handler is released. The other lines
// are steps, run after the first navigation on the newest open web view:
// request (with "source" and "frame"), message (with "frame": a name, or
// "iframe" for the last one made, and "navigates": "before", "after" or
// true), frame-created (with "parent"), navigate (with "loses-completions"),
// new-window, fullscreen, window, process-failed (kind 0 a browser crash,
// kind 2 with "repeat-ms" and "times"), responsive (with "fail"),
// close-request, wait. STANDIN_RUNTIME_LOG names the log: one JSON object
// per line; at exit, what is still alive, by kind, and the handlers held.

#include "controller.h"

namespace {

// ICoreWebView2BrowserProcessExitedEventArgs, as published.
struct BrowserProcessExitedArgsInterface : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(int* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
};
constexpr GUID iid_browser_process_exited_args =
    guid(0x1f00663f, 0xaf8c, 0x4782, {0x9c, 0xdd, 0xdd, 0x01, 0xc5, 0x2e, 0x34, 0xcb});
constexpr int exit_normal = 0, exit_failed = 1;  // COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND

class BrowserProcessExitedArgs final : public Counted<BrowserProcessExitedArgsInterface> {
 public:
  BrowserProcessExitedArgs(int kind, UINT32 pid) : Counted({iid_browser_process_exited_args}), kind_(kind), pid_(pid) {}
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(int* kind) override { return kind ? (*kind = kind_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override { return id ? (*id = pid_, S_OK) : E_POINTER; }

 private:
  int kind_;
  UINT32 pid_;
};

// A controller's creation that has not completed yet: a parent window
// destroyed meanwhile gets E_ABORT, from inside DestroyWindow.
struct PendingCreation {
  wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler;  // held
  HWND parent;
  bool posted = false;  // its completion is in the queue (and releases the creation's hold)
  bool delivered = false;
  void deliver(HRESULT result, wv2::ICoreWebView2Controller* controller) {
    if (delivered) return;
    delivered = true;
    handler->Invoke(result, controller);
    handler->Release();
  }
};

std::vector<std::shared_ptr<PendingCreation>>& pending_creations() {
  static std::vector<std::shared_ptr<PendingCreation>> pending;
  return pending;
}
std::map<HWND, WNDPROC>& subclassed() {
  static std::map<HWND, WNDPROC> windows;
  return windows;
}
void creation_aborted(HWND parent);

LRESULT CALLBACK watch_parent(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const WNDPROC original = subclassed()[hwnd];
  if (message == WM_DESTROY) creation_aborted(hwnd);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    subclassed().erase(hwnd);
  }
  return CallWindowProcW(original, hwnd, message, wparam, lparam);
}

void watch_for_destruction(HWND parent) {
  if (subclassed().contains(parent)) return;
  subclassed()[parent] = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watch_parent)));
}

class Environment final : public Counted<wv2::ICoreWebView2Environment10> {
 public:
  // Environment10 (controller options) is offered unless the scenario says
  // "environment10": false, as an older runtime would.
  explicit Environment(std::string folder)
      : Counted(config().value("environment10", true)
                    ? std::initializer_list<GUID>{iid_environment, corvander::win32::wv2::iid_environment5,
                                                  iid_environment10}
                    : std::initializer_list<GUID>{iid_environment, corvander::win32::wv2::iid_environment5}),
        folder_(std::move(folder)), index_(made_++) {}

  // The browser process ends (after the last controller closed, or a
  // crash): its data folder stays busy until, a short while later,
  // BrowserProcessExited is raised. With "exit-first" (or a seed's
  // choice) a crash raises it before ProcessFailed.
  void browser_ended(int kind, bool at_once = false) {
    if (!running_) return;
    running_ = false;
    busy_folders().push_back(folder_);
    AddRef();
    auto raise = [this, kind] {
      std::erase(busy_folders(), folder_);
      log({{"event", "browser-process-exited"}, {"kind", kind}, {"pid", pid()}, {"handlers", exited_.size()}});
      auto* args = new BrowserProcessExitedArgs(kind, pid());
      for (auto* handler : std::vector(exited_)) handler->Invoke(this, args);
      args->Release();
      Release();
    };
    if (at_once)
      raise();
    else
      later(config().value("browser-exit-delay-ms", 100u), raise);
  }

  // A crash of the browser process: its controllers are closed by the
  // runtime, their web views told through ProcessFailed (kind 0).
  void browser_failed() {
    if (!running_) return;
    const std::string order = config().value("exit-order", "");
    const bool exit_first = Orders::get().seeded() ? Orders::get().choose("browser-exit-order", 2) == 1
                                                   : order == "exit-first";
    AddRef();
    if (exit_first) browser_ended(exit_failed, true);
    for (Controller* controller : std::vector(controllers_)) {
      controller->AddRef();
      WebView* web_view = controller->web_view();
      auto handlers = web_view->failed_handlers();
      controller->close_now(false);  // closed first: nothing may be called on it from the handler
      web_view->report_browser_exit(handlers);
      controller->Release();
    }
    controllers_.clear();
    browser_ended(exit_failed);
    Release();
  }

  void controller_closed() {
    std::erase_if(controllers_, [](Controller* c) { return c->is_closed(); });
    if (controllers_.empty() && creating_ == 0) browser_ended(exit_normal);
  }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create_controller(parent, nullptr, handler);
  }
  STUB(get_BrowserVersionString)
  STUB(add_NewBrowserVersionAvailable)
  STUB(remove_NewBrowserVersionAvailable)
  STUB(CreateWebResourceRequest)
  STUB(CreateCoreWebView2CompositionController)
  STUB(CreateCoreWebView2PointerInfo)
  STUB(GetAutomationProviderForWindow)
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(wv2::ICoreWebView2BrowserProcessExitedEventHandler* h,
                                                     wv2::EventToken* t) override {
    HRESULT hr = held_.keep(h, t);
    if (SUCCEEDED(hr)) exited_.push_back(h);
    return hr;
  }
  STUB(remove_BrowserProcessExited)
  STUB(CreatePrintSettings)
  STUB(get_UserDataFolder)
  STUB(add_ProcessInfosChanged)
  STUB(remove_ProcessInfosChanged)
  STUB(GetProcessInfos)
  STUB(CreateContextMenuItem)
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(wv2::ICoreWebView2ControllerOptions** out) override {
    if (!out) return E_POINTER;
    *out = new ControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, wv2::ICoreWebView2ControllerOptions* options,
      wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!options) return E_INVALIDARG;
    return create_controller(parent, &static_cast<ControllerOptions*>(options)->values, handler);
  }
  STUB(CreateCoreWebView2CompositionControllerWithOptions)

  // The pending creations for a parent that is being destroyed.
  void aborted(PendingCreation&) {
    --creating_;
    if (controllers_.empty() && creating_ == 0) browser_ended(exit_normal);
  }

 private:
  UINT32 pid() const { return 4100 + static_cast<UINT32>(index_); }

  // "ok", "fail:0x...", "fail-once:0x..." (any code), "never", or
  // "fail-until-new-environment:0x...": the first environment fails every
  // controller, a new one succeeds.
  std::string controller_outcome() {
    std::string outcome = outcome_of("controller");
    if (outcome.starts_with("fail-until-new-environment:"))
      outcome = index_ == 0 ? "fail:" + outcome.substr(27) : "ok";
    return outcome;
  }

  HRESULT create_controller(HWND parent, const json* options,
                            wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) {
      // As the runtime does for a window that no longer exists.
      log({{"event", "create-controller"}, {"parent_is_window", false}, {"result", "0x80070057"}});
      return E_INVALIDARG;
    }
    if (!running_) {
      log({{"event", "create-controller"}, {"parent_is_window", true}, {"result", "browser exited"}});
      return invalid_state;
    }
    const std::string outcome = controller_outcome();
    log({{"event", "create-controller"}, {"parent_is_window", true}, {"outcome", outcome},
         {"environment", index_}, {"options", options ? *options : json(nullptr)}});
    handler->AddRef();
    auto pending = std::make_shared<PendingCreation>(PendingCreation{.handler = handler, .parent = parent});
    pending_creations().push_back(pending);
    pending_owner()[pending.get()] = this;
    watch_for_destruction(parent);
    ++creating_;
    AddRef();
    if (outcome == "never") return S_OK;  // held, as a pending creation holds it, until its parent goes
    pending->posted = true;
    if (outcome.starts_with("fail:")) {
      const HRESULT result = failure_of(outcome);
      post_completion("controller", [this, pending, result] {
        if (!pending->delivered) {
          finish(pending);
          pending->deliver(result, nullptr);
          if (controllers_.empty() && creating_ == 0) browser_ended(exit_normal);
        }
        Release();
      });
    } else {
      post_completion("controller", [this, pending, parent] {
        if (!pending->delivered) {
          finish(pending);
          auto* controller = new Controller(parent, this);
          controllers_.push_back(controller);
          pending->deliver(S_OK, controller);
          controller->Release();  // the runtime's own reference; the program keeps its own
        }
        Release();
      });
    }
    return S_OK;
  }
  void finish(const std::shared_ptr<PendingCreation>& pending) {
    --creating_;
    std::erase(pending_creations(), pending);
    pending_owner().erase(pending.get());
  }

 public:
  static std::map<PendingCreation*, Environment*>& pending_owner() {
    static std::map<PendingCreation*, Environment*> owners;
    return owners;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      wv2::ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    *out = new Response(content, status, narrow(reason), narrow(headers));
    return S_OK;
  }

 private:
  std::string folder_;
  int index_;
  static inline int made_ = 0;
  bool running_ = true;
  int creating_ = 0;
  std::vector<Controller*> controllers_;  // open ones
  std::vector<wv2::ICoreWebView2BrowserProcessExitedEventHandler*> exited_;
  HeldHandlers held_;
};

void creation_aborted(HWND parent) {
  for (auto& pending : std::vector(pending_creations())) {
    if (pending->parent != parent || pending->delivered) continue;
    std::erase(pending_creations(), pending);
    Environment* owner = Environment::pending_owner()[pending.get()];
    Environment::pending_owner().erase(pending.get());
    log({{"event", "controller-aborted"}});
    pending->deliver(E_ABORT, nullptr);  // documented: the parent window went during creation
    if (owner) {
      owner->aborted(*pending);
      // The creation's hold; a posted completion finds it delivered and lets go itself.
      if (!pending->posted) owner->Release();
    }
  }
}

void browser_failed(Environment* environment) {
  if (environment) environment->browser_failed();
}
void controller_closed(Environment* environment) {
  if (environment) environment->controller_closed();
}
void hold(Environment* environment, bool add) {
  if (!environment) return;
  if (add)
    environment->AddRef();
  else
    environment->Release();
}

std::string read_option(wv2::ICoreWebView2EnvironmentOptions* options,
                        HRESULT (STDMETHODCALLTYPE wv2::ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR value = nullptr;
  if (FAILED((options->*get)(&value))) return "<failed>";
  std::string text = narrow(value);
  CoTaskMemFree(value);
  return text;
}

HINSTANCE this_module = nullptr;  // which copy of the library was loaded

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  Orders::get();  // a seed is the log's first event
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(this_module, path, MAX_PATH);
  json line = {{"event", "create-environment"},
               {"client", narrow(path)},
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
  const std::string folder = user_data_folder ? narrow(user_data_folder) : "";
  std::string outcome = outcome_of("environment");
  if (outcome == "ok" && folder_is_busy(folder)) outcome = "fail:0x8007139F";  // still held by the ending browser
  line["outcome"] = outcome;
  line["result"] = outcome.starts_with("fail:") ? outcome.substr(5) : outcome == "never" ? "pending" : "0x00000000";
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
    auto* environment = new Environment(folder);
    post_completion("environment", [handler, environment] {
      handler->Invoke(S_OK, environment);
      environment->Release();  // the runtime's own reference; the program keeps its own
      handler->Release();
    });
  }
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) this_module = instance;
  if (reason == DLL_PROCESS_DETACH) {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(instance, path, MAX_PATH);
    // What the program never released, by kind, and the handlers still held.
    json kinds = json::object();
    for (const Tracked* object : Tracked::live()) kinds[object->kind()] = kinds.value(object->kind(), 0) + 1;
    log({{"event", "objects"}, {"alive", alive.load()}, {"over_released", over_released.load()},
         {"alive_by_kind", kinds}, {"handlers_held", HeldHandlers::held()}, {"module", narrow(path)}});
  }
  return TRUE;
}
