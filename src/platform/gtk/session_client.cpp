#include "session_client.h"

#include <cstdlib>
#include <utility>

namespace corvander::gtk {
namespace {

constexpr const char* manager_name = "org.gnome.SessionManager";
constexpr const char* manager_path = "/org/gnome/SessionManager";
constexpr const char* client_interface = "org.gnome.SessionManager.ClientPrivate";
// A call at the end waits this long at most: the process is ending.
constexpr int last_call_timeout_ms = 1000;

}  // namespace

SessionClient::SessionClient(GDBusConnection* bus, std::string app_id, std::function<void()> end_session)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      app_id_(std::move(app_id)),
      end_session_(std::move(end_session)),
      cancellable_(g_cancellable_new()) {
  // Who owns the name now: the registration goes to that peer, and its
  // signals are the only ones heard. No session manager is started for us.
  g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", g_variant_new("(s)", manager_name), G_VARIANT_TYPE("(s)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_, on_owner, this);
}

SessionClient::~SessionClient() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_object_unref(bus_);
}

void SessionClient::on_owner(GObject* bus, GAsyncResult* result, gpointer data) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!reply) return;  // no session manager (or cancelled: `data` is gone)
  auto* self = static_cast<SessionClient*>(data);
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  self->manager_ = owner;
  g_variant_unref(reply);
  // The id the session manager gave this start, if it started us; it is
  // ours alone, not for the page processes.
  const char* startup = std::getenv("DESKTOP_AUTOSTART_ID");
  const std::string startup_id = startup ? startup : "";
  unsetenv("DESKTOP_AUTOSTART_ID");
  g_dbus_connection_call(self->bus_, self->manager_.c_str(), manager_path, manager_name, "RegisterClient",
                         g_variant_new("(ss)", self->app_id_.c_str(), startup_id.c_str()), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, self->cancellable_, on_registered, self);
}

void SessionClient::on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!reply) return;
  auto* self = static_cast<SessionClient*>(data);
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  self->path_ = path;
  g_variant_unref(reply);
  self->subscription_ = g_dbus_connection_signal_subscribe(
      self->bus_, self->manager_.c_str(), client_interface, nullptr, self->path_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self, nullptr);
}

void SessionClient::on_signal(GDBusConnection*, const char* sender, const char*, const char*, const char* name,
                              GVariant*, gpointer data) {
  auto* self = static_cast<SessionClient*>(data);
  if (!sender || self->manager_ != sender) return;
  const std::string_view signal = name;
  if (signal == "QueryEndSession") {
    // Nothing here holds a log-out: yes at once. The game goes on until
    // the session really ends.
    self->say_yes(Delivery::queued);
  } else if (signal == "EndSession" || signal == "Stop") {
    // Answered when the process ends, after the page's goodbye (within its
    // bound): the session waits for it, then signals what is left.
    self->session_ending_ = true;
    self->end_session_();
  }
  // CancelEndSession: the log-out was called off; nothing changed here.
}

void SessionClient::say_yes(Delivery delivery) {
  GVariant* answer = g_variant_new("(bs)", TRUE, "");
  if (delivery == Delivery::queued) {
    g_dbus_connection_call(bus_, manager_.c_str(), path_.c_str(), client_interface, "EndSessionResponse", answer,
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    return;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus_, manager_.c_str(), path_.c_str(), client_interface,
                                                "EndSessionResponse", answer, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, last_call_timeout_ms, nullptr,
                                                nullptr);
  if (reply) g_variant_unref(reply);
}

void SessionClient::process_ending() {
  if (path_.empty()) return;
  if (session_ending_) {
    if (!std::exchange(answered_end_, true)) say_yes(Delivery::before_exit);
    return;
  }
  // Leaving on our own: off the session manager's list.
  GVariant* reply = g_dbus_connection_call_sync(bus_, manager_.c_str(), manager_path, manager_name,
                                                "UnregisterClient", g_variant_new("(o)", path_.c_str()), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, last_call_timeout_ms, nullptr,
                                                nullptr);
  if (reply) g_variant_unref(reply);
  path_.clear();
}

}  // namespace corvander::gtk
