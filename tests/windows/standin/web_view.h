#pragma once
// The web view: its events, its scripts, its filters and its frames.

#include "dialogs.h"
#include "drop_targets.h"
#include "frames.h"
#include "messages.h"

namespace {

class Environment;
class WebView;
void browser_failed(Environment* environment);
void hold(Environment* environment, bool add);

// The scenario's steps run one after another, each on the newest web view
// that is not closed (after a crash, the one made again); a step that
// needs a web view while there is none waits for it.
class Scenario {
 public:
  static Scenario& get() {
    static Scenario scenario;
    return scenario;
  }
  void start();  // once per process, at the first navigation
  void set_current(WebView* web_view);
  void gone(WebView* web_view);
  WebView* current() const { return current_; }

 private:
  void next_step();
  std::vector<json> steps_;
  std::size_t step_ = 0;
  bool started_ = false;
  WebView* current_ = nullptr;  // held
};

// ICoreWebView2_22 (request source kinds) is offered unless the scenario
// says "webview22": false, as an older runtime would; ICoreWebView2_4
// (frames) always.
class WebView final : public Counted<wv2::ICoreWebView2_22> {
 public:
  explicit WebView(Environment* environment)
      : Counted(config().value("webview22", true)
                    ? std::initializer_list<GUID>{iid_webview, corvander::win32::wv2::iid_webview4,
                                                  corvander::win32::wv2::iid_webview22}
                    : std::initializer_list<GUID>{iid_webview, corvander::win32::wv2::iid_webview4}),
        environment_(environment) {
    hold(environment_, true);
  }
  ~WebView() override {
    close();
    hold(environment_, false);
  }

  // Closed (by the program's Close(), or by the runtime when its browser
  // exits): every method fails and is logged, every handler is let go at
  // once and never called again, frames go, held completions are dropped,
  // and the scenario goes on without it.
  void close() {
    if (closed_) return;
    closed_ = true;
    destroy_frames(false);
    page_->drop_held();
    requested_.clear();
    loading_.clear();
    navigated_.clear();
    message_.clear();
    starting_.clear();
    new_window_.clear();
    close_.clear();
    full_screen_.clear();
    failed_.clear();
    frame_created_.clear();
    held_.release_all();
    for (auto* receiver : std::exchange(receivers_, {})) {
      receiver->drop();
      receiver->Release();
    }
    // The runtime's dialog goes with the web view.
    if (dialog_window_) DestroyWindow(std::exchange(dialog_window_, nullptr));
    page_->dialog_open = false;
    Scenario::get().gone(this);
  }
  bool is_closed() const { return closed_; }
  // The ProcessFailed handlers as they are now, held: a crash closes the
  // web view before it tells them.
  std::vector<wv2::ICoreWebView2ProcessFailedEventHandler*> failed_handlers() {
    for (auto* handler : failed_) handler->AddRef();
    return failed_;
  }
  // The browser process exited: ProcessFailed (kind 0) to those handlers.
  void report_browser_exit(const std::vector<wv2::ICoreWebView2ProcessFailedEventHandler*>& handlers) {
    auto* args = new ProcessFailedArgs(corvander::win32::wv2::browser_process_exited);
    for (auto* handler : handlers) {
      handler->Invoke(this, args);
      handler->Release();
    }
    args->Release();
    log({{"event", "process-failed"}, {"kind", 0}});
  }

  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** out) override {
    if (closed("get_Settings")) return invalid_state;
    if (!out) return E_POINTER;
    *out = new Settings();
    return S_OK;
  }
  STUB(get_Source)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (closed("Navigate")) return invalid_state;
    log({{"event", "navigate"}, {"uri", narrow(uri)}, {"scripts_completed", completed_}, {"scripts_added", added_}});
    begin_navigation(narrow(uri));
    // The scenario's steps now go to this web view; they start once per
    // process (a web view made again does not start them over).
    Scenario::get().set_current(this);
    Scenario::get().start();
    return S_OK;
  }
  // A navigation away from the page: an open dialog holds it until it is
  // answered; a page that asks to stay, and whose question was not
  // silenced, gets the runtime's "Leave site?" dialog first.
  void begin_navigation(const std::string& address) {
    if (page_->dialog_open) {
      waiting_navigation_ = address;
      log({{"event", "navigation-waits-for-dialog"}, {"uri", address}});
      return;
    }
    // The page, or one of its frames (each asks on its own, with the guard
    // in its document and the release run there).
    bool asks = page_->asks_to_stay && !(page_->guarded && page_->leave_released);
    for (auto* frame : frames_) asks = asks || (frame->asks_to_stay && !(page_->guarded && frame->leave_released()));
    if (asks) {
      waiting_navigation_ = address;
      open_dialog("beforeunload");
      return;
    }
    // The navigation's events come later, as the runtime raises them. A
    // page's unload (about:blank, as a closing window asks) takes what its
    // handlers take: with "goodbye": "never" it never completes (a page
    // that spins), otherwise a seed picks how long.
    AddRef();
    auto raise = [this, address] {
      if (!closed_) navigate_events(address);
      Release();
    };
    if (address == "about:blank") {
      const std::string goodbye = config().value("goodbye", "");
      log({{"event", "goodbye"}, {"mode", goodbye}});
      if (goodbye == "never") {
        Release();
      } else {
        static constexpr unsigned delays_ms[] = {0, 150, 700};
        later(delays_ms[Orders::get().choose("goodbye-delay", 3)], raise);
      }
    } else {
      post(raise);
    }
  }
  void open_dialog(const std::string& kind) {
    page_->dialog_open = true;
    dialog_kind_ = kind;
    dialog_window_ = show_dialog_window(parent_);
    dialog_reported_ = page_domain_;
    log({{"event", "dialog-shown"}, {"kind", kind}, {"owner_visible", IsWindowVisible(parent_) != FALSE}});
    if (page_domain_)
      raise_devtools("Page.javascriptDialogOpening",
                     json{{"url", "https://stand.invalid/"}, {"message", ""}, {"type", kind},
                          {"hasBrowserHandler", true}, {"defaultPrompt", ""}}.dump());
  }
  void answer_dialog(bool accept) {
    if (dialog_window_) DestroyWindow(std::exchange(dialog_window_, nullptr));
    page_->dialog_open = false;
    const std::string kind = std::exchange(dialog_kind_, "");
    log({{"event", "dialog-answered"}, {"kind", kind}, {"accept", accept}});
    if (page_domain_) raise_devtools("Page.javascriptDialogClosed", json{{"result", accept}, {"userInput", ""}}.dump());
    if (!page_->unresponsive) page_->release_held(false);
    auto waiting = std::exchange(waiting_navigation_, std::nullopt);
    if (!waiting) return;
    if (kind != "beforeunload") {
      begin_navigation(*waiting);  // the page may still ask to stay
    } else if (accept) {
      // "Leave": the navigation goes on.
      page_->asks_to_stay = false;
      for (auto* frame : frames_) frame->asks_to_stay = false;
      begin_navigation(*waiting);
    } else {
      log({{"event", "navigation-stayed"}, {"uri", *waiting}});
    }
  }
  void raise_devtools(const std::string& event, const std::string& parameters) {
    for (auto* receiver : std::vector(receivers_))
      if (receiver->event() == event) receiver->raise(this, parameters);
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (closed("NavigateToString")) return invalid_state;
    log({{"event", "navigate-to-string"}, {"size", narrow(html).size()}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* h,
                                                   wv2::EventToken* t) override { return keep(h, t, starting_); }
  STUB(remove_NavigationStarting)
  HRESULT STDMETHODCALLTYPE add_ContentLoading(wv2::ICoreWebView2ContentLoadingEventHandler* h, wv2::EventToken* t) override {
    return keep(h, t, loading_);
  }
  STUB(remove_ContentLoading)
  STUB(add_SourceChanged)
  STUB(remove_SourceChanged)
  STUB(add_HistoryChanged)
  STUB(remove_HistoryChanged)
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(wv2::ICoreWebView2NavigationCompletedEventHandler* h,
                                                    wv2::EventToken* t) override { return keep(h, t, navigated_); }
  STUB(remove_NavigationCompleted)
  STUB(add_FrameNavigationStarting)
  STUB(remove_FrameNavigationStarting)
  STUB(add_FrameNavigationCompleted)
  STUB(remove_FrameNavigationCompleted)
  STUB(add_ScriptDialogOpening)
  STUB(remove_ScriptDialogOpening)
  STUB(add_PermissionRequested)
  STUB(remove_PermissionRequested)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv2::ICoreWebView2ProcessFailedEventHandler* h, wv2::EventToken* t) override {
    return keep(h, t, failed_);
  }
  STUB(remove_ProcessFailed)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (closed("AddScriptToExecuteOnDocumentCreated")) return invalid_state;
    const std::string text = narrow(script);
    const int index = added_++;
    // The run's bridge key, for "{KEY}" in the scenario.
    // The program's guard against a page's question on leaving: its
    // listener comes before any of the page's own.
    if (text.find("'beforeunload'") != std::string::npos && text.find("__corvanderLeave") != std::string::npos)
      guard_added_ = true;
    if (auto at = text.find("const KEY = \""); at != std::string::npos)
      key_ = text.substr(at + 13, text.find('"', at + 13) - (at + 13));
    log({{"event", "add-script"}, {"index", index}, {"size", text.size()}, {"sha256", sha256(text.data(), text.size())},
         {"has_handler", handler != nullptr}});
    if (handler) {
      handler->AddRef();
      AddRef();
      post([this, handler, index] {
        LPWSTR id = nullptr;
        co_task_copy(L"script-" + std::to_wstring(index), &id);
        handler->Invoke(S_OK, id);  // the id is the caller's to read, ours to free
        CoTaskMemFree(id);
        ++completed_;
        log({{"event", "add-script-completed"}, {"index", index}});
        handler->Release();
        Release();
      });
    }
    return S_OK;
  }
  STUB(RemoveScriptToExecuteOnDocumentCreated)
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, wv2::ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    if (closed("ExecuteScript")) return invalid_state;
    const std::string text = narrow(script);
    log({{"event", "execute-script"}, {"frame", "main"}, {"script", text}, {"held", page_->holds_scripts()}});
    // A page that does not respond (or is held by a dialog) runs no script:
    // the completion waits. The goodbye's release silences a guarded page.
    std::function<void()> effect;
    if (text.find("__corvanderLeave") != std::string::npos)
      effect = [page = page_] { page->leave_released = true; };
    page_->run(h, "main", std::move(effect));
    return S_OK;
  }
  STUB(CapturePreview)
  STUB(Reload)
  STUB(PostWebMessageAsJson)
  STUB(PostWebMessageAsString)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   wv2::EventToken* t) override { return keep(h, t, message_); }
  STUB(remove_WebMessageReceived)
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR method, LPCWSTR parameters, wv2::ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* h) override {
    if (closed("CallDevToolsProtocolMethod")) return invalid_state;
    const std::string name = narrow(method);
    const json given = json::parse(parameters ? narrow(parameters) : "", nullptr, false);
    log({{"event", "devtools-call"}, {"method", name}, {"params", given.is_discarded() ? json() : given}});
    if (h) h->AddRef();
    AddRef();
    // Answered from the browser process: a seed picks how soon.
    auto answer = [this, name, given, h] {
      bool ok = true;
      std::string result = "{}";
      if (closed_) {
        ok = false;
      } else if (name == "Page.enable") {
        page_domain_ = true;
      } else if (name == "Page.handleJavaScriptDialog" && page_->dialog_open && dialog_reported_) {
        answer_dialog(given.is_object() && given.value("accept", false));
      } else if (name == "Page.handleJavaScriptDialog") {
        ok = false;
        result = R"({"code":-32602,"message":"No dialog is showing"})";
      }
      if (h) {
        h->Invoke(ok ? S_OK : E_FAIL, widen(result).c_str());
        h->Release();
      }
      Release();
    };
    if (const unsigned delay = Orders::get().choose("devtools-answer-delay", 3))
      later(delay * 40, answer);
    else
      post(answer);
    return S_OK;
  }
  STUB(get_BrowserProcessId)
  STUB(get_CanGoBack)
  STUB(get_CanGoForward)
  STUB(GoBack)
  STUB(GoForward)
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR event, wv2::ICoreWebView2DevToolsProtocolEventReceiver** out) override {
    if (closed("GetDevToolsProtocolEventReceiver")) return invalid_state;
    if (!out) return E_POINTER;
    auto* receiver = new DevToolsReceiver(narrow(event));
    receiver->AddRef();
    receivers_.push_back(receiver);
    *out = receiver;
    log({{"event", "devtools-receiver"}, {"name", narrow(event)}});
    return S_OK;
  }
  STUB(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   wv2::EventToken* t) override { return keep(h, t, new_window_); }
  STUB(remove_NewWindowRequested)
  STUB(add_DocumentTitleChanged)
  STUB(remove_DocumentTitleChanged)
  STUB(get_DocumentTitle)
  STUB(AddHostObjectToScript)
  STUB(RemoveHostObjectFromScript)
  STUB(OpenDevToolsWindow)
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      wv2::ICoreWebView2ContainsFullScreenElementChangedEventHandler* h, wv2::EventToken* t) override {
    return keep(h, t, full_screen_);
  }
  STUB(remove_ContainsFullScreenElementChanged)
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
    if (closed("get_ContainsFullScreenElement")) return invalid_state;
    if (!value) return E_POINTER;
    *value = contains_full_screen_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     wv2::EventToken* t) override { return keep(h, t, requested_); }
  STUB(remove_WebResourceRequested)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) override {
    if (closed("AddWebResourceRequestedFilter")) return invalid_state;
    log({{"event", "add-filter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
    filters_.push_back({narrow(uri), plain_filter});
    return S_OK;
  }
  STUB(RemoveWebResourceRequestedFilter)
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(wv2::ICoreWebView2WindowCloseRequestedEventHandler* h,
                                                     wv2::EventToken* t) override { return keep(h, t, close_); }
  STUB(remove_WindowCloseRequested)
  STUB(add_WebResourceResponseReceived)
  STUB(remove_WebResourceResponseReceived)
  STUB(NavigateWithWebResourceRequest)
  STUB(add_DOMContentLoaded)
  STUB(remove_DOMContentLoaded)
  STUB(get_CookieManager)
  STUB(get_Environment)
  STUB(TrySuspend)
  STUB(Resume)
  STUB(get_IsSuspended)
  STUB(SetVirtualHostNameToFolderMapping)
  STUB(ClearVirtualHostNameToFolderMapping)
  STUB(remove_FrameCreated)
  STUB(add_DownloadStarting)
  STUB(remove_DownloadStarting)
  STUB(add_ClientCertificateRequested)
  STUB(remove_ClientCertificateRequested)
  STUB(OpenTaskManagerWindow)
  STUB(PrintToPdf)
  STUB(add_IsMutedChanged)
  STUB(remove_IsMutedChanged)
  STUB(get_IsMuted)
  STUB(put_IsMuted)
  STUB(add_IsDocumentPlayingAudioChanged)
  STUB(remove_IsDocumentPlayingAudioChanged)
  STUB(get_IsDocumentPlayingAudio)
  STUB(add_IsDefaultDownloadDialogOpenChanged)
  STUB(remove_IsDefaultDownloadDialogOpenChanged)
  STUB(get_IsDefaultDownloadDialogOpen)
  STUB(OpenDefaultDownloadDialog)
  STUB(CloseDefaultDownloadDialog)
  STUB(get_DefaultDownloadDialogCornerAlignment)
  STUB(put_DefaultDownloadDialogCornerAlignment)
  STUB(get_DefaultDownloadDialogMargin)
  STUB(put_DefaultDownloadDialogMargin)
  STUB(add_BasicAuthenticationRequested)
  STUB(remove_BasicAuthenticationRequested)
  STUB(CallDevToolsProtocolMethodForSession)
  STUB(add_ContextMenuRequested)
  STUB(remove_ContextMenuRequested)
  STUB(add_StatusBarTextChanged)
  STUB(remove_StatusBarTextChanged)
  STUB(get_StatusBarText)
  STUB(get_Profile)
  STUB(add_ServerCertificateErrorDetected)
  STUB(remove_ServerCertificateErrorDetected)
  STUB(ClearServerCertificateErrorActions)
  STUB(add_FaviconChanged)
  STUB(remove_FaviconChanged)
  STUB(get_FaviconUri)
  STUB(GetFavicon)
  STUB(Print)
  STUB(ShowPrintUI)
  STUB(PrintToPdfStream)
  STUB(PostSharedBufferToScript)
  STUB(add_LaunchingExternalUriScheme)
  STUB(remove_LaunchingExternalUriScheme)
  STUB(get_MemoryUsageTargetLevel)
  STUB(put_MemoryUsageTargetLevel)
  STUB(get_FrameId)
  STUB(ExecuteScriptWithResult)
  STUB(RemoveWebResourceRequestedFilterWithRequestSourceKinds)
  HRESULT STDMETHODCALLTYPE add_FrameCreated(wv2::ICoreWebView2FrameCreatedEventHandler* h, wv2::EventToken* t) override {
    return keep(h, t, frame_created_);
  }
  // A step of the scenario, on this web view.
  void run_step(const json& step);
  // The source-kinds filter: what its kinds say, from any frame.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, wv2::WebResourceContext context, wv2::WebResourceRequestSourceKinds kinds) override {
    if (closed("AddWebResourceRequestedFilterWithRequestSourceKinds")) return invalid_state;
    // Documented: no source kind at all is an invalid argument.
    if (static_cast<unsigned>(kinds) == 0) {
      log({{"event", "add-filter"}, {"uri", narrow(uri)}, {"source_kinds", 0}, {"result", "0x80070057"}});
      return E_INVALIDARG;
    }
    log({{"event", "add-filter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)},
         {"source_kinds", static_cast<unsigned>(kinds)}});
    filters_.push_back({narrow(uri), static_cast<unsigned>(kinds)});
    return S_OK;
  }

 private:
  bool closed(const char* method) {
    if (closed_) log({{"event", "after-close"}, {"method", method}});
    return closed_;
  }
  // Every frame goes (a navigation of the page, or the web view closed).
  void destroy_frames(bool raise) {
    for (auto* frame : std::exchange(frames_, {})) {
      frame->destroy(raise);
      frame->Release();
    }
  }
  Frame* frame_named(const std::string& name) {
    if (name == "iframe") return frames_.empty() ? nullptr : frames_.back();  // the last one made
    for (auto* frame : frames_)
      if (frame->name() == name) return frame;
    return nullptr;
  }
  // Raised every `every` ms, `times` times, while the page does not respond.
  void report_unresponsive(unsigned every, int times) {
    if (closed_ || !page_->unresponsive || times <= 0) return;
    auto* args = new ProcessFailedArgs(corvander::win32::wv2::render_process_unresponsive);
    for (auto* handler : failed_) handler->Invoke(this, args);
    args->Release();
    log({{"event", "process-failed"}, {"kind", 2}});
    if (times == 1) return;
    AddRef();
    pending_report_ = {this, every, times - 1};
    SetTimer(nullptr, 0, every, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      auto [self, interval, left] = std::exchange(pending_report_, {nullptr, 0, 0});
      if (!self) return;
      self->report_unresponsive(interval, left);
      self->Release();
    });
  }
  struct PendingReport {
    WebView* self;
    unsigned every;
    int times;
  };
  static inline PendingReport pending_report_{nullptr, 0, 0};

  HRESULT keep(IUnknown* handler, wv2::EventToken* token) { return held_.keep(handler, token); }
  template <typename Handler>
  HRESULT keep(Handler* handler, wv2::EventToken* token, std::vector<Handler*>& list) {
    if (closed("add_<event>")) return invalid_state;
    HRESULT hr = keep(static_cast<IUnknown*>(handler), token);
    if (SUCCEEDED(hr)) list.push_back(handler);
    return hr;
  }

  std::string text_of(const json& step, const char* name) {
    return step.contains(name) && step[name].is_string() ? replace_key(step[name].get<std::string>(), key_) : "";
  }
  // NavigationStarting, then, unless cancelled, ContentLoading and NavigationCompleted.
  void navigate_events(const std::string& uri) {
    if (closed_) return;
    // A new document: every frame of the old one is destroyed.
    destroy_frames(true);
    auto* args = new NavigationArgs(uri);
    for (auto* handler : starting_) handler->Invoke(this, args);
    const bool cancel = args->cancel;
    args->Release();
    log({{"event", "navigation-starting"}, {"uri", uri}, {"cancel", cancel}});
    if (cancel) return;
    // A new document: it has asked nothing yet, and has the scripts added so far.
    page_->asks_to_stay = false;
    page_->leave_released = false;
    page_->guarded = guard_added_;
    auto* empty = new EmptyArgs();
    for (auto* handler : loading_) handler->Invoke(this, empty);
    for (auto* handler : navigated_) handler->Invoke(this, empty);
    empty->Release();
    log({{"event", "navigation-completed"}, {"uri", uri}, {"runtime_windows", runtime_windows_.size()},
         {"runtime_targets", RuntimeDropTarget::held},
         {"windows_with_a_target", RuntimeDropTarget::windows_with_a_target(runtime_windows_)}});
  }

  std::vector<wv2::ICoreWebView2WebResourceRequestedEventHandler*> requested_;
  std::vector<wv2::ICoreWebView2ContentLoadingEventHandler*> loading_;
  std::vector<wv2::ICoreWebView2NavigationCompletedEventHandler*> navigated_;
  std::vector<wv2::ICoreWebView2WebMessageReceivedEventHandler*> message_;
  std::vector<wv2::ICoreWebView2NavigationStartingEventHandler*> starting_;
  std::vector<wv2::ICoreWebView2NewWindowRequestedEventHandler*> new_window_;
  std::vector<wv2::ICoreWebView2WindowCloseRequestedEventHandler*> close_;
  std::vector<wv2::ICoreWebView2ContainsFullScreenElementChangedEventHandler*> full_screen_;
  std::vector<wv2::ICoreWebView2ProcessFailedEventHandler*> failed_;
  std::vector<wv2::ICoreWebView2FrameCreatedEventHandler*> frame_created_;
  std::vector<Frame*> frames_;
  std::shared_ptr<PageState> page_ = std::make_shared<PageState>();
  bool closed_ = false;
  Environment* environment_;
  bool contains_full_screen_ = false;

 public:
  HWND parent_ = nullptr;  // the top-level window
  HWND host_ = nullptr;    // the window the controller was made in
  std::vector<HWND> runtime_windows_;

 private:
  // A filter: its pattern and its source kinds (the plain, deprecated one:
  // the main frame and its same-origin iframes only, no workers).
  static constexpr unsigned plain_filter = 0;
  std::vector<std::pair<std::string, unsigned>> filters_;
  std::string key_;
  HeldHandlers held_;
  std::vector<DevToolsReceiver*> receivers_;
  bool page_domain_ = false;     // Page.enable was called
  bool dialog_reported_ = false;  // the open dialog was reported (and can be answered) through it
  bool guard_added_ = false;
  HWND dialog_window_ = nullptr;
  std::string dialog_kind_;
  std::optional<std::string> waiting_navigation_;
  int added_ = 0;
  int completed_ = 0;
};

}  // namespace
