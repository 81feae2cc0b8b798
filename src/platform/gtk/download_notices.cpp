#include "download_notices.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <utility>

#include "downloads.h"
#include "gobject_ptr.h"
#include "shell_gtk.h"

namespace corvander::gtk {
namespace {

// A moment: a download that is not done by then shows its progress.
constexpr gint64 progress_after_us = 1'000'000;
// Finished notices kept on screen at most; older ones make room.
constexpr std::size_t finished_notices_kept = 3;

// The start page's colours: a dark card with a gold edge and gold buttons.
constexpr const char* notice_style =
    ".corvander-notice{background-color:#161a26;color:#f4f5fa;border:1px solid #ffc759;border-radius:6px;"
    "padding:10px 12px;}"
    ".corvander-notice label{color:#f4f5fa;}"
    ".corvander-notice button{background-image:none;background-color:#ffc759;color:#1c1204;border:1px solid "
    "transparent;border-radius:999px;padding:4px 12px;box-shadow:none;text-shadow:none;}"
    ".corvander-notice button label{color:#1c1204;}"
    ".corvander-notice button.close{background-color:transparent;padding:4px 8px;}"
    ".corvander-notice button.close label{color:#f4f5fa;}"
    ".corvander-notice button:focus{outline:2px solid #f4f5fa;outline-offset:2px;}"
    ".corvander-notice progressbar progress{background-color:#ffc759;border-color:#ffc759;}"
    ".corvander-notice progressbar trough{background-color:#2a3042;border-color:#2a3042;}";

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

void show_in_folder(GtkWidget* near, const std::string& path) {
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

struct DownloadNotices::Notice {
  DownloadNotices* owner = nullptr;
  GObjectPtr<WebKitDownload> download;
  std::string file_name;
  std::string path;  // once decided
  DownloadState state = DownloadState::running;
  std::string error;
  gint64 started_us = 0;
  int shown_percent = -2;
  bool dismissed = false;
  GtkWidget* row = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* show = nullptr;
  GtkWidget* close = nullptr;
};

DownloadNotices::DownloadNotices(std::string language) : language_(std::move(language)) {
  column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_no_show_all(column_, TRUE);
  g_object_add_weak_pointer(G_OBJECT(column_), reinterpret_cast<gpointer*>(&column_));
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), notice_style, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

DownloadNotices::~DownloadNotices() {
  if (context_) g_signal_handlers_disconnect_by_data(context_, this);
  for (auto& notice : notices_) g_signal_handlers_disconnect_by_data(notice->download.get(), notice.get());
  if (page_) g_object_remove_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
  if (column_) g_object_remove_weak_pointer(G_OBJECT(column_), reinterpret_cast<gpointer*>(&column_));
}

void DownloadNotices::lie_over(GtkOverlay* layers) {
  gtk_overlay_add_overlay(layers, column_);
  g_signal_connect(layers, "get-child-position", G_CALLBACK(place), this);
}

gboolean DownloadNotices::place(GtkOverlay* layers, GtkWidget* child, GdkRectangle* where, gpointer data) {
  auto* self = static_cast<DownloadNotices*>(data);
  if (child != self->column_) return FALSE;
  // The page's full width less a margin, and as tall as the notices are at
  // that width: the overlay's own placement would size wrapped text by its
  // narrowest width and cover the page with an empty box.
  constexpr int margin = 12;
  const int width = std::max(1, gtk_widget_get_allocated_width(GTK_WIDGET(layers)) - 2 * margin);
  int height = 0;
  gtk_widget_get_preferred_height_for_width(child, width, &height, nullptr);
  *where = {margin, std::max(0, gtk_widget_get_allocated_height(GTK_WIDGET(layers)) - height - margin), width, height};
  return TRUE;
}

void DownloadNotices::attach(WebKitWebContext* context, GtkWidget* page) {
  context_ = context;
  page_ = page;
  g_object_add_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
  g_signal_connect(context, "download-started", G_CALLBACK(on_started), this);
}

void DownloadNotices::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<DownloadNotices*>(data);
  auto notice = std::make_unique<Notice>();
  notice->owner = self;
  notice->download = GObjectPtr<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download)));
  notice->started_us = g_get_monotonic_time();
  // Never over another file: a taken name fails rather than replaces.
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), notice.get());
  g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(on_progress), notice.get());
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), notice.get());
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), notice.get());
  self->notices_.push_back(std::move(notice));
}

gboolean DownloadNotices::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* notice = static_cast<Notice*>(data);
  DownloadNotices* self = notice->owner;
  const std::string folder = download_folder();
  const std::string wanted = download_file_name(suggested ? suggested : "");
  // The first free name, counting the files still coming in.
  for (int n = 0; n < 10000 && notice->path.empty(); ++n) {
    const std::string name = numbered_file_name(wanted, n);
    const std::string path = folder + "/" + name;
    GStatBuf info;
    if (g_lstat(path.c_str(), &info) == 0 || self->reserved_.contains(path)) continue;
    notice->file_name = name;
    notice->path = path;
  }
  if (notice->path.empty()) {
    notice->file_name = wanted;
    webkit_download_cancel(download);  // reported through "failed"
    return TRUE;
  }
  self->reserved_.insert(notice->path);
  webkit_download_set_destination(download, notice->path.c_str());
  self->update(*notice);
  return TRUE;
}

void DownloadNotices::on_progress(GObject*, GParamSpec*, gpointer data) {
  auto* notice = static_cast<Notice*>(data);
  if (notice->state == DownloadState::running && notice->row) notice->owner->update(*notice);
}

void DownloadNotices::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* notice = static_cast<Notice*>(data);
  notice->state = DownloadState::failed;
  notice->error = error ? error->message : "";
  if (notice->file_name.empty()) notice->file_name = name_from_address(notice->download.get());
  notice->dismissed = false;  // a failure is always said
}

void DownloadNotices::on_finished(WebKitDownload*, gpointer data) {
  auto* notice = static_cast<Notice*>(data);
  DownloadNotices* self = notice->owner;
  if (notice->state != DownloadState::failed) notice->state = DownloadState::done;
  self->reserved_.erase(notice->path);
  self->update(*notice);
  // Room for what comes next: the oldest finished notices go.
  std::size_t finished = 0;
  for (auto it = self->notices_.rbegin(); it != self->notices_.rend(); ++it)
    if ((*it)->state != DownloadState::running && ++finished > finished_notices_kept) {
      self->close(**it);
      break;
    }
}

void DownloadNotices::update(Notice& notice) {
  if (!column_) return;
  if (!notice.row) {
    notice.row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_style_context_add_class(gtk_widget_get_style_context(notice.row), "corvander-notice");
    GtkWidget* text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_hexpand(text, TRUE);
    gtk_widget_set_valign(text, GTK_ALIGN_CENTER);
    notice.label = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(notice.label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(notice.label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(notice.label), 0);
    gtk_box_pack_start(GTK_BOX(text), notice.label, FALSE, FALSE, 0);
    notice.progress = gtk_progress_bar_new();
    gtk_widget_set_no_show_all(notice.progress, TRUE);
    gtk_box_pack_start(GTK_BOX(text), notice.progress, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(notice.row), text, TRUE, TRUE, 0);
    const DownloadNotice words = download_notice(language_, notice.state, notice.file_name, "");
    notice.open = gtk_button_new_with_label(std::string(words.open).c_str());
    notice.show = gtk_button_new_with_label(std::string(words.show_in_folder).c_str());
    notice.close = gtk_button_new_with_label("×");
    gtk_style_context_add_class(gtk_widget_get_style_context(notice.close), "close");
    atk_object_set_name(gtk_widget_get_accessible(notice.close), std::string(words.close).c_str());
    gtk_widget_set_tooltip_text(notice.close, std::string(words.close).c_str());
    for (GtkWidget* button : {notice.open, notice.show, notice.close}) {
      gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
      gtk_box_pack_start(GTK_BOX(notice.row), button, FALSE, FALSE, 0);
    }
    gtk_widget_set_no_show_all(notice.open, TRUE);
    gtk_widget_set_no_show_all(notice.show, TRUE);
    g_signal_connect(notice.open, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer n) {
      open_uri(GTK_WIDGET(b), file_uri(static_cast<Notice*>(n)->path));
    }), &notice);
    g_signal_connect(notice.show, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer n) {
      show_in_folder(GTK_WIDGET(b), static_cast<Notice*>(n)->path);
    }), &notice);
    g_signal_connect(notice.close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer n) {
      auto* closed = static_cast<Notice*>(n);
      DownloadNotices* owner = closed->owner;
      owner->close(*closed);
      owner->give_page_focus();
    }), &notice);
    g_signal_connect(notice.row, "key-press-event", G_CALLBACK(on_notice_key), &notice);
    // Announced as a notification, named by what it says.
    atk_object_set_role(gtk_widget_get_accessible(notice.row), ATK_ROLE_NOTIFICATION);
    gtk_box_pack_start(GTK_BOX(column_), notice.row, FALSE, FALSE, 0);
    gtk_widget_show_all(notice.row);
  }

  int percent = -1;
  const bool long_running = g_get_monotonic_time() - notice.started_us >= progress_after_us;
  if (notice.state == DownloadState::running && long_running) {
    WebKitURIResponse* response = webkit_download_get_response(notice.download.get());
    if (response && webkit_uri_response_get_content_length(response) > 0)
      percent = static_cast<int>(webkit_download_get_estimated_progress(notice.download.get()) * 100);
    if (percent >= 0) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(notice.progress), percent / 100.0);
    } else {
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(notice.progress));
    }
    gtk_widget_show(notice.progress);
  } else {
    gtk_widget_hide(notice.progress);
  }
  if (notice.state == DownloadState::running && percent == notice.shown_percent && notice.shown_percent != -2)
    return;  // nothing new to say
  notice.shown_percent = percent;

  gchar* folder = notice.path.empty() ? g_strdup("") : g_path_get_dirname(notice.path.c_str());
  gchar* folder_name = g_path_get_basename(folder);
  const DownloadNotice words =
      download_notice(language_, notice.state, notice.file_name, folder_name, percent, notice.error);
  g_free(folder_name);
  g_free(folder);
  gtk_label_set_text(GTK_LABEL(notice.label), words.message.c_str());
  atk_object_set_name(gtk_widget_get_accessible(notice.row), words.message.c_str());
  gtk_widget_set_visible(notice.open, notice.state == DownloadState::done);
  gtk_widget_set_visible(notice.show, notice.state == DownloadState::done);
  gtk_widget_set_visible(notice.row, !notice.dismissed);
  refresh_visibility();
}

gboolean DownloadNotices::on_notice_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* notice = static_cast<Notice*>(data);
  DownloadNotices* self = notice->owner;
  if (event->keyval == GDK_KEY_Escape) {
    self->close(*notice);
    self->give_page_focus();
    return TRUE;
  }
  if (event->keyval == GDK_KEY_F6) {
    self->give_page_focus();
    return TRUE;
  }
  return FALSE;
}

void DownloadNotices::close(Notice& notice) {
  if (notice.state == DownloadState::running) {
    // Still coming in: only the notice goes, and it comes back if the download fails.
    notice.dismissed = true;
    if (notice.row) gtk_widget_hide(notice.row);
    refresh_visibility();
    return;
  }
  g_signal_handlers_disconnect_by_data(notice.download.get(), &notice);
  if (notice.row && column_) gtk_widget_destroy(notice.row);
  std::erase_if(notices_, [&](const auto& held) { return held.get() == &notice; });
  refresh_visibility();
}

void DownloadNotices::set_full_screen(bool full_screen) {
  full_screen_ = full_screen;
  refresh_visibility();
}

void DownloadNotices::refresh_visibility() {
  if (!column_) return;
  const bool any = std::any_of(notices_.begin(), notices_.end(),
                               [](const auto& n) { return n->row && !n->dismissed; });
  gtk_widget_set_visible(column_, any && !full_screen_);
}

bool DownloadNotices::take_focus() {
  if (!column_ || !gtk_widget_get_visible(column_)) return false;
  for (auto it = notices_.rbegin(); it != notices_.rend(); ++it) {
    Notice& notice = **it;
    if (!notice.row || notice.dismissed) continue;
    gtk_widget_grab_focus(gtk_widget_get_visible(notice.open) ? notice.open : notice.close);
    return true;
  }
  return false;
}

void DownloadNotices::give_page_focus() {
  if (page_) gtk_widget_grab_focus(page_);
}

}  // namespace corvander::gtk
