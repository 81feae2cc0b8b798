/*
 * Lays a column of download notices over the page and sums up in one line those that do not fit.
 * show replaces the list of waiting downloads, and relayout then picks which of them get a row,
 * fills those rows and drops the others; progress refreshes a single entry without choosing anew.
 * Buttons and keys only report through the answers callbacks, so a notice goes away when the owner
 * calls show with a new list. The widgets belong to GTK and can go before this object does, which
 * is why the column and the page are held through weak pointers.
 */
#include "download_notices.h"

#include <algorithm>
#include <utility>

#include "gobject_ptr.h"

namespace corvander::gtk {
namespace {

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

// Whether a widget, or something inside it, has the keyboard focus.
bool holds_focus(GtkWidget* widget) {
  // The window remembers its focus widget even while another window is active, so this can be true
  // without the user typing here.
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  GtkWidget* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
  return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

// A row's widgets carry the download they are about.
void tag(GtkWidget* widget, std::uint64_t id) {
  // The number itself is stored as the pointer value, so there is nothing to allocate or free. A
  // widget without a tag reads as 0.
  g_object_set_data(G_OBJECT(widget), "corvander-download", reinterpret_cast<gpointer>(static_cast<guintptr>(id)));
}
std::uint64_t tag_of(gpointer widget) {
  return static_cast<std::uint64_t>(reinterpret_cast<guintptr>(g_object_get_data(G_OBJECT(widget), "corvander-download")));
}

// The visible label is a bare sign, so the name goes to assistive tools and the tooltip. Both
// calls need a terminated string, which a view does not promise, hence the copies.
GtkWidget* close_button(std::string_view name) {
  GtkWidget* button = gtk_button_new_with_label("×");
  gtk_style_context_add_class(gtk_widget_get_style_context(button), "close");
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  atk_object_set_name(gtk_widget_get_accessible(button), std::string(name).c_str());
  gtk_widget_set_tooltip_text(button, std::string(name).c_str());
  return button;
}

}  // namespace

DownloadNotices::DownloadNotices(std::string language, Answers answers)
    : language_(std::move(language)), answers_(std::move(answers)), alive_(std::make_shared<DownloadNotices*>(this)) {
  column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, column_spacing);
  // Keeps a gtk_widget_show_all on the window from revealing an empty column; refresh_visibility
  // decides instead.
  gtk_widget_set_no_show_all(column_, TRUE);
  // GTK sets column_ to null when the widget goes, and later methods test for that before they
  // touch any widget.
  g_object_add_weak_pointer(G_OBJECT(column_), reinterpret_cast<gpointer*>(&column_));
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), notice_style, -1, nullptr);
  // The screen keeps its own reference to the provider, so the local pointer may let go. The style
  // holds for the whole screen, which is why each rule is bound to the notice class.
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
  summary_close_ = close_button(download_notice(language_, DownloadState::done, "", "").close);
  gtk_box_pack_start(GTK_BOX(summary_), summary_close_, FALSE, FALSE, 0);
  gtk_widget_show(summary_label_);
  gtk_widget_show(summary_close_);
  atk_object_set_role(gtk_widget_get_accessible(summary_), ATK_ROLE_NOTIFICATION);
  g_signal_connect(summary_close_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
    static_cast<DownloadNotices*>(self)->close_summed_up();
  }), this);
  g_signal_connect(summary_, "key-press-event", G_CALLBACK(on_summary_key), this);
  // Packed from the end, while rows are packed from the start, so this line stays at the bottom
  // however many rows come and go.
  gtk_box_pack_end(GTK_BOX(column_), summary_, FALSE, FALSE, 0);
}

// Clearing the shared pointer first tells an idle callback still in the queue that the object is
// gone. The weak pointers have to be removed as well, or GLib would later write null into freed
// memory.
DownloadNotices::~DownloadNotices() {
  *alive_ = nullptr;
  if (layers_) g_signal_handlers_disconnect_by_data(layers_, this);
  if (page_) g_object_remove_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
  if (column_) {
    for (auto& [id, row] : rows_) g_signal_handlers_disconnect_by_data(row.box, this);
    g_signal_handlers_disconnect_by_data(summary_, this);
    g_signal_handlers_disconnect_by_data(summary_close_, this);
    g_object_remove_weak_pointer(G_OBJECT(column_), reinterpret_cast<gpointer*>(&column_));
  }
}

void DownloadNotices::lie_over(GtkOverlay* layers) {
  layers_ = GTK_WIDGET(layers);
  gtk_overlay_add_overlay(layers, column_);
  g_signal_connect(layers, "get-child-position", G_CALLBACK(place), this);
  // The share of the page that notices may take follows the page's size.
  g_signal_connect(layers, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* area, gpointer self) {
    auto* notices = static_cast<DownloadNotices*>(self);
    // Only the height sets the share, so an allocation that leaves it unchanged costs nothing and
    // cannot set off an endless round of layouts.
    if (area->height == notices->page_height_) return;
    notices->page_height_ = area->height;
    // Showing or destroying widgets in the middle of an allocation would upset the layout under
    // way, so the work waits for the main loop. This priority comes ahead of GTK's own resizing
    // and redrawing.
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer alive) -> gboolean {
      // The callback owns a heap copy of the shared pointer, released by the destroy function
      // below, so the inner pointer can be read even after the notices themselves are gone.
      if (DownloadNotices* owner = *static_cast<std::shared_ptr<DownloadNotices*>*>(alive)->get()) owner->relayout();
      return G_SOURCE_REMOVE;
    }, new std::shared_ptr<DownloadNotices*>(notices->alive_), +[](gpointer alive) {
      delete static_cast<std::shared_ptr<DownloadNotices*>*>(alive);
    });
  }), this);
}

void DownloadNotices::give_keyboard_back_to(GtkWidget* page) {
  page_ = page;
  g_object_add_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
}

gboolean DownloadNotices::place(GtkOverlay* layers, GtkWidget* child, GdkRectangle* where, gpointer data) {
  auto* self = static_cast<DownloadNotices*>(data);
  // FALSE leaves any other overlay child to GTK's default placement.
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

// Before there is an overlay, or on a very narrow page, the subtraction goes below zero; 1 is the
// least width handed to GTK.
int DownloadNotices::column_width() const {
  return std::max(1, (layers_ ? gtk_widget_get_allocated_width(layers_) : 0) - 2 * column_margin);
}

// The list is the full new state, not an addition: a download missing from it loses its row.
void DownloadNotices::show(std::vector<DownloadEntry> waiting, DownloadsCounted counted) {
  waiting_ = std::move(waiting);
  counted_ = counted;
  relayout();
}

// An entry that is not waiting is ignored. A change that should alter which notices are shown
// needs show, because the ranking is not repeated here.
void DownloadNotices::progress(const DownloadEntry& entry) {
  const auto held = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& e) { return e.id == entry.id; });
  if (held == waiting_.end()) return;
  *held = entry;
  // A download without a row is counted in the summary line, so that line is worded again.
  if (const auto row = rows_.find(entry.id); row != rows_.end())
    fill(row->second, entry);
  else
    say_summary();
}

// Works in two passes: the first goes by claim and measures what fits, the second goes by arrival
// and puts the chosen rows in place.
void DownloadNotices::relayout() {
  if (!column_) return;
  std::vector<DownloadFacts> facts;
  facts.reserve(waiting_.size());
  for (const DownloadEntry& entry : waiting_) facts.push_back(entry.facts);
  // Holds indexes into waiting_, the strongest claim first, so waiting_ must not change until the
  // passes are done.
  const std::vector<std::size_t> order = notices_by_claim(facts);
  const bool counted_any = counted_ != DownloadsCounted{};

  // As many as fit in the page's share, the summary's line included; one at least.
  const int width = column_width();
  // Until the page's height is known there is no limit by height, only by number.
  const int share = page_height_ > 0 ? page_height_ / page_share_divisor : G_MAXINT;
  int summary_height = 0;
  if (order.size() > 1 || counted_any) {
    gtk_label_set_text(GTK_LABEL(summary_label_), download_summary(language_, {}).c_str());
    gtk_widget_show(summary_);
    gtk_widget_get_preferred_height_for_width(summary_, width, &summary_height, nullptr);
  }
  std::vector<bool> chosen(waiting_.size(), false);
  int used = 0;
  std::size_t shown = 0;
  for (std::size_t rank = 0; rank < order.size() && shown < notices_shown_at_most; ++rank) {
    const DownloadEntry& entry = waiting_[order[rank]];
    auto row = rows_.find(entry.id);
    // A row has to exist to be measured. One made here that then does not fit is not chosen, and
    // is dropped again below.
    Row& made = row != rows_.end() ? row->second : make_row(entry);
    int height = 0;
    gtk_widget_get_preferred_height_for_width(made.box, width, &height, nullptr);
    const bool summary_follows = rank + 1 < order.size() || counted_any;
    // Room for the summary is reserved only if something would remain for it. With a share of 200,
    // a summary of 30 and rows of 60, three downloads need 60 + 8 + 60 + 8 + 60 = 196 and all fit.
    // With a fourth, the third row would need 196 + 38 = 234, so two are shown and two summed up.
    const int needed = used + height + (summary_follows ? summary_height + column_spacing : 0);
    // The first notice is exempt, so one appears even if it alone is taller than the share.
    if (shown > 0 && needed > share) break;
    used += height + column_spacing;
    chosen[order[rank]] = true;
    ++shown;
  }

  // The shown notices in the order they came, the rest summed up.
  std::vector<std::uint64_t> keep;
  summed_up_.clear();
  int position = 0;
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    const DownloadEntry& entry = waiting_[i];
    if (chosen[i]) {
      // at() relies on the first pass having made a row for each chosen entry.
      Row& row = rows_.at(entry.id);
      fill(row, entry);
      gtk_box_reorder_child(GTK_BOX(column_), row.box, position++);
      keep.push_back(entry.id);
    } else {
      summed_up_.push_back(entry.id);
    }
  }
  // The ids are gathered first because drop_row erases from rows_, which must not happen while the
  // loop walks it.
  std::vector<std::uint64_t> gone;
  for (const auto& [id, row] : rows_)
    if (std::find(keep.begin(), keep.end(), id) == keep.end()) gone.push_back(id);
  for (std::uint64_t id : gone) drop_row(id);
  if (!summed_up_.empty() || counted_any) {
    say_summary();
    gtk_widget_show(summary_);
  } else {
    // The focus moves before the hiding, or the keyboard would be left with a widget nobody can
    // see.
    if (holds_focus(summary_)) give_page_focus();
    gtk_widget_hide(summary_);
  }
  refresh_visibility();
}

// Expects that the id has no row yet, since it would overwrite that row's widget pointers. The row
// is filled before it is returned, so its height can be measured at once.
DownloadNotices::Row& DownloadNotices::make_row(const DownloadEntry& entry) {
  Row& row = rows_[entry.id];
  row.box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_style_context_add_class(gtk_widget_get_style_context(row.box), "corvander-notice");
  GtkWidget* text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_hexpand(text, TRUE);
  gtk_widget_set_valign(text, GTK_ALIGN_CENTER);
  row.label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(row.label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(row.label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(row.label), 0);
  gtk_box_pack_start(GTK_BOX(text), row.label, FALSE, FALSE, 0);
  row.progress = gtk_progress_bar_new();
  // Exempt from the gtk_widget_show_all below, as are the open and show buttons; fill decides when
  // each is seen.
  gtk_widget_set_no_show_all(row.progress, TRUE);
  gtk_box_pack_start(GTK_BOX(text), row.progress, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row.box), text, TRUE, TRUE, 0);
  const DownloadNotice words = download_notice(language_, entry.facts.state, entry.file_name, "");
  row.open = gtk_button_new_with_label(std::string(words.open).c_str());
  row.show = gtk_button_new_with_label(std::string(words.show_in_folder).c_str());
  row.close = close_button(words.close);
  for (GtkWidget* button : {row.open, row.show, row.close}) {
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(row.box), button, FALSE, FALSE, 0);
  }
  gtk_widget_set_no_show_all(row.open, TRUE);
  gtk_widget_set_no_show_all(row.show, TRUE);
  // The handlers get the id from the widget they are called with, so they need no reference to a
  // row that may have been erased.
  for (GtkWidget* widget : {row.box, row.open, row.show, row.close}) tag(widget, entry.id);
  g_signal_connect(row.open, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
    static_cast<DownloadNotices*>(self)->answers_.open(tag_of(button));
  }), this);
  g_signal_connect(row.show, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
    static_cast<DownloadNotices*>(self)->answers_.show_in_folder(tag_of(button));
  }), this);
  g_signal_connect(row.close, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
    auto* notices = static_cast<DownloadNotices*>(self);
    // The keyboard goes back first, since the owner may respond to the answer by dropping this
    // very row.
    notices->give_page_focus();
    notices->answers_.close(tag_of(button));
  }), this);
  g_signal_connect(row.box, "key-press-event", G_CALLBACK(on_row_key), this);
  // Announced as a notification, named by what it says.
  atk_object_set_role(gtk_widget_get_accessible(row.box), ATK_ROLE_NOTIFICATION);
  gtk_box_pack_start(GTK_BOX(column_), row.box, FALSE, FALSE, 0);
  gtk_widget_show_all(row.box);
  fill(row, entry);
  return row;
}

void DownloadNotices::drop_row(std::uint64_t id) {
  const auto row = rows_.find(id);
  if (row == rows_.end()) return;
  // Has to be asked before the widget is destroyed, because afterwards the window no longer knows
  // that the focus was inside.
  const bool had_focus = holds_focus(row->second.box);
  if (column_) gtk_widget_destroy(row->second.box);
  rows_.erase(row);
  if (had_focus) give_page_focus();
}

// Brings a row in line with its entry. The bar is updated on every call, the words only when they
// would change.
void DownloadNotices::fill(Row& row, const DownloadEntry& entry) {
  const DownloadFacts& facts = entry.facts;
  // -1 means running without a known share; -2, used only in shown_percent, means that the words
  // were last set for a state other than running.
  int percent = -1;
  if (facts.state == DownloadState::running && entry.shows_progress) {
    // 50 of 200 bytes give 25. More received than announced, such as 250 of 200, is held at 100.
    if (facts.total > 0) percent = static_cast<int>(std::clamp<std::int64_t>(facts.received * 100 / facts.total, 0, 100));
    if (percent >= 0)
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row.progress), percent / 100.0);
    else
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(row.progress));
    gtk_widget_show(row.progress);
  } else {
    gtk_widget_hide(row.progress);
  }
  // Reports can come far more often than the percentage moves, and setting the accessible name
  // each time would repeat it to assistive tools. With an unknown total the words are set once
  // while the bar goes on pulsing.
  if (facts.state == DownloadState::running && percent == row.shown_percent && row.shown_percent != -2)
    return;  // nothing new to say
  row.shown_percent = facts.state == DownloadState::running ? percent : -2;

  // Only the last folder is named: "/data/files/a.pdf" gives "files". Both strings belong to this
  // function and are freed after the words are made.
  gchar* folder = entry.path.empty() ? g_strdup("") : g_path_get_dirname(entry.path.c_str());
  gchar* folder_name = g_path_get_basename(folder);
  const DownloadNotice words =
      download_notice(language_, facts.state, entry.file_name, folder_name, percent, entry.error);
  g_free(folder_name);
  g_free(folder);
  gtk_label_set_text(GTK_LABEL(row.label), words.message.c_str());
  atk_object_set_name(gtk_widget_get_accessible(row.box), words.message.c_str());
  // Opening is offered only for a finished download; showing the folder also for one in the
  // unopened state.
  gtk_widget_set_visible(row.open, facts.state == DownloadState::done);
  gtk_widget_set_visible(row.show, facts.state == DownloadState::done || facts.state == DownloadState::unopened);
}

// Looks the ids up in waiting_ again, so the line reflects the latest progress and not the facts
// from when the rows were chosen.
void DownloadNotices::say_summary() {
  std::vector<DownloadFacts> rest;
  for (const DownloadEntry& entry : waiting_)
    if (std::find(summed_up_.begin(), summed_up_.end(), entry.id) != summed_up_.end()) rest.push_back(entry.facts);
  const std::string line = download_summary(language_, rest, counted_);
  gtk_label_set_text(GTK_LABEL(summary_label_), line.c_str());
  atk_object_set_name(gtk_widget_get_accessible(summary_), line.c_str());
}

// GTK passes a key from the focused button up to its row, so one handler serves all the buttons.
// Escape closes the notice, F6 only leaves it, and TRUE keeps the key from going further.
gboolean DownloadNotices::on_row_key(GtkWidget* row, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<DownloadNotices*>(data);
  if (event->keyval == GDK_KEY_Escape) {
    self->give_page_focus();
    self->answers_.close(tag_of(row));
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
  give_page_focus();
  // Hands over a copy, because an answer that leads to show would clear summed_up_ while the
  // receiver is still reading it.
  answers_.close_summed_up(std::vector<std::uint64_t>(summed_up_));
}

// The rows are kept while hidden, so they reappear with current words when full screen ends.
void DownloadNotices::set_full_screen(bool full_screen) {
  full_screen_ = full_screen;
  refresh_visibility();
}

void DownloadNotices::refresh_visibility() {
  if (!column_) return;
  // gtk_widget_get_visible reads the summary's own flag and not its parents', so the test still
  // works while the column is hidden.
  gtk_widget_set_visible(column_, (!rows_.empty() || gtk_widget_get_visible(summary_)) && !full_screen_);
}

// Returns false when there is nothing to focus, which includes full screen, since the column is
// hidden then.
bool DownloadNotices::take_focus() {
  if (!column_ || !gtk_widget_get_visible(column_)) return false;
  // The newest shown notice: the last in the order they came.
  for (auto entry = waiting_.rbegin(); entry != waiting_.rend(); ++entry) {
    const auto row = rows_.find(entry->id);
    if (row == rows_.end()) continue;
    // The open button is preferred when it is offered; the close button is there in every state.
    gtk_widget_grab_focus(gtk_widget_get_visible(row->second.open) ? row->second.open : row->second.close);
    return true;
  }
  if (gtk_widget_get_visible(summary_)) {
    gtk_widget_grab_focus(summary_close_);
    return true;
  }
  return false;
}

void DownloadNotices::give_page_focus() {
  // The page may already be gone, in which case the weak pointer has made this null and the focus
  // is left alone.
  if (page_) gtk_widget_grab_focus(page_);
}

}  // namespace corvander::gtk
