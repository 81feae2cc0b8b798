#pragma once
// The main window on GTK: a top-level window whose whole client area is
// the web view.

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

#include "closing.h"
#include "window.h"

namespace corvander::platform {
class Shell;
}

namespace corvander::gtk {

class WebView;

class MainWindow {
 public:
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(platform::Shell& shell,
                                                                        const WindowEntry& entry);
  ~MainWindow();

  void enter_full_screen();
  void leave_full_screen();
  // A page asked to close: the web view goes, the window stays, empty.
  void drop_web_view();
  // Another start of the client asked for this window: to the front,
  // restored if it was minimised.
  void present();

  // A close from the user, the window manager or the session: the window
  // goes at once, the page gets its goodbye, then the process ends.
  void close();
  // Whether `window` is this window's own (not a prompt's or a dialog's).
  bool is(GdkWindow* window) const { return window_ && window && gtk_widget_get_window(window_) == window; }
  bool closing() const { return close_.closing(); }
  bool is_goodbye(std::string_view address) const { return close_.is_goodbye(address); }
  // The page's side of the goodbye: a navigation finished (or failed), or
  // its process ended.
  void page_unloaded(std::string_view address);
  void page_gone();

 private:
  MainWindow(platform::Shell& shell, const WindowEntry& entry);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  void apply(CloseSteps steps);
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  void attach_web_view(const std::string& data_folder);

  platform::Shell& shell_;
  const WindowEntry& entry_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list
  std::unique_ptr<WebView> web_view_;
  std::string data_folder_;
  // The engine's network process ends with this one: the page's last
  // requests need the process to stay until they have left.
  CloseSequence close_{GoodbyeRequests::end_with_the_process};
  guint goodbye_bound_ = 0;
  guint goodbye_start_ = 0;
};

}  // namespace corvander::gtk
