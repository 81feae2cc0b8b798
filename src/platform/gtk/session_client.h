#pragma once
// The client as the desktop's session manager knows it (the
// org.gnome.SessionManager interface, which GNOME publishes and other
// desktops offer too). A log-out asks its clients first and tells them
// when the session ends, and only then signals what is left: so the
// client registers, says yes to the question at once (the game goes on if
// the log-out is called off), and when the session ends closes the window
// as the user would, answering only once the page's goodbye is over.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace corvander::gtk {

class SessionClient {
 public:
  // Registers with the session manager on `bus`, if one runs there; the
  // start does not wait for it. `end_session` closes the window.
  SessionClient(GDBusConnection* bus, std::string app_id, std::function<void()> end_session);
  ~SessionClient();
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  // The process is about to end: a session that is ending may go on, and
  // otherwise the client leaves the session manager's list.
  void process_ending();

 private:
  static void on_owner(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_signal(GDBusConnection*, const char* sender, const char* path, const char* interface,
                        const char* name, GVariant* parameters, gpointer self);
  // EndSessionResponse, yes: queued while the process goes on, or waited
  // for (a bounded moment) when the process is about to end.
  enum class Delivery { queued, before_exit };
  void say_yes(Delivery delivery);

  GDBusConnection* bus_;
  std::string app_id_;
  std::function<void()> end_session_;
  GCancellable* cancellable_;
  std::string manager_;  // the session manager's unique name: signals from no one else count
  std::string path_;     // this client's object, once registered
  guint subscription_ = 0;
  bool session_ending_ = false;
  bool answered_end_ = false;
};

}  // namespace corvander::gtk
