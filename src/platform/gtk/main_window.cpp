#include "main_window.h"

#include <gdk/gdkx.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "gobject_ptr.h"
#include "shell_gtk.h"
#include "trace.h"
#include "web_view.h"
#include "fatal.h"
#include "platform/shell.h"
#include "webview.h"

namespace corvander::gtk {
namespace {

// What GDK can tell of the primary monitor, in physical pixels.
MonitorFacts primary_monitor_facts() {
  MonitorFacts facts;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return facts;
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  auto physical = [scale](const GdkRectangle& r) {
    return PixelRect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  };
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  facts.monitor_rect = physical(area);
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width > 0 && area.height > 0) facts.work_area = physical(area);
  facts.dpi = 96.0 * scale;
  // The window manager draws the frame and tells its size only once the
  // window is mapped: the frame counts as unknown here.
  return facts;
}

GdkPixbuf* pixbuf_from_icon(const WindowIcon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

void paint_background(GtkWidget* window, Colour colour) {
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  char rule[96];
  std::snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", colour.red, colour.green,
                colour.blue);
  gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The entry's minimum is the page's. As the web view's own size request it
// gets the header bar and the shadow of client-side decorations added on
// top, which window-wide geometry hints would eat into instead.
void apply_size_limits(GtkWidget* page, GtkWindow* window, const WindowEntry& entry) {
  if (entry.min_width || entry.min_height)
    gtk_widget_set_size_request(page, static_cast<int>(std::lround(entry.min_width.value_or(-1))),
                                static_cast<int>(std::lround(entry.min_height.value_or(-1))));
  if (!entry.max_width && !entry.max_height) return;
  GdkGeometry limits{};
  limits.max_width = static_cast<int>(entry.max_width.value_or(G_MAXSHORT));
  limits.max_height = static_cast<int>(entry.max_height.value_or(G_MAXSHORT));
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MAX_SIZE);
}

std::expected<std::string, std::string> ensure_data_folder(const WindowEntry& entry, std::string_view identifier) {
  auto folder = data_folder(entry.data_directory, g_get_user_data_dir(), identifier, '/');
  if (!folder) return std::unexpected("no folder for the web view's data");
  if (g_mkdir_with_parents(folder->c_str(), 0700) != 0)
    return std::unexpected("cannot create the data folder " + *folder + ": " + std::strerror(errno));
  return *folder;
}

}  // namespace

MainWindow::MainWindow(platform::Shell& shell, const WindowEntry& entry) : shell_(shell), entry_(entry) {}

MainWindow::~MainWindow() {
  if (goodbye_bound_) g_source_remove(goodbye_bound_);
  if (goodbye_start_) g_source_remove(goodbye_start_);
}

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(platform::Shell& shell,
                                                                           const WindowEntry& entry) {
  auto folder = ensure_data_folder(entry, shell.description.identity.identifier);
  if (!folder) return std::unexpected(folder.error());

  // A window of an earlier start may still be closing: its profile first.
  platform::hold_data_folder(*folder);
  CORVANDER_TRACE("data folder ready");
  std::unique_ptr<MainWindow> self(new MainWindow(shell, entry));
  self->data_folder_ = *folder;
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  self->window_ = GTK_WIDGET(window);
  gtk_window_set_title(window, std::string(entry.title.value_or("Corvander")).c_str());
  if (const auto& icon = shell.description.default_window_icon) {
    GObjectPtr<GdkPixbuf> pixbuf(pixbuf_from_icon(*icon));
    gtk_window_set_icon(window, pixbuf.get());
  }
  if (entry.background_color) paint_background(self->window_, *entry.background_color);
  gtk_window_set_resizable(window, entry.resizable);
  gtk_window_set_decorated(window, entry.decorations);

  // GTK sizes and positions are logical pixels, as the entry's are.
  const Placement placement = place_window(entry, primary_monitor_facts());
  gtk_window_set_default_size(window, static_cast<int>(std::lround(placement.client_width / placement.scale)),
                              static_cast<int>(std::lround(placement.client_height / placement.scale)));
  if (entry.center || (entry.x && entry.y))
    gtk_window_move(window, static_cast<int>(std::floor(placement.x)), static_cast<int>(std::floor(placement.y)));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), self.get());
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), self.get());

  // The window maps first, its background painted by the X server from the
  // first moment; the engine (about 300 ms to start) comes right after,
  // while the map request is already on its way.
  CORVANDER_TRACE("window built");
  gtk_widget_realize(self->window_);
  CORVANDER_TRACE("window realized");
  // Under X11 the server paints the toplevel's background before GTK's
  // first frame. Under client-side decorations (Wayland) the toplevel also
  // holds the frame's shadow, which must stay clear; GTK's first frame
  // already carries the page's colour there, from the CSS above.
  if (entry.background_color && GDK_IS_X11_DISPLAY(gtk_widget_get_display(self->window_))) {
    const Colour c = *entry.background_color;
    const GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(self->window_), &rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  gtk_widget_show_all(self->window_);
  if (entry.focus) gtk_window_present(window);
  gdk_display_flush(gtk_widget_get_display(self->window_));
  CORVANDER_TRACE("window shown");
  self->attach_web_view(*folder);
  return self;
}

void MainWindow::attach_web_view(const std::string& data_folder) {
  auto web_view = WebView::create(shell_, entry_, data_folder, *this);
  CORVANDER_TRACE("web view created");
  if (!web_view) platform::fail(window_failure_message(web_view.error()));
  web_view_ = std::move(*web_view);
  // The page's process starts with the first load: before the layout, so
  // that its start overlaps the widgets' set-up.
  web_view_->load_start_page();
  apply_size_limits(web_view_->widget(), GTK_WINDOW(window_), entry_);
  // The page fills the window; the download notices lie over its foot.
  GtkWidget* layers = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(layers), web_view_->widget());
  web_view_->add_notices(GTK_OVERLAY(layers));
  gtk_container_add(GTK_CONTAINER(window_), layers);
  gtk_widget_show(web_view_->widget());
  gtk_widget_show(layers);
  // Keys go to the page from the start, without a click into it first.
  gtk_widget_grab_focus(web_view_->widget());
  CORVANDER_TRACE("first load started");
}

void MainWindow::on_active_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->window_ && self->web_view_ && self->web_view_->widget() &&
      gtk_window_is_active(GTK_WINDOW(self->window_)))
    gtk_widget_grab_focus(self->web_view_->widget());
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->window_ = nullptr;
  // The last window is gone: the loop ends with status 0.
  self->shell_.quit(0);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<MainWindow*>(data)->close();
  return TRUE;  // the window goes our way, not destroyed under the page
}

void MainWindow::close() {
  apply(close_.request(web_view_ ? web_view_->page_at_close() : PageAtClose{}));
}

void MainWindow::page_unloaded(std::string_view address) { apply(close_.unloaded(address)); }

void MainWindow::page_gone() { apply(close_.page_ended()); }

void MainWindow::apply(CloseSteps steps) {
  if (steps.hide_window && window_) {
    // Unmapped, the view tells its page it is hidden (visibilitychange).
    gtk_widget_hide(window_);
    gdk_display_flush(gtk_widget_get_display(window_));
    // A start from now on is a start of its own, never this closing window,
    // and waits for this one to let go of the profile.
    platform::mark_closing(data_folder_);
    platform::release_instance(shell_);
  }
  // Unmapped with its window, the page is hidden; what stands over it goes.
  if (steps.hide_page && web_view_) web_view_->prepare_goodbye();
  if (steps.unload_page && web_view_) {
    // The engine sends the hidden state on its next turn: the navigation
    // that unloads the page follows it.
    goodbye_start_ = g_timeout_add(static_cast<guint>(unload_delay.count()), +[](gpointer self) -> gboolean {
      auto* window = static_cast<MainWindow*>(self);
      window->goodbye_start_ = 0;
      if (window->web_view_) window->web_view_->load(goodbye_address);
      return G_SOURCE_REMOVE;
    }, this);
  }
  if (steps.arm_bound)
    goodbye_bound_ = g_timeout_add(static_cast<guint>(goodbye_bound.count()), +[](gpointer self) -> gboolean {
      auto* window = static_cast<MainWindow*>(self);
      window->goodbye_bound_ = 0;
      window->apply(window->close_.gave_up());
      return G_SOURCE_REMOVE;
    }, this);
  if (steps.end) shell_.quit(0);
}

void MainWindow::enter_full_screen() {
  if (window_) gtk_window_fullscreen(GTK_WINDOW(window_));
}

void MainWindow::leave_full_screen() {
  if (window_) gtk_window_unfullscreen(GTK_WINDOW(window_));
}

void MainWindow::present() {
  if (!window_) return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  // Focus-stealing prevention judges by timestamp; the server's own time
  // says this request is current.
  guint32 when = GDK_CURRENT_TIME;
  GdkWindow* native = gtk_widget_get_window(window_);
  if (native && GDK_IS_X11_WINDOW(native)) when = gdk_x11_get_server_time(native);
  gtk_window_present_with_time(GTK_WINDOW(window_), when);
}

void MainWindow::drop_web_view() {
  if (web_view_) gtk_widget_destroy(web_view_->widget());
}

}  // namespace corvander::gtk
