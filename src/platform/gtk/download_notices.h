#pragma once
// The download notices over the page's foot: one for each download the
// user should hear of (started, its progress after a moment, saved with
// Open and Show in folder, or failed), in the page's language, out of the
// way while the page is in full screen. A few show at a time, within a
// third of the page, failures first, and one line sums up the rest. F6
// moves the keyboard between the page and the notices, Escape closes one.
// What a download is and what happens to it is WebDownloads' business:
// the notices only show what they are given and pass the user's answers on.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "downloads.h"

namespace corvander::gtk {

// What a notice shows of one download.
struct DownloadEntry {
  std::uint64_t id = 0;
  DownloadFacts facts;
  std::string file_name;
  std::string path;   // once decided
  std::string error;  // the engine's or the system's words on a failure
  bool shows_progress = false;  // still coming in after a moment
};

class DownloadNotices {
 public:
  // What the user's buttons and keys ask of the downloads.
  struct Answers {
    std::function<void(std::uint64_t)> open;
    std::function<void(std::uint64_t)> show_in_folder;
    std::function<void(std::uint64_t)> close;
    // The summary line closed: the downloads it stands for.
    std::function<void(const std::vector<std::uint64_t>&)> close_summed_up;
  };

  DownloadNotices(std::string language, Answers answers);
  ~DownloadNotices();
  DownloadNotices(const DownloadNotices&) = delete;
  DownloadNotices& operator=(const DownloadNotices&) = delete;

  // Puts the notices' column at the foot of the page's overlay, which owns it.
  void lie_over(GtkOverlay* layers);
  // The widget that gets the keyboard back from the notices.
  void give_keyboard_back_to(GtkWidget* page);
  // The downloads waiting to be seen, in the order they came, and the
  // failures and refusals that are only counted: chooses the few shown.
  void show(std::vector<DownloadEntry> waiting, DownloadsCounted counted);
  // One download's progress, without choosing again.
  void progress(const DownloadEntry& entry);
  void set_full_screen(bool full_screen);
  // F6 from the page: the newest notice gets the keyboard; false when none shows.
  bool take_focus();

 private:
  struct Row {
    GtkWidget* box = nullptr;
    GtkWidget* label = nullptr;
    GtkWidget* progress = nullptr;
    GtkWidget* open = nullptr;
    GtkWidget* show = nullptr;
    GtkWidget* close = nullptr;
    int shown_percent = -2;
  };
  static gboolean place(GtkOverlay* layers, GtkWidget* child, GdkRectangle* where, gpointer self);
  static gboolean on_row_key(GtkWidget* row, GdkEventKey* event, gpointer self);
  static gboolean on_summary_key(GtkWidget*, GdkEventKey* event, gpointer self);
  void relayout();
  Row& make_row(const DownloadEntry& entry);
  void drop_row(std::uint64_t id);
  void fill(Row& row, const DownloadEntry& entry);
  void say_summary();
  void close_summed_up();
  int column_width() const;
  void give_page_focus();
  void refresh_visibility();

  std::string language_;
  Answers answers_;
  // Cleared when the notices go: a relayout queued for later finds none.
  std::shared_ptr<DownloadNotices*> alive_;
  GtkWidget* column_ = nullptr;
  GtkWidget* layers_ = nullptr;
  GtkWidget* summary_ = nullptr;
  GtkWidget* summary_label_ = nullptr;
  GtkWidget* summary_close_ = nullptr;
  GtkWidget* page_ = nullptr;
  int page_height_ = 0;
  bool full_screen_ = false;
  std::vector<DownloadEntry> waiting_;
  DownloadsCounted counted_;
  std::vector<std::uint64_t> summed_up_;  // waiting, without a row of their own
  std::map<std::uint64_t, Row> rows_;     // only the few shown
};

}  // namespace corvander::gtk
