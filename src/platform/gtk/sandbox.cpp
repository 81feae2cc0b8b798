#include "sandbox.h"

#include <glib.h>

namespace corvander::gtk {

std::expected<void, std::string> probe_web_process_sandbox() {
  // The bubblewrap that WebKitGTK itself runs (Debian's WebKitGTK depends on it).
  constexpr const char* bubblewrap = "/usr/bin/bwrap";
  if (!g_file_test(bubblewrap, G_FILE_TEST_IS_EXECUTABLE)) return std::unexpected(std::string(bubblewrap) + " is missing");
  const char* argv[] = {bubblewrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "/bin/true", nullptr};
  gchar* said = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_CLOEXEC_PIPES), nullptr,
                                nullptr, nullptr, &said, &status, &error);
  if (!ran) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected(message);
  }
  std::string text = said ? said : "";
  g_free(said);
  if (g_spawn_check_wait_status(status, nullptr)) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return std::unexpected(text.empty() ? "bubblewrap failed" : text);
}

}  // namespace corvander::gtk
