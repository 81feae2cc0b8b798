#pragma once
// Downloads on WebKitGTK: each file saved into the user's download folder
// under a name no other file has, a site's downloads beyond the first with
// no input of the user's in between held for the user's word, and Open and
// Show in folder through the desktop. The notices over the page show what
// happens (DownloadNotices).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "download_notices.h"
#include "downloads.h"
#include "gobject_ptr.h"
#include "site_permissions.h"

namespace corvander::gtk {

class SitePermissionPrompts;

class WebDownloads {
 public:
  explicit WebDownloads(std::string language);
  ~WebDownloads();
  WebDownloads(const WebDownloads&) = delete;
  WebDownloads& operator=(const WebDownloads&) = delete;

  // The notices lie over the foot of the page's overlay.
  void lie_over(GtkOverlay* layers) { notices_.lie_over(layers); }
  // Takes the context's downloads; `page` is watched for the user's input
  // and gets the keyboard back, and `prompts` asks the user about a page's
  // downloads that come unasked.
  void attach(WebKitWebContext* context, GtkWidget* page, SitePermissionPrompts& prompts);
  void set_full_screen(bool full_screen) { notices_.set_full_screen(full_screen); }
  bool take_focus() { return notices_.take_focus(); }

 private:
  friend class WebDownloadsTest;
  struct Download {
    WebDownloads* owner = nullptr;
    std::uint64_t id = 0;
    GObjectPtr<WebKitDownload> download;
    std::string file_name;
    std::string path;  // once decided
    DownloadState state = DownloadState::running;
    std::string error;
    gint64 started_us = 0;
    bool announced = false;  // has something to say: a destination, or an end
    bool dismissed = false;  // its notice closed while it still comes in
  };
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer held);
  static void on_progress(GObject* download, GParamSpec*, gpointer held);
  static void on_failed(WebKitDownload* download, GError* error, gpointer held);
  static void on_finished(WebKitDownload* download, gpointer held);
  // The download with that id, while its owner lives (for answers that come later).
  static Download* find(const std::weak_ptr<WebDownloads*>& alive, std::uint64_t id);
  Download* find(std::uint64_t id);
  DownloadEntry entry(const Download& download) const;
  void choose_destination(Download& download);
  void refuse(Download& download);
  void open_file(std::uint64_t id);
  // Open's launch failed, later: the download is told unopened.
  void open_failed(Download& opened, const std::string& why);
  void show_in_folder(std::uint64_t id);
  void close(std::uint64_t id);
  void close_summed_up(const std::vector<std::uint64_t>& ids);
  void close_notice(Download& download);
  // Ended downloads past the few kept of their kind lose their notice.
  void let_go_of_the_oldest();
  void forget(Download& download);
  // The notices, told afresh.
  void tell();

  std::string language_;
  std::shared_ptr<WebDownloads*> alive_;
  DownloadNotices notices_;
  GtkWidget* page_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  SitePermissionPrompts* prompts_ = nullptr;
  AutomaticDownloads automatic_;
  std::uint64_t last_id_ = 0;
  std::vector<std::unique_ptr<Download>> downloads_;
  DownloadsCounted counted_;         // failures and refusals without a notice any more
  std::set<std::string> reserved_;  // destinations of downloads still coming in
};

}  // namespace corvander::gtk
