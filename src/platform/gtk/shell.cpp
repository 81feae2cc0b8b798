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
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "gobject_ptr.h"
#include "main_window.h"
#include "platform/shell.h"
#include "sandbox.h"
#include "shell_gtk.h"
#include "trace.h"
#include "window_icon_png.h"

namespace corvander::gtk {

void write_diagnostic(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void add_button_with_access_key(GtkDialog* dialog, std::string_view label, gint response) {
  std::string text = "_";
  text.append(label);
  gtk_dialog_add_button(dialog, text.c_str(), response);
}

}  // namespace corvander::gtk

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
  // Asked now, answered when the web context is made.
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

gboolean on_session_end(gpointer) {
  // SIGTERM or SIGHUP: the session is ending. The window closes as the
  // user closes it, so that the page's goodbye is said, and the process
  // leaves with status 0 within the goodbye's bound.
  if (running_shell && running_shell->main_window) {
    running_shell->main_window->close();
    return G_SOURCE_CONTINUE;
  }
  std::fflush(stdout);
  _exit(0);
}

void on_activate(GApplication*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->main_window && !shell->main_window->closing()) shell->main_window->present();
}

// One instance per user: the first start owns the application's unique
// name on the session bus; a later start hands it an activation and ends
// with status 0. Without a session bus every start runs on its own.
GApplication* claim_instance(std::string_view identifier) {
  GApplication* app = g_application_new(std::string(identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    g_clear_error(&error);
    g_object_unref(app);
    return nullptr;
  }
  if (g_application_get_is_remote(app)) {
    CORVANDER_TRACE("another instance runs: activating it");
    g_application_activate(app);
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    std::fflush(stdout);
    _exit(0);
  }
  return app;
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

void hold_data_folder(const std::string& folder) {
  const std::string path = folder + "/.instance-lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;  // a folder we cannot lock is still ours to use
  // Kept open (and locked) until the process ends. A window that is
  // closing lets go within its goodbye's bound; past a few seconds more
  // the holder is not closing (no session bus: every start runs on its
  // own), and this start goes on as it always did.
  for (int waited_ms = 0; flock(fd, LOCK_EX | LOCK_NB) != 0 && waited_ms < 5000; waited_ms += 20) {
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    g_usleep(20'000);
  }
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
  g_unix_signal_add(SIGTERM, on_session_end, nullptr);
  g_unix_signal_add(SIGHUP, on_session_end, nullptr);
  CORVANDER_TRACE("GTK ready");
  ShellPtr shell(new Shell(description, key));
  shell->instance = gtk::GObjectPtr<GApplication>(instance);
  if (instance) g_signal_connect(instance, "activate", G_CALLBACK(on_activate), shell.get());
  return shell;
}

void run_shell(ShellPtr shell) {
  running_shell = shell.get();
  g_idle_add(open_windows, shell.get());
  gtk_main();
  // The last window is gone. Nothing else is torn down: the web view's
  // processes end with their connection to this one.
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
