#pragma once
// The main window on GTK: a top-level window whose whole client area is
// the web view.

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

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

 private:
  MainWindow(platform::Shell& shell, const WindowEntry& entry);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  void attach_web_view(const std::string& data_folder);

  platform::Shell& shell_;
  const WindowEntry& entry_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list
  std::unique_ptr<WebView> web_view_;
};

}  // namespace corvander::gtk
