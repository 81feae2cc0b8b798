#include "web_downloads.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <utility>

#include "shell_gtk.h"
#include "site_permission_prompts.h"

namespace corvander::gtk {
namespace {

// A moment: a download that is not done by then shows its progress.
constexpr gint64 progress_after_us = 1'000'000;

// The user's download folder (XDG), made when it is missing; the home's
// "Downloads" where none is set.
std::string download_folder() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = configured && std::string_view(configured) != g_get_home_dir()
                           ? configured
                           : std::string(g_get_home_dir()) + "/Downloads";
  g_mkdir_with_parents(folder.c_str(), 0755);
  return folder;
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

// A name from the address, for a download that failed before the server named it.
std::string name_from_address(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string_view address = uri ? uri : "";
  address = address.substr(0, address.find_first_of("?#"));
  return download_file_name(address);
}

void open_uri(GtkWidget* near, const std::string& uri) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(near);
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, uri.c_str(),
                              gtk_get_current_event_time(), &error)) {
    write_diagnostic("corvander: cannot open " + uri + ": " + error->message);
    g_error_free(error);
  }
}

// The file manager's own "show this item" (freedesktop FileManager1); the
// folder itself where no file manager answers it.
struct FolderFallback {
  GtkWidget* near;  // weak
  std::string folder_uri;
};

void settle_folder_fallback(FolderFallback* fallback, bool shown) {
  if (fallback->near) {
    if (!shown) open_uri(fallback->near, fallback->folder_uri);
    g_object_remove_weak_pointer(G_OBJECT(fallback->near), reinterpret_cast<gpointer*>(&fallback->near));
  }
  delete fallback;
}

void show_item_in_folder(GtkWidget* near, const std::string& path) {
  gchar* folder = g_path_get_dirname(path.c_str());
  auto* fallback = new FolderFallback{near, file_uri(folder)};
  g_free(folder);
  g_object_add_weak_pointer(G_OBJECT(near), reinterpret_cast<gpointer*>(&fallback->near));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return settle_folder_fallback(fallback, false);
  const std::string uri = file_uri(path);
  const char* items[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) g_variant_unref(reply);
        settle_folder_fallback(static_cast<FolderFallback*>(p), reply != nullptr);
      },
      fallback);
  g_object_unref(bus);
}

}  // namespace

WebDownloads::WebDownloads(std::string language)
    : language_(language),
      alive_(std::make_shared<WebDownloads*>(this)),
      notices_(std::move(language), {
          .open = [this](std::uint64_t id) { open_file(id); },
          .show_in_folder = [this](std::uint64_t id) { show_in_folder(id); },
          .close = [this](std::uint64_t id) { close(id); },
          .close_summed_up = [this](const std::vector<std::uint64_t>& ids) { close_summed_up(ids); },
      }) {}

WebDownloads::~WebDownloads() {
  *alive_ = nullptr;
  if (context_) g_signal_handlers_disconnect_by_data(context_, this);
  if (page_) {
    g_signal_handlers_disconnect_by_data(page_, this);
    g_object_remove_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
  }
  for (auto& held : downloads_)
    if (held->download) g_signal_handlers_disconnect_by_data(held->download.get(), held.get());
}

void WebDownloads::attach(WebKitWebContext* context, GtkWidget* page, SitePermissionPrompts& prompts) {
  context_ = context;
  page_ = page;
  prompts_ = &prompts;
  g_object_add_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
  notices_.give_keyboard_back_to(page);
  g_signal_connect(context, "download-started", G_CALLBACK(on_started), this);
  // Only the user's own input to the page lets one more download come
  // unasked: never a navigation or reload the page starts by itself. The
  // signals run before the page sees the event.
  for (const char* input : {"button-press-event", "key-press-event", "touch-event"})
    g_signal_connect(page, input, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
      static_cast<WebDownloads*>(self)->automatic_.user_input();
      return FALSE;
    }), this);
}

WebDownloads::Download* WebDownloads::find(const std::weak_ptr<WebDownloads*>& alive, std::uint64_t id) {
  const auto owner = alive.lock();
  return owner && *owner ? (*owner)->find(id) : nullptr;
}

WebDownloads::Download* WebDownloads::find(std::uint64_t id) {
  for (auto& held : downloads_)
    if (held->id == id) return held.get();
  return nullptr;
}

void WebDownloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<WebDownloads*>(data);
  auto held = std::make_unique<Download>();
  held->owner = self;
  held->id = ++self->last_id_;
  held->download = GObjectPtr<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download)));
  held->started_us = g_get_monotonic_time();
  // Never over another file: a taken name fails rather than replaces.
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), held.get());
  g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(on_progress), held.get());
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), held.get());
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), held.get());
  self->downloads_.push_back(std::move(held));
}

gboolean WebDownloads::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* held = static_cast<Download*>(data);
  WebDownloads* self = held->owner;
  held->file_name = download_file_name(suggested ? suggested : "");
  // A page's second download with no input of the user's in between is
  // the site's to be allowed, as browsers ask about it.
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  const std::optional<std::string> site = site_of(uri ? uri : "");
  const std::optional<SiteAnswer> kept = site ? self->prompts_->kept(*site, SiteCapability::automatic_downloads)
                                             : std::optional<SiteAnswer>(SiteAnswer::block);
  switch (self->automatic_.decide(kept)) {
    case DownloadDecision::proceed:
      self->choose_destination(*held);
      break;
    case DownloadDecision::refuse:
      self->refuse(*held);
      break;
    case DownloadDecision::ask:
      // The download waits, unwritten, for the answer.
      self->prompts_->ask(*site, SiteCapability::automatic_downloads,
                          [alive = std::weak_ptr(self->alive_), id = held->id](SiteAnswer answer) {
                            Download* waiting = find(alive, id);
                            if (!waiting || waiting->state != DownloadState::running || !waiting->path.empty()) return;
                            if (answer == SiteAnswer::allow)
                              waiting->owner->choose_destination(*waiting);
                            else
                              waiting->owner->refuse(*waiting);
                          });
      break;
  }
  return TRUE;
}

void WebDownloads::choose_destination(Download& held) {
  const std::string folder = download_folder();
  const std::string wanted = held.file_name;
  // The first free name, counting the files still coming in.
  for (int n = 0; n < 10000 && held.path.empty(); ++n) {
    const std::string name = numbered_file_name(wanted, n);
    const std::string path = folder + "/" + name;
    GStatBuf info;
    if (g_lstat(path.c_str(), &info) == 0 || reserved_.contains(path)) continue;
    held.file_name = name;
    held.path = path;
  }
  if (held.path.empty()) {
    webkit_download_cancel(held.download.get());  // reported through "failed"
    return;
  }
  reserved_.insert(held.path);
  webkit_download_set_destination(held.download.get(), held.path.c_str());
  held.announced = true;
  tell();
}

void WebDownloads::refuse(Download& held) {
  // Said once it has ended: "failed" and "finished" follow the cancel.
  held.state = DownloadState::blocked;
  webkit_download_cancel(held.download.get());
}

DownloadEntry WebDownloads::entry(const Download& held) const {
  DownloadEntry entry{.id = held.id, .facts = {.state = held.state}, .file_name = held.file_name, .path = held.path,
                      .error = held.error};
  if (held.state == DownloadState::running) {
    WebKitURIResponse* response = webkit_download_get_response(held.download.get());
    const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
    entry.facts.total = static_cast<std::int64_t>(length);
    entry.facts.received = static_cast<std::int64_t>(webkit_download_get_received_data_length(held.download.get()));
    entry.shows_progress = g_get_monotonic_time() - held.started_us >= progress_after_us;
  }
  return entry;
}

void WebDownloads::on_progress(GObject*, GParamSpec*, gpointer data) {
  auto* held = static_cast<Download*>(data);
  if (held->state != DownloadState::running || !held->announced || held->dismissed) return;
  held->owner->notices_.progress(held->owner->entry(*held));
}

void WebDownloads::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* held = static_cast<Download*>(data);
  if (held->state == DownloadState::blocked) return;  // the user's answer, not a failure
  held->state = DownloadState::failed;
  held->error = error ? error->message : "";
  if (held->file_name.empty()) held->file_name = name_from_address(held->download.get());
  held->dismissed = false;  // a failure is always said
}

void WebDownloads::on_finished(WebKitDownload*, gpointer data) {
  auto* held = static_cast<Download*>(data);
  WebDownloads* self = held->owner;
  if (held->state == DownloadState::running) held->state = DownloadState::done;
  held->announced = true;
  self->reserved_.erase(held->path);
  self->let_go_of_the_oldest();
  self->tell();
}

void WebDownloads::let_go_of_the_oldest() {
  std::vector<DownloadState> states;
  states.reserve(downloads_.size());
  for (const auto& held : downloads_) states.push_back(held->state);
  std::vector<Download*> past;
  for (std::size_t i : notices_past_keeping(states)) past.push_back(downloads_[i].get());
  for (Download* held : past) {
    // Saved files make room silently; failures and refusals stay told.
    if (!held->dismissed) {
      if (held->state == DownloadState::blocked) ++counted_.blocked;
      if (held->state == DownloadState::failed || held->state == DownloadState::unopened) ++counted_.failed;
    }
    forget(*held);
  }
}

void WebDownloads::open_file(std::uint64_t id) {
  Download* held = find(id);
  if (!held) return;
  const std::string uri = file_uri(held->path);
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  gdk_app_launch_context_set_timestamp(launch, gtk_get_current_event_time());
  // The launch's own outcome, which comes later: a handler that cannot run
  // (none for the type, a terminal that is not there) is only known then.
  struct Pending {
    std::weak_ptr<WebDownloads*> owner;
    std::uint64_t id;
  };
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
        const std::string why = error ? error->message : "";
        if (error) g_error_free(error);
        if (Download* opened = find(pending->owner, pending->id)) opened->owner->open_failed(*opened, why);
      },
      new Pending{alive_, id});
  g_object_unref(launch);
}

void WebDownloads::open_failed(Download& opened, const std::string& why) {
  opened.state = DownloadState::unopened;
  opened.error = why;
  opened.dismissed = false;
  // This may forget `opened` itself (when newer failures fill the column):
  // nothing of it is read after.
  let_go_of_the_oldest();
  tell();
}

void WebDownloads::show_in_folder(std::uint64_t id) {
  if (Download* held = find(id); held && page_) show_item_in_folder(page_, held->path);
}

void WebDownloads::close(std::uint64_t id) {
  if (Download* held = find(id)) close_notice(*held);
  tell();
}

void WebDownloads::close_summed_up(const std::vector<std::uint64_t>& ids) {
  // What the line stands for, and the failures and refusals it counts.
  for (std::uint64_t id : ids)
    if (Download* held = find(id)) close_notice(*held);
  counted_ = {};
  tell();
}

void WebDownloads::close_notice(Download& held) {
  // A finished download goes; one still coming in only goes out of sight,
  // and comes back to say so if it fails.
  if (held.state == DownloadState::running)
    held.dismissed = true;
  else
    forget(held);
}

void WebDownloads::forget(Download& held) {
  if (held.download) g_signal_handlers_disconnect_by_data(held.download.get(), &held);
  std::erase_if(downloads_, [&](const auto& kept) { return kept.get() == &held; });
}

void WebDownloads::tell() {
  std::vector<DownloadEntry> waiting;
  for (const auto& held : downloads_)
    if (held->announced && !held->dismissed) waiting.push_back(entry(*held));
  notices_.show(std::move(waiting), counted_);
}

}  // namespace corvander::gtk
