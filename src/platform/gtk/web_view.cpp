#include "web_view.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <utility>

#include "cookie_store.h"
#include "web_downloads.h"
#include "main_window.h"
#include "navigation.h"
#include "page_scripts.h"
#include "local_pages.h"
#include "recovery.h"
#include "renderer_probe.h"
#include "rendering.h"
#include "sandbox.h"
#include "site_permission_prompts.h"
#include "shell_gtk.h"
#include "trace.h"
#include "webview.h"

namespace corvander::gtk {
namespace {

constexpr const char* message_handler_name = "corvander";

void finish(WebKitURISchemeRequest* request, HttpResponse response) {
  // The body's bytes move into a GBytes that the stream owns.
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                             body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                        std::string(reason_phrase(response.status)).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (header_name_is(name, "Content-Type"))
      webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

HeaderList request_headers(WebKitURISchemeRequest* request) {
  HeaderList list;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) list.emplace_back(name, value);
  }
  return list;
}

// The messages locale as POSIX resolves it: LC_ALL, then LC_MESSAGES, then LANG.
std::string_view user_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = g_getenv(name); value && *value) return value;
  return {};
}

// Engine features a page gets under WebView2 that WebKitGTK ships off: the
// Storage Standard's navigator.storage (persist() and estimate()).
constexpr std::string_view features_turned_on[] = {"StorageAPI", "StorageAPIEstimate"};

void turn_features_on(WebKitSettings* settings) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const std::string_view identifier = webkit_feature_get_identifier(feature);
    for (std::string_view wanted : features_turned_on)
      if (identifier == wanted) webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(all);
}

void apply_settings(WebKitSettings* settings, const WindowEntry& entry) {
  turn_features_on(settings);
  // Software GL draws 2D canvases far slower than the CPU does.
  if (choose_canvas_2d(renderer_probe_result().facts()) == Canvas2D::cpu)
    webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, !entry.javascript_disabled);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Voice chat and the like, as in a browser: a page asks first.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);  // where the engine was built with it
#ifdef CORVANDER_MOCK_CAPTURE_DEVICES
  // Test builds only: a machine with no camera or microphone still asks.
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif
  if (entry.user_agent) webkit_settings_set_user_agent(settings, std::string(*entry.user_agent).c_str());
}

}  // namespace

std::expected<std::unique_ptr<WebView>, std::string> WebView::create(platform::Shell& shell, const WindowEntry& entry,
                                                                     const std::string& data_folder,
                                                                     MainWindow& window) {
  std::unique_ptr<WebView> self(new WebView(shell, window));

  // The profile: data, cache and a persistent cookie store in the data folder.
  const std::string cache_folder = data_folder + "/cache";
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr));
  if (!data) return std::unexpected("WebKitGTK: cannot create the website data manager");
  const std::string cookie_file = data_folder + "/cookies.sqlite";
  CORVANDER_TRACE("web view: data manager made");
  if (auto aside = set_aside_damaged_cookie_store(cookie_file); !aside)
    write_diagnostic("corvander: " + aside.error());
  else if (*aside)
    write_diagnostic("corvander: the cookie store was damaged; it was set aside as " + **aside);
  CORVANDER_TRACE("web view: cookie store checked");
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                               cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  CORVANDER_TRACE("web view: data manager");
  self->context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
  CORVANDER_TRACE("web view: context");
  WebKitWebContext* context = self->context_.get();
  // Each page's process runs in bubblewrap's sandbox, seeing none of the
  // user's files, as a sandboxed renderer does elsewhere; where bubblewrap
  // cannot work, pages still run, and the user is told once.
  if (auto sandbox = web_process_sandbox_probe_result())
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  else
    write_diagnostic("corvander: pages run without a sandbox: " + sandbox.error());
  CORVANDER_TRACE("web view: sandbox");
  // The user's language, so the start page picks its column.
  const std::string language = language_tag_from_locale(user_locale());
  self->language_ = language;
  self->start_address_ = start_address(shell.app_origin, entry.url);
  self->zoom_keys_ = entry.zoom_hotkeys_enabled;
  const char* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);

  // The app origin and the bridge host are served here and never reach the network.
  webkit_web_context_register_uri_scheme(context, "appshell", serve_asset, self.get(), nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", serve_bridge, self.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "appshell");
  // Any page, the stand's https pages included, may post to the bridge.
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

  // The page scripts, at document start in every frame.
  self->content_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  WebKitUserContentManager* content = self->content_.get();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler_name, nullptr))
    return std::unexpected("WebKitGTK: cannot register the message channel");
  g_signal_connect(content, "script-message-with-reply-received::corvander", G_CALLBACK(on_script_message),
                   self.get());
  for (const std::string& source :
       page_scripts(shell.key, {.message_channel = webkit_message_channel,
                                .bridge_origin = linux_bridge_origin,
                                .file_origin_format = "{}://localhost/",
                                .path_separator = "/",
                                .path_delimiter = ":"})) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  CORVANDER_TRACE("web view: scripts");
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  apply_settings(settings.get(), entry);

  // Media may start without a gesture, sound and all: the engine decides
  // autoplay by the view's website policies, whose default lets only
  // silent media start, whatever the settings say.
  GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content, "settings", settings.get(), "website-policies",
                                             policies.get(), nullptr));
  WebKitWebView* view = self->view_;
  CORVANDER_TRACE("web view: view");
  self->permissions_ = std::make_unique<SitePermissionPrompts>(data_folder + "/permissions.json", language,
                                                              shell.keys_down);
  self->permissions_->attach(context, view);
  CORVANDER_TRACE("web view: permission store read");
  self->downloads_ = std::make_unique<WebDownloads>(language);
  self->downloads_->attach(context, GTK_WIDGET(view), *self->permissions_);
  if (const auto colour = runtime_background(entry.background_color, entry.transparent, false)) {
    const GdkRGBA rgba{colour->red / 255.0, colour->green / 255.0, colour->blue / 255.0, colour->alpha / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
  }

  // Policy: every navigation allowed, no new windows, full screen follows
  // the page, a page's close request empties the window, no file drops.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create), self.get());
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_full_screen), self.get());
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_leave_full_screen), self.get());
  g_signal_connect(view, "close", G_CALLBACK(on_close), self.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), self.get());
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed), self.get());
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), self.get());
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), self.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self.get());
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), self.get());
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), self.get());
  if (!entry.zoom_hotkeys_enabled) g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), self.get());
  gtk_drag_dest_unset(GTK_WIDGET(view));
#ifdef CORVANDER_TRACE_STARTUP
  using LoadChanged = void (*)(WebKitWebView*, WebKitLoadEvent, gpointer);
  LoadChanged trace_load = [](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
    static const char* names[] = {"load started", "load redirected", "load committed", "load finished"};
    const char* uri = webkit_web_view_get_uri(v);
    std::string line = std::string(names[event]) + ": " + (uri ? uri : "");
    CORVANDER_TRACE(line.c_str());
  };
  g_signal_connect(view, "load-changed", G_CALLBACK(trace_load), nullptr);
#endif
  return self;
}

WebView::~WebView() {
  stop_hang_tick();
  if (script_dialog_) webkit_script_dialog_unref(script_dialog_);
  if (prompt_) gtk_widget_destroy(prompt_);
}

// While closing, a dialog is answered without the user: as its cancel, and
// for a page that asks to stay, "leave". A dialog the user already
// answered stays answered.
void WebView::answer_unseen(WebKitScriptDialog* dialog) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const std::string_view kind = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ? "beforeunload"
                                : type == WEBKIT_SCRIPT_DIALOG_CONFIRM             ? "confirm"
                                : type == WEBKIT_SCRIPT_DIALOG_PROMPT              ? "prompt"
                                                                                   : "alert";
  // A prompt closed unanswered returns null, as its cancel does.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, accept_dialog_while_closing(kind));
  webkit_script_dialog_close(dialog);
}

void WebView::load_start_page() {
  if (view_) webkit_web_view_load_uri(view_, start_address_.c_str());
}

void WebView::load(std::string_view address) {
  if (view_) webkit_web_view_load_uri(view_, std::string(address).c_str());
}

PageAtClose WebView::page_at_close() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return {.address = uri ? uri : "", .view_alive = view_ != nullptr, .process_alive = !process_gone_};
}

void WebView::prepare_goodbye() {
  stop_hang_tick();
  close_prompt();
  permissions_->drop_all();
  // A dialog the page has open blocks its script, and so its goodbye.
  if (script_dialog_) answer_unseen(script_dialog_);
}

void WebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) self->process_gone_ = false;
  if (event == WEBKIT_LOAD_FINISHED && self->window_.closing()) {
    const char* uri = webkit_web_view_get_uri(view);
    self->window_.page_unloaded(uri ? uri : "");
  }
}

void WebView::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                       gpointer) {
  const char* page = webkit_web_view_get_uri(view);
  const char* address = webkit_uri_request_get_uri(request);
  if (!page || !address || !is_stand_probe(page, address)) return;
  // Why the start page says the stand cannot be reached, for whoever reads
  // standard error; the page itself never tells causes apart.
  g_signal_connect(resource, "failed", G_CALLBACK(+[](WebKitWebResource* failed, GError* error, gpointer) {
    const char* uri = webkit_web_resource_get_uri(failed);
    write_diagnostic(probe_failure_line(uri ? uri : "", error ? error->message : "unknown error"));
  }), nullptr);
}

gboolean WebView::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (!self->window_.closing()) {
    // The engine's own dialog; one at a time, the last one answered.
    if (self->script_dialog_) webkit_script_dialog_unref(self->script_dialog_);
    self->script_dialog_ = webkit_script_dialog_ref(dialog);
    return FALSE;
  }
  // The window is gone: nothing is shown.
  answer_unseen(dialog);
  return TRUE;
}

void WebView::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  CORVANDER_TRACE(webkit_uri_scheme_request_get_uri(request));
  finish(request, self->shell_.resolver.resolve(webkit_uri_scheme_request_get_uri(request)));
}

void WebView::serve_bridge(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // The body is never read: WebKitGTK's body accessor crashes on Blob
  // bodies, and every answer is decided by the path and the headers.
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const HeaderList headers = request_headers(request);
  BridgeOutcome outcome = self->shell_.bridge.handle_http(
      {.method = method ? method : "GET", .url = webkit_uri_scheme_request_get_uri(request), .headers = headers});
  if (outcome.diagnostic) write_diagnostic(*outcome.diagnostic);
  if (outcome.response) {
    finish(request, std::move(*outcome.response));
  } else {
    // No answer: the request fails as a network error would.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "dropped");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

gboolean WebView::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (!self->view_) return TRUE;
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  // WebKitGTK does not name the frame that posted a message, so the page is
  // judged by the main frame's address; the reply itself goes back to the
  // frame that posted, as the value of its message.
  const char* uri = webkit_web_view_get_uri(self->view_);
  MessageOutcome outcome = self->shell_.bridge.handle_message(text, uri ? uri : "");
  if (outcome.diagnostic) write_diagnostic(*outcome.diagnostic);
  if (outcome.reply) {
    GObjectPtr<JSCValue> answer(jsc_value_new_string(jsc_value_get_context(value), reply_value(*outcome.reply).c_str()));
    webkit_script_message_reply_return_value(reply, answer.get());
  }
  // Anything else is answered with undefined: no reply.
  if (outcome.console_script)
    webkit_web_view_evaluate_javascript(self->view_, outcome.console_script->c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  return TRUE;
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the engine's own handling
  auto* action_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(action_decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    NewWindowAnswer answer = answer_new_window(uri ? uri : "");
    if (answer.handled && !answer.open_window) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  // While the window closes, only the goodbye goes through.
  if (self->window_.closing() ? !self->window_.is_goodbye(uri ? uri : "")
                              : check_navigation(uri ? uri : "") == NavigationDecision::cancel) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

GtkWidget* WebView::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean WebView::on_enter_full_screen(WebKitWebView*, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  self->downloads_->set_full_screen(true);  // nothing over a game in full screen
  self->window_.enter_full_screen();
  return FALSE;
}

gboolean WebView::on_leave_full_screen(WebKitWebView*, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  self->downloads_->set_full_screen(false);
  self->window_.leave_full_screen();
  return FALSE;
}

void WebView::on_close(WebKitWebView*, gpointer data) { static_cast<WebView*>(data)->window_.drop_web_view(); }

void WebView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
  auto* self = static_cast<WebView*>(data);
  self->process_gone_ = true;
  // Whatever the ended process asked of the user goes with it.
  self->permissions_->drop_all();
  if (self->window_.closing()) return self->window_.page_gone();  // its goodbye ended with it
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the shell's own doing
  // The road runs again (the profile keeps the stand's cookies); a process
  // that keeps ending gets a page with a button instead of another reload.
  // A process that ended takes its hang with it.
  self->stop_hang_tick();
  if (self->hang_.on_responsive() == HangAction::close_prompt) self->close_prompt();
  const RecoveryAction action = self->recovery_.on_content_process_ended(CrashRecovery::Clock::now());
  if (action == RecoveryAction::reload_start_page)
    write_diagnostic("corvander: the page's process ended; starting again from the start page");
  self->run_recovery(action);
}

void WebView::on_view_destroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  self->view_ = nullptr;
  self->close_prompt();
}

void WebView::run_recovery(RecoveryAction action) {
  switch (action) {
    case RecoveryAction::reload_start_page:
      load_start_page();
      break;
    case RecoveryAction::show_stopped_page:
      write_diagnostic("corvander: the page's process ended again; waiting for the user");
      webkit_web_view_load_alternate_html(view_, stopped_page(language_, start_address_).c_str(),
                                          start_address_.c_str(), nullptr);
      break;
  }
}

void WebView::on_responsiveness_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (!self->view_ || self->window_.closing()) return;  // a page saying goodbye may take its time
  if (webkit_web_view_get_is_web_process_responsive(self->view_)) {
    self->stop_hang_tick();
    if (self->hang_.on_responsive() == HangAction::close_prompt) self->close_prompt();
    return;
  }
  // WebKitGTK says so once: the clock runs on here until the page answers.
  self->hang_check();
  if (!self->hang_tick_)
    self->hang_tick_ = g_timeout_add_seconds(1, [](gpointer p) -> gboolean {
      static_cast<WebView*>(p)->hang_check();
      return G_SOURCE_CONTINUE;
    }, self);
}

void WebView::stop_hang_tick() {
  if (hang_tick_) g_source_remove(std::exchange(hang_tick_, 0));
}

void WebView::hang_check() {
  if (hang_.on_unresponsive(HangWatch::Clock::now()) == HangAction::show_prompt) show_prompt();
}

void WebView::show_prompt() {
  if (prompt_ || !view_) return;
  const UnresponsivePrompt texts = unresponsive_prompt(language_);
  GtkWindow* parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view_)));
  prompt_ = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                   GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", std::string(texts.message).c_str());
  gtk_window_set_title(GTK_WINDOW(prompt_), std::string(texts.title).c_str());
  // A screen reader names the prompt by its title, not by its kind ("Question").
  atk_object_set_name(gtk_widget_get_accessible(prompt_), std::string(texts.title).c_str());
  // Each button with its first letter as its mnemonic (Alt+W, Alt+R).
  add_button_with_access_key(GTK_DIALOG(prompt_), texts.reload, prompt_reload);
  add_button_with_access_key(GTK_DIALOG(prompt_), texts.wait, prompt_wait);
  gtk_dialog_set_default_response(GTK_DIALOG(prompt_), prompt_wait);
  g_signal_connect(prompt_, "response", G_CALLBACK(on_prompt_response), this);
  write_diagnostic("corvander: the page is not responding; asking the user");
  gtk_widget_show(prompt_);
}

void WebView::close_prompt() {
  if (prompt_) gtk_widget_destroy(std::exchange(prompt_, nullptr));
}

void WebView::on_prompt_response(GtkDialog*, gint response, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  self->close_prompt();
  const auto now = HangWatch::Clock::now();
  if (response != prompt_reload || !self->view_) {
    // Wait, Esc or the close box: the page keeps its chance.
    self->hang_.on_wait(now);
    return;
  }
  self->stop_hang_tick();
  const RecoveryAction action = self->hang_.on_reload(now, self->recovery_);
  write_diagnostic("corvander: the page did not respond; the user chose to reload");
  // The stuck process goes (reported back as ended by us, which the crash
  // handler ignores); the road runs again in a new one.
  webkit_web_view_terminate_web_process(self->view_);
  self->run_recovery(action);
}

gboolean WebView::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;  // Ctrl+wheel would zoom
}

gboolean WebView::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  const bool control = event->state & GDK_CONTROL_MASK;
  // The key as printed on it, whatever Shift and the layout make of it.
  guint key = event->keyval;
  if (GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window))) {
    guint base = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, static_cast<GdkModifierType>(0), 0,
                                            &base, nullptr, nullptr, nullptr))
      key = base;
  }
  const KeyChord press{.key = key == GDK_KEY_F5                        ? KeyChord::Key::f5
                              : (key == GDK_KEY_r || key == GDK_KEY_R) ? KeyChord::Key::r
                                                                       : KeyChord::Key::other,
                       .control = control,
                       .shift = (event->state & GDK_SHIFT_MASK) != 0,
                       .alt = (event->state & GDK_MOD1_MASK) != 0};
  // F6, as in a browser: from the page to the download notices.
  if (key == GDK_KEY_F6 && !control && !press.alt && self->downloads_->take_focus()) return TRUE;
  if (const ReloadKind kind = reload_for_key(press); kind != ReloadKind::none) {
    self->reload(kind);
    return TRUE;
  }
  if (!control || self->zoom_keys_) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_minus: case GDK_KEY_0:
    case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0:
      return TRUE;  // zoom keys go nowhere
    default:
      return FALSE;
  }
}

void WebView::reload(ReloadKind kind) {
  if (!view_) return;
  // On our page for a failed load, a reload is a retry of that address.
  if (kind == ReloadKind::bypass_cache)
    webkit_web_view_reload_bypass_cache(view_);
  else
    webkit_web_view_reload(view_);
}

namespace {

LoadFailureCause failure_cause(const GError* error) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return LoadFailureCause::cancelled;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return LoadFailureCause::interrupted_by_policy;
  // An address or a type the engine has no viewer for (mailto:, say): the
  // page that asked for it stays, as in a browser.
  if (error->domain == WEBKIT_POLICY_ERROR) return LoadFailureCause::handled_elsewhere;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
    return LoadFailureCause::handled_elsewhere;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return LoadFailureCause::network;
}

}  // namespace

void WebView::show_failure_page(LoadFailurePage kind, const char* failing_uri, const char* reason) {
  const std::string uri = failing_uri ? failing_uri : "";
  write_diagnostic("corvander: the page could not be loaded: " + std::string(reason ? reason : ""));
  // The page stands in for the failed address (its history entry, its
  // reload) but is ours: the app origin's, with its logo.
  webkit_web_view_load_alternate_html(
      view_, load_failed_page(kind, language_, uri, reason ? reason : "", start_address_).c_str(), uri.c_str(),
      start_address_.c_str());
}

gboolean WebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error,
                                 gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (!self->view_) return FALSE;
  if (self->window_.closing()) {
    self->window_.page_unloaded(failing_uri ? failing_uri : "");
    return TRUE;
  }
  const auto page = page_for_failed_load(failure_cause(error));
  if (page) self->show_failure_page(*page, failing_uri, error->message);
  return TRUE;  // never the engine's own page
}

gboolean WebView::on_load_failed_with_tls_errors(WebKitWebView*, const char* failing_uri, GTlsCertificate*,
                                                 GTlsCertificateFlags, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (!self->view_ || self->window_.closing()) return TRUE;
  // Never an exception for the certificate: the load stays failed.
  if (const auto page = page_for_failed_load(LoadFailureCause::tls))
    self->show_failure_page(*page, failing_uri, "TLS: the server's certificate was not accepted");
  return TRUE;
}

}  // namespace corvander::gtk
