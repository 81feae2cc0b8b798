#include "web_view.h"

#include <shlwapi.h>

#include <cstdio>
#include <utility>

#include "bridge.h"
#include "closing.h"
#include "com_handler.h"
#include "creation.h"
#include "drop_target.h"
#include "local_pages.h"
#include "navigation.h"
#include "page_scripts.h"
#include "recovery.h"
#include "shell_win32.h"
#include "webview.h"

namespace corvander::win32 {
namespace {

constexpr wchar_t host_class[] = L"CorvanderWebViewHost";

void write_diagnostic(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

LRESULT CALLBACK host_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETFOCUS) {
    // Keys go to the page: pass the focus on to the runtime's window.
    if (HWND child = GetWindow(hwnd, GW_CHILD)) SetFocus(child);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::wstring headers_text(const HeaderList& headers) {
  std::wstring text;
  for (const auto& [name, value] : headers) text += widen(name) + L": " + widen(value) + L"\r\n";
  return text;
}

// The DevTools protocol's answers are not needed: a failure means there
// was nothing to answer.
ComPtr<wv2::ICoreWebView2CallDevToolsProtocolMethodCompletedHandler> devtools_no_answer() {
  return make_handler<wv2::ICoreWebView2CallDevToolsProtocolMethodCompletedHandler, HRESULT, LPCWSTR>(
      [](HRESULT, LPCWSTR) { return S_OK; }, &wv2::iid_devtools_method_completed_handler);
}

BOOL CALLBACK hide_if_owned(HWND hwnd, LPARAM owner) {
  if (GetWindow(hwnd, GW_OWNER) == reinterpret_cast<HWND>(owner) && IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

}  // namespace

void hide_owned_windows(HWND owner) { EnumWindows(hide_if_owned, reinterpret_cast<LPARAM>(owner)); }

WebView::~WebView() {
  *life_ = nullptr;  // a late report from the runtime finds nothing now
  frames_.clear();
  if (usable()) controller_->Close();
  // A web view made again in the same window gets a host window of its own.
  if (host_ && IsWindow(host_)) DestroyWindow(host_);
}

std::expected<std::unique_ptr<WebView>, CreationFailure> WebView::create(platform::Shell& shell,
                                                                         const WebViewPlan& plan, Browser& browser,
                                                                         HWND parent, bool visible,
                                                                         const CloseSequence& close) {
  std::unique_ptr<WebView> self(new WebView(shell, parent, close));
  auto fail = [](std::string message) { return std::unexpected(CreationFailure{.message = std::move(message)}); };

  // 1. The host window over the whole client area.
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = host_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = host_class;
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The window's colour until the runtime paints: one brush for the class's life.
  if (plan.background) {
    static const HBRUSH brush = CreateSolidBrush(RGB(plan.background->red, plan.background->green, plan.background->blue));
    cls.hbrBackground = brush;
  }
  if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return fail(win32_error("RegisterClassExW"));
  RECT client{};
  GetClientRect(parent, &client);
  self->host_ = CreateWindowExW(0, host_class, nullptr, WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, client.right,
                                client.bottom, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!self->host_) return fail(win32_error("CreateWindowExW"));

  // 2. The controller, from the window's environment.
  if (auto created = self->create_controller(plan, browser); !created) return std::unexpected(created.error());
  // The window began to close while the controller was made: a closing
  // window takes no new page.
  if (close.closing()) return std::unexpected(CreationFailure{.message = std::string(creation_abandoned)});
  // Made while minimised: hidden from the start, as after a minimise.
  if (!visible) self->set_visible(false);
  // 3. Background colour and settings.
  if (auto applied = self->apply_settings(plan); !applied) return fail(applied.error());
  // 4. Filters, scripts and handlers before the first navigation; the rest after it.
  if (auto attached = self->attach_handlers(); !attached) return fail(attached.error());
  self->start_address_ = plan.start_address;
  const std::wstring start = widen(self->start_address_);
  if (HRESULT hr = self->webview_->Navigate(start.c_str()); FAILED(hr))
    return fail(hresult_error("ICoreWebView2::Navigate", hr));
  self->attach_optional_handlers();
  if (plan.drop_targets) self->install_drop_targets();
  return self;
}

std::expected<void, CreationFailure> WebView::create_controller(const WebViewPlan& plan, Browser& browser) {
  environment_ = ComPtr<wv2::ICoreWebView2Environment>::borrow(browser.environment());
  // The user may have closed the window while the environment was made.
  if (!IsWindow(host_)) return std::unexpected(CreationFailure{.message = std::string(creation_abandoned)});
  bool abandoned = false;
  auto made = await_created<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                            wv2::ICoreWebView2Controller>(
      &wv2::iid_controller_completed_handler,
      [&](auto* handler) -> HRESULT {
        // With controller options where the runtime offers them, so the
        // first frame already has the background colour.
        auto environment10 = environment_.query<wv2::ICoreWebView2Environment10>(wv2::iid_environment10);
        if (!environment10) return environment_->CreateCoreWebView2Controller(host_, handler);
        ComPtr<wv2::ICoreWebView2ControllerOptions> controller_options;
        HRESULT hr = environment10->CreateCoreWebView2ControllerOptions(controller_options.put());
        if (SUCCEEDED(hr) && !controller_options) hr = E_POINTER;
        if (SUCCEEDED(hr)) hr = controller_options->put_IsInPrivateModeEnabled(plan.in_private ? TRUE : FALSE);
        if (SUCCEEDED(hr)) {
          auto options3 = controller_options.query<wv2::ICoreWebView2ControllerOptions3>(wv2::iid_controller_options3);
          if (plan.background && options3)
            hr = options3->put_DefaultBackgroundColor(
                wv2::Color{plan.background->alpha, plan.background->red, plan.background->green, plan.background->blue});
        }
        if (FAILED(hr)) return hr;
        return environment10->CreateCoreWebView2ControllerWithOptions(host_, controller_options.get(), handler);
      },
      abandoned);
  // A window closed while the controller was made (the runtime says so
  // with E_ABORT): the user's close, not a failure.
  if (abandoned || !IsWindow(host_) || !IsWindow(parent_))
    return std::unexpected(CreationFailure{.message = std::string(creation_abandoned)});
  if (!made)
    return std::unexpected(CreationFailure{.message = hresult_error("creating the WebView2 controller", made.error()),
                                           .controller = made.error()});
  controller_ = std::move(*made);
  HRESULT hr = controller_->get_CoreWebView2(webview_.put());
  if (FAILED(hr) || !webview_)
    return std::unexpected(CreationFailure{.message = hresult_error("ICoreWebView2Controller::get_CoreWebView2", hr)});
  fit_to_parent();
  return {};
}

std::expected<void, std::string> WebView::apply_settings(const WebViewPlan& plan) {
  // Every call here must succeed; only a newer interface the runtime lacks
  // is skipped.
  std::expected<void, std::string> result;
  auto apply = [&result](HRESULT hr, const char* what) {
    if (result && FAILED(hr)) result = std::unexpected(hresult_error(what, hr));
  };
  if (const auto& colour = plan.background) {
    if (auto controller2 = controller_.query<wv2::ICoreWebView2Controller2>(wv2::iid_controller2))
      apply(controller2->put_DefaultBackgroundColor(wv2::Color{colour->alpha, colour->red, colour->green, colour->blue}),
            "ICoreWebView2Controller2::put_DefaultBackgroundColor");
  }
  ComPtr<wv2::ICoreWebView2Settings> settings;
  apply(webview_->get_Settings(settings.put()), "ICoreWebView2::get_Settings");
  if (!result) return result;
  if (!settings) return std::unexpected(hresult_error("ICoreWebView2::get_Settings", E_POINTER));
  apply(settings->put_IsScriptEnabled(plan.scripts), "put_IsScriptEnabled");
  apply(settings->put_IsWebMessageEnabled(TRUE), "put_IsWebMessageEnabled");
  apply(settings->put_IsStatusBarEnabled(FALSE), "put_IsStatusBarEnabled");
  apply(settings->put_AreDevToolsEnabled(FALSE), "put_AreDevToolsEnabled");
  apply(settings->put_AreDefaultContextMenusEnabled(TRUE), "put_AreDefaultContextMenusEnabled");
  apply(settings->put_IsZoomControlEnabled(plan.zoom), "put_IsZoomControlEnabled");
  // Newer settings interfaces: skipped where the runtime lacks them.
  if (plan.user_agent)
    if (auto s2 = settings.query<wv2::ICoreWebView2Settings2>(wv2::iid_settings2))
      apply(s2->put_UserAgent(widen(*plan.user_agent).c_str()), "put_UserAgent");
  if (auto s4 = settings.query<wv2::ICoreWebView2Settings4>(wv2::iid_settings4))
    apply(s4->put_IsGeneralAutofillEnabled(plan.autofill), "put_IsGeneralAutofillEnabled");
  if (auto s5 = settings.query<wv2::ICoreWebView2Settings5>(wv2::iid_settings5))
    apply(s5->put_IsPinchZoomEnabled(plan.zoom), "put_IsPinchZoomEnabled");
  if (auto s6 = settings.query<wv2::ICoreWebView2Settings6>(wv2::iid_settings6))
    apply(s6->put_IsSwipeNavigationEnabled(FALSE), "put_IsSwipeNavigationEnabled");
  if (auto s9 = settings.query<wv2::ICoreWebView2Settings9>(wv2::iid_settings9))
    apply(s9->put_IsNonClientRegionSupportEnabled(TRUE), "put_IsNonClientRegionSupportEnabled");
  return result;
}

std::expected<void, std::string> WebView::attach_handlers() {
  wv2::EventToken token{};
  auto check = [](HRESULT hr, const char* what) -> std::expected<void, std::string> {
    if (FAILED(hr)) return std::unexpected(hresult_error(what, hr));
    return {};
  };
  // The app origin and the bridge host: every request whose address begins
  // with them is answered here and never reaches the network.
  // The plain filter sees the main frame and its same-origin iframes only;
  // where the runtime can (ICoreWebView2_22), every source kind is covered:
  // cross-origin iframes, shared and service workers.
  auto webview22 = webview_.query<wv2::ICoreWebView2_22>(wv2::iid_webview22);
  for (const wchar_t* filter : {L"http://appshell.*", L"http://ipc.*"}) {
    const HRESULT hr = webview22 ? webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                                       filter, wv2::web_resource_context_all, wv2::request_source_all)
                                 : webview_->AddWebResourceRequestedFilter(filter, wv2::web_resource_context_all);
    if (auto ok = check(hr, "AddWebResourceRequestedFilter"); !ok) return ok;
  }
  auto requested = make_handler<wv2::ICoreWebView2WebResourceRequestedEventHandler, wv2::ICoreWebView2*,
                                wv2::ICoreWebView2WebResourceRequestedEventArgs*>(
      [life = life_](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
        return *life ? (*life)->on_web_resource_requested(args) : S_OK;
      });
  if (auto ok = check(webview_->add_WebResourceRequested(requested.get(), &token), "add_WebResourceRequested"); !ok)
    return ok;

  // The runtime adds each script asynchronously: the first document must
  // not load before every one is in place. The state outlives this call in
  // case a completion comes after the wait was given up.
  struct ScriptsAdded {
    std::size_t pending = 0;
    bool done = false;
    HRESULT failure = S_OK;
  };
  auto added = std::make_shared<ScriptsAdded>();
  // No bridge origin: a service worker that controls a page sees the http
  // requests it makes, headers included, so the key goes only through the
  // message channel here.
  std::vector<std::string> scripts = page_scripts(shell_.key, {.message_channel = webview2_message_channel,
                                                               .bridge_origin = "",
                                                               .file_origin_format = "http://{}.localhost/",
                                                               .path_separator = "\\",
                                                               .path_delimiter = ";"});
  // The runtime's dialogs cannot be answered unseen for a document loaded
  // with them on: the close silences a page's question on leaving instead.
  scripts.emplace_back(leave_guard_script);
  for (const std::string& script : scripts) {
    auto completed = make_handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                                  LPCWSTR>(
        [added](HRESULT hr, LPCWSTR) {
          if (FAILED(hr) && SUCCEEDED(added->failure)) added->failure = hr;
          if (--added->pending == 0) added->done = true;
          return S_OK;
        },
        &wv2::iid_add_script_completed_handler);
    ++added->pending;
    if (auto ok = check(webview_->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), completed.get()),
                        "AddScriptToExecuteOnDocumentCreated");
        !ok)
      return ok;
  }
  if (!pump_until(added->done)) return std::unexpected(std::string(creation_abandoned));
  if (FAILED(added->failure)) return std::unexpected(hresult_error("AddScriptToExecuteOnDocumentCreated", added->failure));
  auto message = make_handler<wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::ICoreWebView2*,
                              wv2::ICoreWebView2WebMessageReceivedEventArgs*>(
      [life = life_](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
        return *life ? (*life)->on_web_message(args) : S_OK;
      });
  if (auto ok = check(webview_->add_WebMessageReceived(message.get(), &token), "add_WebMessageReceived"); !ok)
    return ok;
  // An iframe's messages come only through a subscription on that frame.
  frames_.attach(webview_.get(),
                 [life = life_](wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
                   return *life ? (*life)->answer_message(args) : std::vector<std::string>{};
                 });

  auto starting = make_handler<wv2::ICoreWebView2NavigationStartingEventHandler, wv2::ICoreWebView2*,
                               wv2::ICoreWebView2NavigationStartingEventArgs*>(
      [life = life_](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
        CoTaskString uri;
        args->get_Uri(uri.put());
        const std::string address = narrow(uri.view());
        WebView* self = *life;
        // While the window closes, only the goodbye goes through.
        const bool refused = self && self->close_.closing() ? !self->close_.is_goodbye(address)
                                                            : check_navigation(address) == NavigationDecision::cancel;
        if (refused) {
          args->put_Cancel(TRUE);
          return S_OK;
        }
        // A new page: what was asked of the old one (a probe whose answer
        // a cancelled navigation may lose) no longer counts.
        if (self) {
          self->page_address_ = address;
          self->navigated_ = true;
          PostMessageW(self->parent_, hang_message, 0, 0);
        }
        return S_OK;
      });
  if (auto ok = check(webview_->add_NavigationStarting(starting.get(), &token), "add_NavigationStarting"); !ok)
    return ok;

  auto new_window = make_handler<wv2::ICoreWebView2NewWindowRequestedEventHandler, wv2::ICoreWebView2*,
                                 wv2::ICoreWebView2NewWindowRequestedEventArgs*>(
      [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
        CoTaskString uri;
        args->get_Uri(uri.put());
        if (answer_new_window(narrow(uri.view())).handled) args->put_Handled(TRUE);  // and no window is given
        return S_OK;
      });
  if (auto ok = check(webview_->add_NewWindowRequested(new_window.get(), &token), "add_NewWindowRequested"); !ok)
    return ok;

  auto close = make_handler<wv2::ICoreWebView2WindowCloseRequestedEventHandler, wv2::ICoreWebView2*, IUnknown*>(
      [life = life_](wv2::ICoreWebView2*, IUnknown*) {
        // The page's own close request empties the window, from the loop:
        // full screen left, the controller closed, then the host window.
        if (WebView* self = *life) {
          self->close_requested_ = true;
          PostMessageW(self->parent_, page_close_message, 0, 0);
        }
        return S_OK;
      });
  if (auto ok = check(webview_->add_WindowCloseRequested(close.get(), &token), "add_WindowCloseRequested"); !ok)
    return ok;

  auto loading = make_handler<wv2::ICoreWebView2ContentLoadingEventHandler, wv2::ICoreWebView2*, IUnknown*>(
      [](wv2::ICoreWebView2*, IUnknown*) { return S_OK; });
  if (auto ok = check(webview_->add_ContentLoading(loading.get(), &token), "add_ContentLoading"); !ok) return ok;
  auto completed = make_handler<wv2::ICoreWebView2NavigationCompletedEventHandler, wv2::ICoreWebView2*, IUnknown*>(
      [life = life_](wv2::ICoreWebView2*, IUnknown*) {
        WebView* self = *life;
        if (!self) return S_OK;
        if (self->close_.closing()) {
          // The close judges which navigation this was.
          self->completed_while_closing_ = self->page_address_;
          PostMessageW(self->parent_, goodbye_message, 0, 0);
          return S_OK;
        }
        // Without Controller4 nothing stops the runtime's own drop targets
        // on windows it made since: replace them after every navigation.
        if (self->own_drop_targets_) self->replace_drop_targets();
        return S_OK;
      });
  return check(webview_->add_NavigationCompleted(completed.get(), &token), "add_NavigationCompleted");
}

void WebView::attach_optional_handlers() {
  wv2::EventToken token{};
  // A failed process is handled from the loop: a browser that exited takes
  // this whole object with it.
  auto failed = make_handler<wv2::ICoreWebView2ProcessFailedEventHandler, wv2::ICoreWebView2*,
                             wv2::ICoreWebView2ProcessFailedEventArgs*>(
      [life = life_](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs* args) {
        WebView* self = *life;
        int kind = -1;
        if (!self || !args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        if (kind == wv2::browser_process_exited || kind == wv2::render_process_exited) {
          // The runtime closes the controller itself when its browser goes.
          if (kind == wv2::browser_process_exited) self->closed_by_runtime();
          self->failed_process_ = kind;
          PostMessageW(self->parent_, process_failed_message, 0, 0);
        } else if (kind == wv2::render_process_unresponsive) {
          // Raised again every few seconds while the page does not respond.
          self->unresponsive_reported_ = true;
          PostMessageW(self->parent_, hang_message, 0, 0);
        }
        // An iframe's process that ended (frame_render_process_exited)
        // leaves the main page alone.
        return S_OK;
      },
      &wv2::iid_process_failed_handler);
  webview_->add_ProcessFailed(failed.get(), &token);
  auto full_screen = make_handler<wv2::ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                                  wv2::ICoreWebView2*, IUnknown*>([life = life_](wv2::ICoreWebView2* sender, IUnknown*) {
    BOOL contains = FALSE;
    if (WebView* self = *life; self && sender && SUCCEEDED(sender->get_ContainsFullScreenElement(&contains)))
      PostMessageW(self->parent_, full_screen_message, contains ? 1 : 0, 0);
    return S_OK;
  });
  webview_->add_ContainsFullScreenElementChanged(full_screen.get(), &token);
  auto focus = make_handler<wv2::ICoreWebView2FocusChangedEventHandler, wv2::ICoreWebView2Controller*, IUnknown*>(
      [](wv2::ICoreWebView2Controller*, IUnknown*) { return S_OK; });
  controller_->add_GotFocus(focus.get(), &token);
  controller_->add_LostFocus(focus.get(), &token);
  watch_script_dialogs();
}

void WebView::install_drop_targets() {
  if (auto controller4 = controller_.query<wv2::ICoreWebView2Controller4>(wv2::iid_controller4))
    controller4->put_AllowExternalDrop(FALSE);
  else
    own_drop_targets_ = true;  // the runtime's later windows need ours too
  replace_drop_targets();
}

void WebView::replace_drop_targets() { win32::replace_drop_targets(host_, parent_); }

HRESULT WebView::on_web_resource_requested(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
  CoTaskString uri_text, method_text;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri_text.put())) ||
      FAILED(request->get_Method(method_text.put()))) {
    // A request of ours that cannot be read still never reaches the network.
    answer(args, HttpResponse{.status = 500, .headers = {{"Content-Type", "text/plain"}}, .body = {}});
    return S_OK;
  }
  const std::string uri = narrow(uri_text.view());

  HttpResponse response;
  if (uri.starts_with("http://appshell.")) {
    response = shell_.resolver.resolve(uri);
  } else {
    HeaderList headers;
    ComPtr<wv2::ICoreWebView2HttpRequestHeaders> request_headers;
    ComPtr<wv2::ICoreWebView2HttpHeadersCollectionIterator> iterator;
    if (SUCCEEDED(request->get_Headers(request_headers.put())) && request_headers &&
        SUCCEEDED(request_headers->GetIterator(iterator.put())) && iterator) {
      BOOL has = FALSE;
      for (iterator->get_HasCurrentHeader(&has); has; iterator->MoveNext(&has)) {
        CoTaskString name, value;
        if (SUCCEEDED(iterator->GetCurrentHeader(name.put(), value.put())))
          headers.emplace_back(narrow(name.view()), narrow(value.view()));
      }
    }
    const std::string method = narrow(method_text.view());
    BridgeOutcome outcome = shell_.bridge.handle_http({.method = method, .url = uri, .headers = headers});
    if (outcome.diagnostic) write_diagnostic(*outcome.diagnostic);
    // A request the bridge does not answer still never goes on to the
    // network (whatever listens on loopback port 80): it gets a bare
    // refusal, which carries nothing.
    response = outcome.response ? std::move(*outcome.response)
                                : HttpResponse{.status = 403, .headers = {{"Content-Type", "text/plain"}}, .body = {}};
  }

  answer(args, response);
  return S_OK;
}

void WebView::answer(wv2::ICoreWebView2WebResourceRequestedEventArgs* args, const HttpResponse& response) {
  auto put = [&](const HttpResponse& r) {
    ComPtr<IStream> stream;
    *stream.put() = SHCreateMemStream(r.body.data(), static_cast<UINT>(r.body.size()));
    ComPtr<wv2::ICoreWebView2WebResourceResponse> made;
    const std::wstring reason = widen(reason_phrase(r.status));
    HRESULT hr = environment_->CreateWebResourceResponse(stream.get(), r.status, reason.c_str(),
                                                         headers_text(r.headers).c_str(), made.put());
    if (SUCCEEDED(hr)) hr = args->put_Response(made.get());
    return hr;
  };
  HRESULT hr = put(response);
  // An answer that cannot be made is a 500, never a request let through.
  if (FAILED(hr) && response.status != 500)
    hr = put(HttpResponse{.status = 500, .headers = {{"Content-Type", "text/plain"}}, .body = {}});
  if (FAILED(hr)) write_diagnostic(hresult_error("answering a request of the app origin", hr));
}

std::vector<std::string> WebView::answer_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoTaskString source, text;
  if (!args) return {};
  // The source is the sending document's own address: the page kind is judged by it.
  args->get_Source(source.put());
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) return {};  // not a string: nothing of ours
  MessageOutcome outcome = shell_.bridge.handle_message(narrow(text.view()), narrow(source.view()));
  if (outcome.diagnostic) write_diagnostic(*outcome.diagnostic);
  std::vector<std::string> scripts;
  if (outcome.reply) scripts.push_back(reply_script(*outcome.reply));
  if (outcome.console_script) scripts.push_back(std::move(*outcome.console_script));
  return scripts;
}

HRESULT WebView::on_web_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Only the top-level document's messages come here (an iframe's come
  // through its frame's subscription), so the reply runs in that document.
  for (const std::string& script : answer_message(args)) webview_->ExecuteScript(widen(script).c_str(), nullptr);
  return S_OK;
}

std::optional<int> WebView::take_failed_process() { return std::exchange(failed_process_, std::nullopt); }

void WebView::focus() {
  if (usable()) controller_->MoveFocus(wv2::move_focus_programmatic);
}

bool WebView::take_close_request() { return std::exchange(close_requested_, false); }

void WebView::close_page() {
  frames_.clear();
  if (usable()) controller_->Close();
  closed_ = true;
  webview_ = {};
  controller_ = {};
  if (host_ && IsWindow(host_)) DestroyWindow(host_);
  host_ = nullptr;
}

void WebView::set_visible(bool visible) {
  if (usable()) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView::say_goodbye() {
  if (!usable() || !webview_) return;
  // An alert or confirm open now holds the page: dismissed, unseen (the
  // window hid the runtime's dialog with itself). Nothing open: the call
  // fails, harmlessly.
  webview_->CallDevToolsProtocolMethod(L"Page.handleJavaScriptDialog", widen(devtools_dismiss_dialog).c_str(),
                                       devtools_no_answer().get());
  // The page's question on leaving is silenced first, in the page and in
  // each of its frames (a game in an iframe asks on its own); the
  // navigation that unloads it follows once every one has run (or could
  // not: its document is gone).
  auto pending = std::make_shared<std::size_t>(1);  // held until every script is sent
  auto one_done = [life = life_, pending] {
    if (--*pending != 0) return;
    if (WebView* self = *life; self && self->usable() && self->webview_)
      self->webview_->Navigate(widen(goodbye_address).c_str());
  };
  auto released = make_handler<wv2::ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
      [one_done](HRESULT, LPCWSTR) {
        one_done();
        return S_OK;
      },
      &wv2::iid_execute_script_handler);
  const std::wstring release = widen(leave_release_script);
  *pending += frames_.run_in_each(release, released);
  if (SUCCEEDED(webview_->ExecuteScript(release.c_str(), released.get()))) ++*pending;
  one_done();
}

void WebView::watch_script_dialogs() {
  // Outside the close the runtime shows script dialogs as it always does.
  // The DevTools protocol's Page domain reports each one as it opens; one
  // that opens while the window closes (an iframe asking to stay, an alert
  // from a visibilitychange handler) is answered at once, unseen.
  ComPtr<wv2::ICoreWebView2DevToolsProtocolEventReceiver> receiver;
  if (FAILED(webview_->GetDevToolsProtocolEventReceiver(L"Page.javascriptDialogOpening", receiver.put())) || !receiver)
    return;
  auto opening = make_handler<wv2::ICoreWebView2DevToolsProtocolEventReceivedEventHandler, wv2::ICoreWebView2*,
                              wv2::ICoreWebView2DevToolsProtocolEventReceivedEventArgs*>(
      [life = life_](wv2::ICoreWebView2*, wv2::ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args) {
        WebView* self = *life;
        if (!self || !self->close_.closing() || !self->usable() || !args) return S_OK;
        hide_owned_windows(self->parent_);
        CoTaskString opening_json;
        args->get_ParameterObjectAsJson(opening_json.put());
        self->webview_->CallDevToolsProtocolMethod(
            L"Page.handleJavaScriptDialog", widen(devtools_dialog_answer(narrow(opening_json.view()))).c_str(),
            devtools_no_answer().get());
        return S_OK;
      },
      &wv2::iid_devtools_event_handler);
  wv2::EventToken token{};
  if (FAILED(receiver->add_DevToolsProtocolEventReceived(opening.get(), &token))) return;
  webview_->CallDevToolsProtocolMethod(L"Page.enable", L"{}", devtools_no_answer().get());
}

std::optional<std::string> WebView::take_completed_while_closing() {
  return std::exchange(completed_while_closing_, std::nullopt);
}

bool WebView::take_unresponsive_report() { return std::exchange(unresponsive_reported_, false); }

bool WebView::take_navigation() { return std::exchange(navigated_, false); }

void WebView::probe_responsiveness(std::uint64_t probe) {
  if (!usable() || !webview_) return;
  // A script the page's process must run: its completion says the page
  // answers, if it succeeded.
  auto completed = make_handler<wv2::ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
      [life = life_, probe](HRESULT hr, LPCWSTR) {
        if (WebView* self = *life) {
          self->probe_results_.emplace_back(probe, SUCCEEDED(hr));
          PostMessageW(self->parent_, hang_message, 1, 0);
        }
        return S_OK;
      },
      &wv2::iid_execute_script_handler);
  if (FAILED(webview_->ExecuteScript(L"0", completed.get()))) {
    probe_results_.emplace_back(probe, false);
    PostMessageW(parent_, hang_message, 1, 0);
  }
}

std::optional<std::pair<std::uint64_t, bool>> WebView::take_probe_result() {
  if (probe_results_.empty()) return std::nullopt;
  auto result = probe_results_.front();
  probe_results_.erase(probe_results_.begin());
  return result;
}

void WebView::recover(RecoveryAction action) {
  if (!usable() || !webview_) return;
  if (action == RecoveryAction::reload_start_page) {
    webview_->Navigate(widen(start_address_).c_str());
  } else {
    webview_->NavigateToString(widen(stopped_page(narrow(user_language()), start_address_)).c_str());
  }
}

void WebView::fit_to_parent() {
  RECT client{};
  GetClientRect(parent_, &client);
  if (host_) MoveWindow(host_, 0, 0, client.right, client.bottom, TRUE);
  if (usable()) controller_->put_Bounds(RECT{0, 0, client.right, client.bottom});
}

void WebView::parent_moved() {
  if (usable()) controller_->NotifyParentWindowPositionChanged();
}

}  // namespace corvander::win32
