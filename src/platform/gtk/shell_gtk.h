#pragma once
// The GTK backend's shell object: the event loop's owner and the home of
// everything the main window needs from the application description.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include "gobject_ptr.h"
#include "held_keys.h"
#include "platform/shell_common.h"

namespace corvander::gtk {

class MainWindow;
class SessionClient;

// One line of the shell's own on standard error.
void write_diagnostic(const std::string& line);

// A dialog button whose first letter is its access key (Alt and the letter).
void add_button_with_access_key(GtkDialog* dialog, std::string_view label, gint response);

}  // namespace corvander::gtk

namespace corvander::platform {

class Shell : public ShellCommon {
 public:
  Shell(const AppDescription& description, const BridgeKey& key);
  ~Shell();

  // Ends the event loop; the process exits with `status` after it.
  void quit(int status);
  int exit_status = 0;

  std::unique_ptr<gtk::MainWindow> main_window;
  // The keys down now, from every key event of the process's windows.
  KeysDown keys_down;
  // The application's unique name on the session bus, when there is one.
  gtk::GObjectPtr<GApplication> instance;
  // The desktop's session manager's view of this client, on that bus.
  std::unique_ptr<gtk::SessionClient> session;
};

// The closing window lets go of the application's name: a start from
// then on runs on its own (and waits for this process to let go of the
// profile), instead of being handed to a window that is going.
void release_instance(Shell& shell);

// Holds the data folder for this process's life. While a window that is
// closing holds it, waits for it to let go (profile_wait at most); a
// holder that is not closing is not waited for (without a session bus,
// starts run side by side).
void hold_data_folder(const std::string& folder);
// This process's window is closing: a start from now on waits for the
// profile instead of running beside it.
void mark_closing(const std::string& folder);

}  // namespace corvander::platform
