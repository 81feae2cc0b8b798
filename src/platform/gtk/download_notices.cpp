#include "download_notices.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <utility>

#include "downloads.h"
#include "gobject_ptr.h"
#include "site_permission_prompts.h"
#include "site_permissions.h"
#include "shell_gtk.h"

namespace corvander::gtk {
namespace {

// A moment: a download that is not done by then shows its progress.
constexpr gint64 progress_after_us = 1'000'000;
// Finished downloads kept for the notices at most; older ones make room.
// Failures are not counted: they wait for the user.
constexpr std::size_t finished_notices_kept = 3;
// Notices on screen at most, and never more than this share of the page's
// height: the rest are summed up in one line.
constexpr std::size_t notices_shown_at_most = 3;
constexpr int page_share_divisor = 3;
constexpr int column_spacing = 8;
// The column's distance from the page's edges.
constexpr int column_margin = 12;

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
    ".corvander-notice progressbar trough{background-color:#2a3042;border-color:#2a3042;}"
    ".corvander-notice.summary{padding:6px 12px;}";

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

// Whether a widget, or something inside it, has the keyboard focus.
bool holds_focus(GtkWidget* widget) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  GtkWidget* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
  return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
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
  std::uint64_t id = 0;
  GObjectPtr<WebKitDownload> download;
  std::string file_name;
  std::string path;  // once decided
  DownloadState state = DownloadState::running;
  std::string error;
  gint64 started_us = 0;
  int shown_percent = -2;
  bool announced = false;  // has something to say: a destination, or an end
  bool dismissed = false;
  GtkWidget* row = nullptr;  // only while it is one of the few shown
  GtkWidget* label = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* show = nullptr;
  GtkWidget* close = nullptr;

  DownloadFacts facts() const {
    DownloadFacts facts{.state = state};
    if (state == DownloadState::running) {
      WebKitURIResponse* response = webkit_download_get_response(download.get());
      const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
      facts.total = static_cast<std::int64_t>(length);
      facts.received = static_cast<std::int64_t>(webkit_download_get_received_data_length(download.get()));
    }
    return facts;
  }
};

DownloadNotices::DownloadNotices(std::string language)
    : language_(std::move(language)), alive_(std::make_shared<DownloadNotices*>(this)) {
  column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, column_spacing);
  gtk_widget_set_no_show_all(column_, TRUE);
  g_object_add_weak_pointer(G_OBJECT(column_), reinterpret_cast<gpointer*>(&column_));
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), notice_style, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // The line that stands for the notices that are not shown, always last.
  summary_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_no_show_all(summary_, TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(summary_), "corvander-notice");
  gtk_style_context_add_class(gtk_widget_get_style_context(summary_), "summary");
  summary_label_ = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(summary_label_), 0);
  gtk_label_set_line_wrap(GTK_LABEL(summary_label_), TRUE);
  gtk_widget_set_hexpand(summary_label_, TRUE);
  gtk_box_pack_start(GTK_BOX(summary_), summary_label_, TRUE, TRUE, 0);
  summary_close_ = gtk_button_new_with_label("×");
  gtk_style_context_add_class(gtk_widget_get_style_context(summary_close_), "close");
  gtk_widget_set_valign(summary_close_, GTK_ALIGN_CENTER);
  const DownloadNotice words = download_notice(language_, DownloadState::done, "", "");
  atk_object_set_name(gtk_widget_get_accessible(summary_close_), std::string(words.close).c_str());
  gtk_widget_set_tooltip_text(summary_close_, std::string(words.close).c_str());
  gtk_box_pack_start(GTK_BOX(summary_), summary_close_, FALSE, FALSE, 0);
  gtk_widget_show(summary_label_);
  gtk_widget_show(summary_close_);
  atk_object_set_role(gtk_widget_get_accessible(summary_), ATK_ROLE_NOTIFICATION);
  g_signal_connect(summary_close_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
    static_cast<DownloadNotices*>(self)->close_summed_up();
  }), this);
  g_signal_connect(summary_, "key-press-event", G_CALLBACK(on_summary_key), this);
  gtk_box_pack_end(GTK_BOX(column_), summary_, FALSE, FALSE, 0);
}

DownloadNotices::~DownloadNotices() {
  *alive_ = nullptr;
  if (context_) g_signal_handlers_disconnect_by_data(context_, this);
  if (page_) g_signal_handlers_disconnect_by_data(page_, this);
  if (layers_) g_signal_handlers_disconnect_by_data(layers_, this);
  for (auto& notice : notices_) g_signal_handlers_disconnect_by_data(notice->download.get(), notice.get());
  if (page_) g_object_remove_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
  if (column_) g_object_remove_weak_pointer(G_OBJECT(column_), reinterpret_cast<gpointer*>(&column_));
}

void DownloadNotices::lie_over(GtkOverlay* layers) {
  layers_ = GTK_WIDGET(layers);
  gtk_overlay_add_overlay(layers, column_);
  g_signal_connect(layers, "get-child-position", G_CALLBACK(place), this);
  // The share of the page that notices may take follows the page's size.
  g_signal_connect(layers, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* area, gpointer self) {
    auto* notices = static_cast<DownloadNotices*>(self);
    if (area->height != notices->page_height_) {
      notices->page_height_ = area->height;
      g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer alive) -> gboolean {
        if (DownloadNotices* owner = *static_cast<std::shared_ptr<DownloadNotices*>*>(alive)->get()) owner->relayout();
        return G_SOURCE_REMOVE;
      }, new std::shared_ptr<DownloadNotices*>(notices->alive_), +[](gpointer alive) {
        delete static_cast<std::shared_ptr<DownloadNotices*>*>(alive);
      });
    }
  }), this);
}

gboolean DownloadNotices::place(GtkOverlay* layers, GtkWidget* child, GdkRectangle* where, gpointer data) {
  auto* self = static_cast<DownloadNotices*>(data);
  if (child != self->column_) return FALSE;
  // The page's full width less a margin, and as tall as the notices are at
  // that width: the overlay's own placement would size wrapped text by its
  // narrowest width and cover the page with an empty box.
  const int width = self->column_width();
  int height = 0;
  gtk_widget_get_preferred_height_for_width(child, width, &height, nullptr);
  *where = {column_margin,
            std::max(0, gtk_widget_get_allocated_height(GTK_WIDGET(layers)) - height - column_margin), width, height};
  return TRUE;
}

int DownloadNotices::column_width() const {
  return std::max(1, (layers_ ? gtk_widget_get_allocated_width(layers_) : 0) - 2 * column_margin);
}

DownloadNotices::Notice* DownloadNotices::find(const std::weak_ptr<DownloadNotices*>& alive, std::uint64_t id) {
  const auto owner = alive.lock();
  if (!owner || !*owner) return nullptr;
  for (auto& held : (*owner)->notices_)
    if (held->id == id) return held.get();
  return nullptr;
}

void DownloadNotices::attach(WebKitWebContext* context, GtkWidget* page, SitePermissionPrompts& prompts) {
  context_ = context;
  page_ = page;
  prompts_ = &prompts;
  g_object_add_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
  g_signal_connect(context, "download-started", G_CALLBACK(on_started), this);
  // The user's own input to the page, and each new page, let one download
  // come unasked. The signals run before the page sees the event.
  for (const char* input : {"button-press-event", "key-press-event", "touch-event"})
    g_signal_connect(page, input, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
      static_cast<DownloadNotices*>(self)->automatic_.user_input();
      return FALSE;
    }), this);
  g_signal_connect(page, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<DownloadNotices*>(self)->automatic_.page_committed();
  }), this);
}

void DownloadNotices::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<DownloadNotices*>(data);
  auto notice = std::make_unique<Notice>();
  notice->owner = self;
  notice->id = ++self->last_id_;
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
  notice->file_name = download_file_name(suggested ? suggested : "");
  // A page's second download with no input of the user's in between is
  // the site's to be allowed, as browsers ask about it.
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  const std::optional<std::string> site = site_of(uri ? uri : "");
  const std::optional<SiteAnswer> kept = site ? self->prompts_->kept(*site, SiteCapability::automatic_downloads)
                                             : std::optional<SiteAnswer>(SiteAnswer::block);
  switch (self->automatic_.decide(kept)) {
    case DownloadDecision::proceed:
      self->choose_destination(*notice);
      break;
    case DownloadDecision::refuse:
      self->refuse(*notice);
      break;
    case DownloadDecision::ask:
      // The download waits, unwritten, for the answer.
      self->prompts_->ask(*site, SiteCapability::automatic_downloads,
                          [alive = std::weak_ptr(self->alive_), id = notice->id](SiteAnswer answer) {
                            Notice* held = find(alive, id);
                            if (!held || held->state != DownloadState::running || !held->path.empty()) return;
                            if (answer == SiteAnswer::allow)
                              held->owner->choose_destination(*held);
                            else
                              held->owner->refuse(*held);
                          });
      break;
  }
  return TRUE;
}

void DownloadNotices::choose_destination(Notice& notice) {
  const std::string folder = download_folder();
  const std::string wanted = notice.file_name;
  // The first free name, counting the files still coming in.
  for (int n = 0; n < 10000 && notice.path.empty(); ++n) {
    const std::string name = numbered_file_name(wanted, n);
    const std::string path = folder + "/" + name;
    GStatBuf info;
    if (g_lstat(path.c_str(), &info) == 0 || reserved_.contains(path)) continue;
    notice.file_name = name;
    notice.path = path;
  }
  if (notice.path.empty()) {
    webkit_download_cancel(notice.download.get());  // reported through "failed"
    return;
  }
  reserved_.insert(notice.path);
  webkit_download_set_destination(notice.download.get(), notice.path.c_str());
  notice.announced = true;
  relayout();
}

void DownloadNotices::refuse(Notice& notice) {
  // Said once it has ended: "failed" and "finished" follow the cancel.
  notice.state = DownloadState::blocked;
  webkit_download_cancel(notice.download.get());
}

void DownloadNotices::on_progress(GObject*, GParamSpec*, gpointer data) {
  auto* notice = static_cast<Notice*>(data);
  if (notice->state != DownloadState::running || !notice->announced) return;
  if (notice->row)
    notice->owner->fill(*notice);
  else
    notice->owner->fill_summary();
}

void DownloadNotices::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* notice = static_cast<Notice*>(data);
  if (notice->state == DownloadState::blocked) return;  // the user's answer, not a failure
  notice->state = DownloadState::failed;
  notice->error = error ? error->message : "";
  if (notice->file_name.empty()) notice->file_name = name_from_address(notice->download.get());
  notice->dismissed = false;  // a failure is always said
}

void DownloadNotices::on_finished(WebKitDownload*, gpointer data) {
  auto* notice = static_cast<Notice*>(data);
  DownloadNotices* self = notice->owner;
  if (notice->state == DownloadState::running) notice->state = DownloadState::done;
  notice->announced = true;
  self->reserved_.erase(notice->path);
  // Room for what comes next: the oldest saved files' notices go. A
  // failure stays until the user closes it.
  std::size_t saved = 0;
  for (auto it = self->notices_.rbegin(); it != self->notices_.rend(); ++it)
    if ((*it)->state == DownloadState::done && ++saved > finished_notices_kept) {
      self->forget(**it);
      break;
    }
  self->relayout();
}

void DownloadNotices::open_file(Notice& notice) {
  const std::string uri = file_uri(notice.path);
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gtk_widget_get_display(notice.row));
  gdk_app_launch_context_set_timestamp(launch, gtk_get_current_event_time());
  // The launch's own outcome, which comes later: a handler that cannot run
  // (none for the type, a terminal that is not there) is only known then.
  struct Pending {
    std::weak_ptr<DownloadNotices*> owner;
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
        if (Notice* held = find(pending->owner, pending->id)) {
          held->state = DownloadState::unopened;
          held->error = why;
          held->dismissed = false;
          held->owner->relayout();
        }
      },
      new Pending{alive_, notice.id});
  g_object_unref(launch);
}

void DownloadNotices::make_row(Notice& notice) {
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
  g_signal_connect(notice.open, "clicked", G_CALLBACK(+[](GtkButton*, gpointer n) {
    auto* opened = static_cast<Notice*>(n);
    opened->owner->open_file(*opened);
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
  notice.shown_percent = -2;
  fill(notice);
}

void DownloadNotices::drop_row(Notice& notice) {
  if (!notice.row) return;
  const bool had_focus = holds_focus(notice.row);
  if (column_) gtk_widget_destroy(notice.row);
  notice.row = notice.label = notice.progress = notice.open = notice.show = notice.close = nullptr;
  if (had_focus) give_page_focus();
}

void DownloadNotices::fill(Notice& notice) {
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
  notice.shown_percent = notice.state == DownloadState::running ? percent : -2;

  gchar* folder = notice.path.empty() ? g_strdup("") : g_path_get_dirname(notice.path.c_str());
  gchar* folder_name = g_path_get_basename(folder);
  const DownloadNotice words =
      download_notice(language_, notice.state, notice.file_name, folder_name, percent, notice.error);
  g_free(folder_name);
  g_free(folder);
  gtk_label_set_text(GTK_LABEL(notice.label), words.message.c_str());
  atk_object_set_name(gtk_widget_get_accessible(notice.row), words.message.c_str());
  gtk_widget_set_visible(notice.open, notice.state == DownloadState::done);
  gtk_widget_set_visible(notice.show,
                         notice.state == DownloadState::done || notice.state == DownloadState::unopened);
}

std::vector<DownloadNotices::Notice*> DownloadNotices::waiting_to_be_seen() {
  std::vector<Notice*> candidates;
  for (auto& notice : notices_)
    if (notice->announced && !notice->dismissed) candidates.push_back(notice.get());
  return candidates;
}

void DownloadNotices::relayout() {
  if (!column_) return;
  std::vector<Notice*> candidates = waiting_to_be_seen();
  std::vector<DownloadFacts> facts;
  facts.reserve(candidates.size());
  for (Notice* notice : candidates) facts.push_back(notice->facts());
  const std::vector<std::size_t> order = notices_by_claim(facts);

  // As many as fit in the page's share, the summary's line included; one at least.
  const int width = column_width();
  const int share = page_height_ > 0 ? page_height_ / page_share_divisor : G_MAXINT;
  int summary_height = 0;
  if (order.size() > 1) {
    gtk_label_set_text(GTK_LABEL(summary_label_), download_summary(language_, {}).c_str());
    gtk_widget_show(summary_);
    gtk_widget_get_preferred_height_for_width(summary_, width, &summary_height, nullptr);
  }
  std::vector<bool> chosen(candidates.size(), false);
  int used = 0;
  std::size_t shown = 0;
  for (std::size_t rank = 0; rank < order.size() && shown < notices_shown_at_most; ++rank) {
    Notice& notice = *candidates[order[rank]];
    if (!notice.row) make_row(notice);
    int height = 0;
    gtk_widget_get_preferred_height_for_width(notice.row, width, &height, nullptr);
    const bool last = rank + 1 == order.size();
    const int needed = used + height + (last ? 0 : summary_height + column_spacing);
    if (shown > 0 && needed > share) break;
    used += height + column_spacing;
    chosen[order[rank]] = true;
    ++shown;
  }

  // The shown notices in the order they came, the rest summed up.
  std::vector<DownloadFacts> rest;
  int position = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Notice& notice = *candidates[i];
    if (chosen[i]) {
      fill(notice);
      gtk_box_reorder_child(GTK_BOX(column_), notice.row, position++);
    } else {
      drop_row(notice);
      rest.push_back(facts[i]);
    }
  }
  for (auto& notice : notices_)
    if (notice->dismissed || !notice->announced) drop_row(*notice);
  summed_up_ = rest.size();
  if (!rest.empty()) {
    say_summary(rest);
    gtk_widget_show(summary_);
  } else {
    if (holds_focus(summary_)) give_page_focus();
    gtk_widget_hide(summary_);
  }
  refresh_visibility();
}

void DownloadNotices::fill_summary() {
  if (!summed_up_) return;
  std::vector<DownloadFacts> rest;
  for (Notice* notice : waiting_to_be_seen())
    if (!notice->row) rest.push_back(notice->facts());
  say_summary(rest);
}

void DownloadNotices::say_summary(std::span<const DownloadFacts> rest) {
  const std::string line = download_summary(language_, rest);
  gtk_label_set_text(GTK_LABEL(summary_label_), line.c_str());
  atk_object_set_name(gtk_widget_get_accessible(summary_), line.c_str());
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

gboolean DownloadNotices::on_summary_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<DownloadNotices*>(data);
  if (event->keyval == GDK_KEY_Escape) {
    self->close_summed_up();
    return TRUE;
  }
  if (event->keyval == GDK_KEY_F6) {
    self->give_page_focus();
    return TRUE;
  }
  return FALSE;
}

void DownloadNotices::close_summed_up() {
  // What the line stands for: finished ones go, those still coming in stay
  // summed up (and come back to say so if they fail).
  std::vector<Notice*> gone;
  for (Notice* notice : waiting_to_be_seen())
    if (!notice->row) gone.push_back(notice);
  for (Notice* notice : gone) {
    if (notice->state == DownloadState::running)
      notice->dismissed = true;
    else
      forget(*notice);
  }
  give_page_focus();
  relayout();
}

void DownloadNotices::close(Notice& notice) {
  if (notice.state == DownloadState::running) {
    // Still coming in: only the notice goes, and it comes back if the download fails.
    notice.dismissed = true;
    drop_row(notice);
  } else {
    forget(notice);
  }
  relayout();
}

void DownloadNotices::forget(Notice& notice) {
  g_signal_handlers_disconnect_by_data(notice.download.get(), &notice);
  drop_row(notice);
  std::erase_if(notices_, [&](const auto& held) { return held.get() == &notice; });
}

void DownloadNotices::set_full_screen(bool full_screen) {
  full_screen_ = full_screen;
  refresh_visibility();
}

void DownloadNotices::refresh_visibility() {
  if (!column_) return;
  const bool any = summed_up_ > 0 || std::any_of(notices_.begin(), notices_.end(),
                                                 [](const auto& n) { return n->row != nullptr; });
  gtk_widget_set_visible(column_, any && !full_screen_);
}

bool DownloadNotices::take_focus() {
  if (!column_ || !gtk_widget_get_visible(column_)) return false;
  for (auto it = notices_.rbegin(); it != notices_.rend(); ++it) {
    Notice& notice = **it;
    if (!notice.row) continue;
    gtk_widget_grab_focus(gtk_widget_get_visible(notice.open) ? notice.open : notice.close);
    return true;
  }
  if (gtk_widget_get_visible(summary_)) {
    gtk_widget_grab_focus(summary_close_);
    return true;
  }
  return false;
}

void DownloadNotices::give_page_focus() {
  if (page_) gtk_widget_grab_focus(page_);
}

}  // namespace corvander::gtk
