// Entry and lifecycle on GTK: key from getrandom, the loop on the main
// thread, the main window once the loop runs, and the ways the process ends.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "gobject_ptr.h"
#include "main_window.h"
#include "platform/shell.h"
#include "renderer_probe.h"
#include "sandbox.h"
#include "session_client.h"
#include "shell_gtk.h"
#include "trace.h"
#include "window_icon_png.h"

namespace corvander::platform {

Shell::Shell(const AppDescription& desc, const BridgeKey& k)
    : ShellCommon(desc, k, linux_app_origin, linux_bridge_origin) {}

Shell::~Shell() = default;

void Shell::quit(int status) {
  exit_status = status;
  gtk_main_quit();
}

void ShellDeleter::operator()(Shell* shell) const { delete shell; }

void prepare_process() {
  // Asked now, answered when the web context is made. The renderer's child
  // is forked first, while the process has no other thread.
  gtk::start_renderer_probe();
  gtk::start_web_process_sandbox_probe();
}

BridgeKeyBytes random_key_bytes() {
  CORVANDER_TRACE("entry: bridge key");
  BridgeKeyBytes bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::string("getrandom failed: ") + std::strerror(errno));
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::optional<WindowIcon> load_default_window_icon() {
  gtk::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::nullopt;
  bool ok = gdk_pixbuf_loader_write(loader.get(), window_icon_png.data(), window_icon_png.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf || gdk_pixbuf_get_n_channels(pixbuf) != 4 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return std::nullopt;
  WindowIcon icon;
  icon.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  icon.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  icon.rgba.reserve(std::size_t{icon.width} * icon.height * 4);
  for (std::uint32_t row = 0; row < icon.height; ++row)
    icon.rgba.insert(icon.rgba.end(), pixels + std::size_t(row) * stride,
                     pixels + std::size_t(row) * stride + icon.width * 4);
  return icon;
}

namespace {

Shell* running_shell = nullptr;

// The session is ending (a signal, or the session manager's word): the
// window closes as the user closes it, so that the page's goodbye is
// said, and the process leaves with status 0 within the goodbye's bound.
void end_session() {
  if (running_shell && running_shell->main_window) return running_shell->main_window->close();
  if (running_shell && running_shell->session) running_shell->session->process_ending();
  std::fflush(stdout);
  _exit(0);
}

gboolean on_session_signal(gpointer) {
  // SIGTERM or SIGHUP.
  end_session();
  return G_SOURCE_CONTINUE;
}

// A later start asked for the window: it comes forward, unless it is
// closing (false then: that start opens its own). One still being made
// comes by itself.
bool bring_forward(Shell& shell) {
  if (!shell.main_window) return true;
  if (shell.main_window->closing()) return false;
  shell.main_window->present();
  return true;
}

void on_activate(GApplication*, gpointer data) { bring_forward(*static_cast<Shell*>(data)); }

// The running instance's answer to a later start: whether it brought its
// window forward (false while it is closing). An interface of our own, on
// the application's object, beside GApplication's.
constexpr const char* instance_interface = "dev.pelloran.corvander.Instance";
constexpr const char* instance_xml =
    "<node><interface name='dev.pelloran.corvander.Instance'>"
    "<method name='Raise'><arg type='b' direction='out'/></method>"
    "</interface></node>";

std::string object_path_of(std::string_view identifier) {
  std::string path = "/";
  for (char c : identifier) path += c == '.' ? '/' : c;
  return path;
}

void answer_raise(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer) {
  const bool raised = !running_shell || bring_forward(*running_shell);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", raised));
}

void offer_raise(GApplication* app, std::string_view identifier) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(instance_xml, nullptr);
  if (!node) return;
  static const GDBusInterfaceVTable vtable{.method_call = answer_raise, .get_property = nullptr,
                                          .set_property = nullptr, .padding = {}};
  g_dbus_connection_register_object(bus, object_path_of(identifier).c_str(), node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

enum class Raised { yes, closing, not_asked };

Raised raise_running(GApplication* app, std::string_view identifier) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) return Raised::not_asked;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, std::string(identifier).c_str(),
                                                object_path_of(identifier).c_str(), instance_interface, "Raise",
                                                nullptr, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
                                                nullptr, &error);
  if (!reply) {
    // It went meanwhile: this start is the one. Otherwise (an instance from
    // before this answer existed, or one that does not answer) it is
    // asked the old way.
    const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    g_clear_error(&error);
    return gone ? Raised::closing : Raised::not_asked;
  }
  gboolean raised = FALSE;
  g_variant_get(reply, "(b)", &raised);
  g_variant_unref(reply);
  return raised ? Raised::yes : Raised::closing;
}

// One instance per user: the first start owns the application's unique
// name on the session bus; a later start asks it to raise its window and
// ends with status 0. While it is closing, the later start runs on its own
// (it waits for the closing one's profile). Without a session bus every
// start runs on its own.
GApplication* claim_instance(std::string_view identifier) {
  GApplication* app = g_application_new(std::string(identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    g_clear_error(&error);
    g_object_unref(app);
    return nullptr;
  }
  if (!g_application_get_is_remote(app)) {
    offer_raise(app, identifier);
    return app;
  }
  CORVANDER_TRACE("another instance runs: raising it");
  const Raised raised = raise_running(app, identifier);
  if (raised == Raised::closing) {
    g_object_unref(app);
    return nullptr;
  }
  if (raised == Raised::not_asked) g_application_activate(app);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  std::fflush(stdout);
  _exit(0);
}

// Every event of the process's windows passes here first.
void on_event(GdkEvent* event, gpointer) {
  if (Shell* shell = running_shell) {
    switch (event->type) {
      case GDK_KEY_PRESS:
        shell->keys_down.pressed(event->key.hardware_keycode);
        break;
      case GDK_KEY_RELEASE:
        shell->keys_down.released(event->key.hardware_keycode);
        break;
      case GDK_DELETE:
        // The window manager's close of the main window always reaches it:
        // GTK would drop it while a prompt of ours holds its modal grab.
        if (shell->main_window && shell->main_window->is(event->any.window)) {
          shell->main_window->close();
          return;
        }
        break;
      default:
        break;
    }
  }
  gtk_main_do_event(event);
}

gboolean open_windows(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  CORVANDER_TRACE("loop ready: opening the main window");
  auto window = gtk::MainWindow::create(*shell, shell->description.windows.front());
  if (!window) fail(window_failure_message(window.error()));
  shell->main_window = std::move(*window);
  return G_SOURCE_REMOVE;
}

}  // namespace

void release_instance(Shell& shell) {
  GApplication* app = shell.instance.get();
  GDBusConnection* bus = app ? g_application_get_dbus_connection(app) : nullptr;
  if (!bus) return;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", g_application_get_application_id(app)), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
      nullptr);
  if (reply) g_variant_unref(reply);
}

namespace {

int open_lock_file(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::string closing_marker(const std::string& folder) { return folder + "/.closing"; }

// Whether another process has marked the profile's window as closing: a
// lock tested, not taken (a record lock, which F_GETLK can ask about).
bool profile_closing_elsewhere(const std::string& folder) {
  const int fd = open_lock_file(closing_marker(folder));
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool held = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return held;
}

}  // namespace

void hold_data_folder(const std::string& folder) {
  const int fd = open_lock_file(folder + "/.instance-lock");
  if (fd < 0) return;  // a folder we cannot lock is still ours to use
  // Kept open (and locked) until the process ends.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  // Held by a client that is not closing: this start runs beside it, as
  // starts without a session bus always have, at once.
  if (!profile_closing_elsewhere(folder)) return;
  const auto step = std::chrono::milliseconds(20);
  for (auto waited = std::chrono::milliseconds(0); waited < profile_wait; waited += step) {
    g_usleep(static_cast<gulong>(std::chrono::microseconds(step).count()));
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) return;
  }
  gtk::write_diagnostic(profile_wait_ran_out());
}

void mark_closing(const std::string& folder) {
  // Kept open, and the lock with it, until the process ends.
  const int fd = open_lock_file(closing_marker(folder));
  if (fd < 0) return;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &whole) != 0) close(fd);
}

std::expected<ShellPtr, std::string> build_shell(const AppDescription& description, const BridgeKey& key) {
  if (getpid() != gettid()) fail("the shell must be built on the main thread");
  pthread_setname_np(pthread_self(), "main");
  CORVANDER_TRACE("building the shell");
  GApplication* instance = claim_instance(description.identity.identifier);
  CORVANDER_TRACE("instance claimed");
  // One name for the window everywhere: the Wayland app_id and the X11
  // class are the desktop entry's id, by which docks find its icon and name.
  const std::string identifier(description.identity.identifier);
  g_set_prgname(identifier.c_str());
  // No arguments are handed to GTK: the command line changes nothing.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("GTK: cannot open the display");
  gdk_set_program_class(identifier.c_str());  // GTK's start-up capitalises it otherwise
  g_unix_signal_add(SIGTERM, on_session_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_session_signal, nullptr);
  CORVANDER_TRACE("GTK ready");
  ShellPtr shell(new Shell(description, key));
  shell->instance = gtk::GObjectPtr<GApplication>(instance);
  if (instance) g_signal_connect(instance, "activate", G_CALLBACK(on_activate), shell.get());
  if (GDBusConnection* bus = instance ? g_application_get_dbus_connection(instance) : nullptr)
    shell->session = std::make_unique<gtk::SessionClient>(bus, identifier, end_session);
  return shell;
}

void run_shell(ShellPtr shell) {
  running_shell = shell.get();
  gdk_event_handler_set(on_event, nullptr, nullptr);
  g_idle_add(open_windows, shell.get());
  gtk_main();
  // The last window is gone. Nothing else is torn down: the web view's
  // processes end with their connection to this one.
  if (shell->session) shell->session->process_ending();
  std::fflush(stdout);
  _exit(shell->exit_status);
}

void fail(std::string_view message, std::source_location where) {
  char name[16] = "";
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) std::strcpy(name, "<unnamed>");
  write_fatal_report(name, where, message);
  std::abort();
}

}  // namespace corvander::platform
