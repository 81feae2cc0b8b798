#pragma once
// Downloads on WebKitGTK: each file saved into the user's download folder
// under a name no other file has, and a small notice over the page for
// each one (started, its progress, done with Open and Show in folder, or
// failed), in the page's language, out of the way while the page is in
// full screen. A few notices show at a time, within a third of the page,
// and one line sums up the rest. F6 moves the keyboard between the page
// and the notices.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "downloads.h"
#include "site_permissions.h"

namespace corvander::gtk {

class SitePermissionPrompts;

class DownloadNotices {
 public:
  explicit DownloadNotices(std::string language);
  ~DownloadNotices();
  DownloadNotices(const DownloadNotices&) = delete;
  DownloadNotices& operator=(const DownloadNotices&) = delete;

  // Puts the notices' column at the foot of the page's overlay, which owns it.
  void lie_over(GtkOverlay* layers);
  // Takes the context's downloads; `page` gets the keyboard back, and
  // `prompts` asks the user about a page's downloads that come unasked.
  void attach(WebKitWebContext* context, GtkWidget* page, SitePermissionPrompts& prompts);
  void set_full_screen(bool full_screen);
  // F6 from the page: the newest notice gets the keyboard; false when none shows.
  bool take_focus();

 private:
  struct Notice;
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer notice);
  static void on_progress(GObject* download, GParamSpec*, gpointer notice);
  static void on_finished(WebKitDownload* download, gpointer notice);
  static void on_failed(WebKitDownload* download, GError* error, gpointer notice);
  static gboolean place(GtkOverlay* layers, GtkWidget* child, GdkRectangle* where, gpointer self);
  static gboolean on_notice_key(GtkWidget*, GdkEventKey* event, gpointer notice);
  static gboolean on_summary_key(GtkWidget*, GdkEventKey* event, gpointer self);
  // Chooses the few notices shown (failures first), makes and drops their
  // rows, and sums up the rest.
  void relayout();
  void make_row(Notice& notice);
  void drop_row(Notice& notice);
  void fill(Notice& notice);
  // The summary's words, for the downloads it stands for; fill_summary
  // gathers them afresh (progress of one of them).
  void fill_summary();
  void say_summary(std::span<const DownloadFacts> rest);
  int column_width() const;
  // The notice with that id, while its owner lives (for answers that come later).
  static Notice* find(const std::weak_ptr<DownloadNotices*>& alive, std::uint64_t id);
  std::vector<Notice*> waiting_to_be_seen();
  void open_file(Notice& notice);
  void choose_destination(Notice& notice);
  void refuse(Notice& notice);
  void close(Notice& notice);
  void close_summed_up();
  void forget(Notice& notice);
  void give_page_focus();
  void refresh_visibility();

  std::string language_;
  // Cleared when the notices go: a launch that reports later finds none.
  std::shared_ptr<DownloadNotices*> alive_;
  GtkWidget* column_ = nullptr;
  GtkWidget* layers_ = nullptr;
  GtkWidget* summary_ = nullptr;
  GtkWidget* summary_label_ = nullptr;
  GtkWidget* summary_close_ = nullptr;
  std::size_t summed_up_ = 0;
  int page_height_ = 0;
  GtkWidget* page_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  SitePermissionPrompts* prompts_ = nullptr;
  AutomaticDownloads automatic_;
  bool full_screen_ = false;
  std::uint64_t last_id_ = 0;
  std::vector<std::unique_ptr<Notice>> notices_;
  std::set<std::string> reserved_;  // destinations of downloads still coming in
};

}  // namespace corvander::gtk
