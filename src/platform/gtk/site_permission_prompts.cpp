#include "site_permission_prompts.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "cookie_store.h"
#include "shell_gtk.h"

namespace corvander::gtk {
namespace {

constexpr gint answer_allow = 1;
constexpr gint answer_block = 2;

// A prompt takes no answer in its first moment: a key the user was
// pressing for the page, or a click already on its way, lands in the
// prompt as it appears and must not speak for them.
constexpr guint input_guard_ms = 500;

// The store holds a handful of sites; anything much larger is not ours.
constexpr gsize largest_store = 256 * 1024;

// What a request asks for, when it is one the user is asked about.
std::optional<SiteCapability> capability_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return std::nullopt;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return SiteCapability::camera_and_microphone;
    if (video) return SiteCapability::camera;
    if (audio) return SiteCapability::microphone;
    return std::nullopt;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return SiteCapability::location;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return SiteCapability::notifications;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return SiteCapability::clipboard_read;
  return std::nullopt;
}

// The Permissions API's names (W3C Permissions, and the registry of
// powerful features) for what the store keeps.
std::optional<SiteCapability> capability_named(std::string_view name) {
  if (name == "camera") return SiteCapability::camera;
  if (name == "microphone") return SiteCapability::microphone;
  if (name == "geolocation") return SiteCapability::location;
  if (name == "notifications") return SiteCapability::notifications;
  if (name == "clipboard-read") return SiteCapability::clipboard_read;
  return std::nullopt;
}

void answer(GObject* request, SiteAnswer answer) {
  if (answer == SiteAnswer::allow)
    webkit_permission_request_allow(WEBKIT_PERMISSION_REQUEST(request));
  else
    webkit_permission_request_deny(WEBKIT_PERMISSION_REQUEST(request));
}

// The file's text, read through no link and no further than the limit; an
// error says why it is not a store; absent when there is none yet.
std::expected<std::optional<std::string>, std::string> read_store_text(const std::string& path) {
  const int fd = g_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) return std::unexpected(std::string("it is a symbolic link"));
    return std::unexpected(std::string(g_strerror(errno)));
  }
  std::string text;
  std::expected<std::optional<std::string>, std::string> result;
  GStatBuf info;
  if (fstat(fd, &info) != 0) {
    result = std::unexpected(std::string(g_strerror(errno)));
  } else if (!S_ISREG(info.st_mode)) {
    result = std::unexpected(std::string("it is not a regular file"));
  } else if (static_cast<std::uintmax_t>(info.st_size) > largest_store) {
    result = std::unexpected("it is " + std::to_string(info.st_size) + " bytes, more than a store ever holds");
  } else {
    // The size may change under us: never read past the limit.
    char buffer[16384];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        result = std::unexpected(std::string(g_strerror(errno)));
        break;
      }
      if (got == 0) {
        result = std::optional<std::string>(std::move(text));
        break;
      }
      text.append(buffer, static_cast<std::size_t>(got));
      if (text.size() > largest_store) {
        result = std::unexpected(std::string("it grew past the size a store ever holds"));
        break;
      }
    }
  }
  close(fd);
  return result;
}

SitePermissionStore read_store(const std::string& path) {
  const auto text = read_store_text(path);
  if (text && !*text) return {};  // none yet
  auto store = !text              ? std::unexpected(text.error())
               : (*text)->empty() ? std::expected<SitePermissionStore, std::string>{}
                                  : SitePermissionStore::parse(**text);
  if (store) return *store;
  if (auto aside = set_aside_damaged_file(path, "permission store"))
    write_diagnostic("corvander: the permission store was damaged (" + store.error() + "); it was set aside as " +
                     *aside);
  else
    write_diagnostic("corvander: " + aside.error());
  return {};
}

}  // namespace

SitePermissionPrompts::SitePermissionPrompts(std::string store_path, std::string language, const KeysDown& keyboard)
    : store_path_(std::move(store_path)),
      language_(std::move(language)),
      store_(read_store(store_path_)),
      keyboard_(keyboard) {}

SitePermissionPrompts::~SitePermissionPrompts() {
  if (context_) g_signal_handlers_disconnect_by_data(context_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  drop_all();
}

void SitePermissionPrompts::attach(WebKitWebContext* context, WebKitWebView* view) {
  context_ = context;
  view_ = view;
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_notifications), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_request), this);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query), this);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
    auto* prompts = static_cast<SitePermissionPrompts*>(self);
    prompts->view_ = nullptr;
    prompts->drop_all();
  }), this);
  // A request belongs to the document that made it: once another document
  // is in the view, its prompt goes and nothing is kept.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<SitePermissionPrompts*>(self)->drop_all();
  }), this);
}

void SitePermissionPrompts::on_initialize_notifications(WebKitWebContext*, gpointer self) {
  static_cast<SitePermissionPrompts*>(self)->give_notification_answers();
}

void SitePermissionPrompts::give_notification_answers() {
  if (!context_) return;
  GList* allowed = nullptr;
  GList* blocked = nullptr;
  for (const auto& [site, answer] : store_.answers_for(SiteCapability::notifications)) {
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(site.c_str());
    if (answer == SiteAnswer::allow)
      allowed = g_list_prepend(allowed, origin);
    else
      blocked = g_list_prepend(blocked, origin);
  }
  webkit_web_context_initialize_notification_permissions(context_, allowed, blocked);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(blocked, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

gboolean SitePermissionPrompts::on_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<SitePermissionPrompts*>(data);
  const auto capability = capability_of(request);
  // Pointer lock, device information, media keys, website data and screen
  // capture keep the engine's own answer.
  if (!capability) return FALSE;
  // WebKitGTK does not name the frame that asks: the site is the page's.
  const char* uri = webkit_web_view_get_uri(view);
  const auto site = site_of(uri ? uri : "");
  if (!site) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  if (const auto kept = self->store_.answer(*site, *capability)) {
    answer(G_OBJECT(request), *kept);
    return TRUE;
  }
  GObjectPtr<GObject> held(G_OBJECT(g_object_ref(request)));
  self->ask(*site, *capability, [held](SiteAnswer choice) { answer(held.get(), choice); });
  return TRUE;
}

gboolean SitePermissionPrompts::on_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
  auto* self = static_cast<SitePermissionPrompts*>(data);
  const auto capability = capability_named(webkit_permission_state_query_get_name(query));
  if (!capability) return FALSE;
  gchar* origin = webkit_security_origin_to_string(webkit_permission_state_query_get_security_origin(query));
  const auto site = site_of(origin ? origin : "");
  g_free(origin);
  const auto kept = site ? self->store_.answer(*site, *capability) : std::optional<SiteAnswer>(SiteAnswer::block);
  webkit_permission_state_query_finish(query, !kept                         ? WEBKIT_PERMISSION_STATE_PROMPT
                                              : *kept == SiteAnswer::allow ? WEBKIT_PERMISSION_STATE_GRANTED
                                                                           : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

std::optional<SiteAnswer> SitePermissionPrompts::kept(const std::string& site, SiteCapability capability) const {
  return store_.answer(site, capability);
}

void SitePermissionPrompts::ask(std::string site, SiteCapability capability, std::function<void(SiteAnswer)> done) {
  pending_.push_back({std::move(done), std::move(site), capability});
  show_next();
}

void SitePermissionPrompts::show_next() {
  if (prompt_ || pending_.empty() || !view_) return;
  const Pending& next = pending_.front();
  const SitePrompt texts = site_prompt(language_, next.site, next.capability);
  GtkWindow* parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view_)));
  prompt_ = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                   GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", texts.message.c_str());
  gtk_window_set_title(GTK_WINDOW(prompt_), texts.title.c_str());
  atk_object_set_name(gtk_widget_get_accessible(prompt_), texts.title.c_str());
  // Block first and the default: Enter by reflex gives nothing away.
  add_button_with_access_key(GTK_DIALOG(prompt_), texts.block, answer_block);
  add_button_with_access_key(GTK_DIALOG(prompt_), texts.allow, answer_allow);
  gtk_dialog_set_default_response(GTK_DIALOG(prompt_), answer_block);
  g_signal_connect(prompt_, "response", G_CALLBACK(on_response), this);
  g_signal_connect(prompt_, "key-press-event", G_CALLBACK(on_prompt_key), this);
  g_signal_connect(prompt_, "key-release-event", G_CALLBACK(on_prompt_key), this);
  // The window manager's close is the dialog's own delete-event, which
  // would destroy it even while its answer is ignored: we take it instead.
  g_signal_connect(prompt_, "delete-event", G_CALLBACK(on_prompt_delete), this);
  // Whatever else ends the prompt (its parent going), it is ours no more.
  g_signal_connect(prompt_, "destroy", G_CALLBACK(+[](GtkWidget* dialog, gpointer self) {
    auto* prompts = static_cast<SitePermissionPrompts*>(self);
    if (prompts->prompt_ != dialog) return;
    prompts->prompt_ = nullptr;
    if (prompts->guard_) g_source_remove(std::exchange(prompts->guard_, 0));
  }), this);
  // Every press on the prompt, seen before its buttons see it (even greyed).
  GtkGesture* presses = gtk_gesture_multi_press_new(prompt_);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(presses), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(presses), GTK_PHASE_CAPTURE);
  g_signal_connect(presses, "pressed", G_CALLBACK(+[](GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer self) {
    auto* prompts = static_cast<SitePermissionPrompts*>(self);
    if (prompts->guard_) prompts->last_press_us_ = g_get_monotonic_time();
  }), this);
  g_object_set_data_full(G_OBJECT(prompt_), "corvander-presses", presses, g_object_unref);
  // Clicks wait for the buttons, which wait out the first moment.
  set_answers_sensitive(false);
  keys_.shown(keyboard_);
  shown_us_ = last_press_us_ = g_get_monotonic_time();
  guard_ = g_timeout_add(input_guard_ms, on_guard_tick, this);
  gtk_widget_show(prompt_);
}

gboolean SitePermissionPrompts::on_guard_tick(gpointer data) {
  auto* self = static_cast<SitePermissionPrompts*>(data);
  self->guard_ = 0;
  // A burst of clicks begun in the first moment (a double or triple click
  // the page asked on) still lands on the prompt: it answers nothing until
  // the pointer has rested for the double-click time.
  gint double_click_ms = 400;
  g_object_get(gtk_widget_get_settings(self->prompt_), "gtk-double-click-time", &double_click_ms, nullptr);
  const gint64 now = g_get_monotonic_time();
  const gint64 quiet_at = std::max(self->shown_us_ + gint64{input_guard_ms} * 1000,
                                   self->last_press_us_ + gint64{double_click_ms} * 1000);
  if (now < quiet_at) {
    self->guard_ = g_timeout_add(static_cast<guint>((quiet_at - now + 999) / 1000), on_guard_tick, self);
    return G_SOURCE_REMOVE;
  }
  self->set_answers_sensitive(true);
  // The default answer gets the keyboard, and a screen reader lands on it.
  if (GtkWidget* block = gtk_dialog_get_widget_for_response(GTK_DIALOG(self->prompt_), answer_block))
    gtk_widget_grab_focus(block);
  return G_SOURCE_REMOVE;
}

gboolean SitePermissionPrompts::on_prompt_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // In the first moment the close is input like any other and changes
  // nothing; after it, the dialog answers it as Escape (blocked this time).
  return static_cast<SitePermissionPrompts*>(data)->guard_ != 0;
}

void SitePermissionPrompts::set_answers_sensitive(bool sensitive) {
  if (!prompt_) return;
  for (gint response : {answer_block, answer_allow})
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(prompt_), response))
      gtk_widget_set_sensitive(button, sensitive);
}

gboolean SitePermissionPrompts::on_prompt_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<SitePermissionPrompts*>(data);
  if (event->type == GDK_KEY_RELEASE) {
    self->keys_.released(event->hardware_keycode);
    return FALSE;
  }
  // A key down since before the prompt, or pressed in its first moment,
  // answers nothing, repeats and all, until it is let go.
  return self->keys_.answers(event->hardware_keycode, self->guard_ != 0) ? FALSE : TRUE;
}

void SitePermissionPrompts::on_response(GtkDialog*, gint response, gpointer data) {
  auto* self = static_cast<SitePermissionPrompts*>(data);
  // Nothing answers in the first moment (the buttons are greyed, keys and
  // the window manager's close are taken before they reach the dialog).
  if (self->guard_) return;
  self->close_prompt();
  if (self->pending_.empty()) return;
  const std::string site = self->pending_.front().site;
  const SiteCapability capability = self->pending_.front().capability;
  if (response == answer_allow || response == answer_block) {
    const SiteAnswer choice = response == answer_allow ? SiteAnswer::allow : SiteAnswer::block;
    self->store_.remember(site, capability, choice);
    self->save();
    if (capability == SiteCapability::notifications) self->give_notification_answers();
    self->settle(site, capability, choice);
  } else {
    // Escape or the close box: blocked this time, and asked again next time.
    self->settle(site, capability, SiteAnswer::block);
  }
  self->show_next();
}

void SitePermissionPrompts::settle(const std::string& site, SiteCapability capability, SiteAnswer choice) {
  // The request answered, and every waiting one that the kept answers now decide.
  // Answering may start more requests (a download that goes ahead): those
  // wait for the next round.
  std::deque<Pending> asked = std::exchange(pending_, {});
  std::vector<std::pair<std::function<void(SiteAnswer)>, SiteAnswer>> decided;
  for (auto& pending : asked) {
    std::optional<SiteAnswer> kept = store_.answer(pending.site, pending.capability);
    if (pending.site == site && pending.capability == capability) kept = choice;
    if (kept)
      decided.emplace_back(std::move(pending.done), *kept);
    else
      pending_.push_back(std::move(pending));
  }
  for (auto& [done, answer] : decided) done(answer);
}

void SitePermissionPrompts::close_prompt() {
  if (guard_) g_source_remove(std::exchange(guard_, 0));
  if (prompt_) gtk_widget_destroy(std::exchange(prompt_, nullptr));
}

void SitePermissionPrompts::drop_all() {
  close_prompt();
  // Dropping a request unanswered denies it.
  for (auto& pending : std::exchange(pending_, {})) pending.done(SiteAnswer::block);
}

void SitePermissionPrompts::save() {
  const std::string text = store_.serialise();
  GError* error = nullptr;
  if (!g_file_set_contents_full(store_path_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    write_diagnostic(std::string("corvander: cannot keep the permission answers: ") + error->message);
    g_error_free(error);
  }
}

}  // namespace corvander::gtk
