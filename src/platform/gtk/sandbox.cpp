/*
 * Runs bubblewrap once around a command that does nothing and turns its outcome into success or an
 * error text. The start only spawns it; the result call reads its standard error to the end, waits
 * for its exit and stores the verdict in the shared static record. Later calls return that stored
 * verdict. A missing or unstartable program is answered at the start, with no child to wait for.
 */
#include "sandbox.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace corvander::gtk {
namespace {

// The one probe of the process: a child still running, or an answer.
struct Probe {
  bool started = false;
  GPid pid = 0;
  int said_fd = -1;  // bubblewrap's standard error
  std::optional<std::expected<void, std::string>> answer;
};

Probe& probe() {
  static Probe instance;
  return instance;
}

// Strips newlines and spaces from the end only: "denied \n" becomes "denied", and a text of
// nothing else becomes empty.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

void start_web_process_sandbox_probe() {
  Probe& p = probe();
  if (p.started) return;
  p.started = true;
  // The bubblewrap that WebKitGTK itself runs (Debian's WebKitGTK depends on it).
  constexpr const char* bubblewrap = "/usr/bin/bwrap";
  if (!g_file_test(bubblewrap, G_FILE_TEST_IS_EXECUTABLE)) {
    p.answer = std::unexpected(std::string(bubblewrap) + " is missing");
    return;
  }
  // The whole root is bound read-only so that /bin/true and its libraries can be found inside the
  // new namespaces.
  const char* argv[] = {bubblewrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "/bin/true", nullptr};
  GError* error = nullptr;
  // Reaped by the answer, never by a child watch.
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL |
                                                         G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_CLOEXEC_PIPES),
                                nullptr, nullptr, &p.pid, nullptr, nullptr, &p.said_fd, &error)) {
    p.answer = std::unexpected(std::string(error->message));
    g_error_free(error);
  }
}

std::expected<void, std::string> web_process_sandbox_probe_result() {
  Probe& p = probe();
  start_web_process_sandbox_probe();
  if (p.answer) return *p.answer;
  std::string said;
  char buffer[4096];
  // Reading comes before waiting: a child blocked on a full pipe would never exit. The loop ends
  // when the last write end closes.
  for (;;) {
    const ssize_t n = read(p.said_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  close(p.said_fd);
  int status = 0;
  pid_t reaped = waitpid(p.pid, &status, 0);
  while (reaped < 0 && errno == EINTR) reaped = waitpid(p.pid, &status, 0);
  g_spawn_close_pid(p.pid);
  // The exit status decides, not the text: warnings printed by a run that ends with 0 are dropped.
  if (reaped < 0)
    p.answer = std::unexpected(std::string("cannot wait for bubblewrap: ") + g_strerror(errno));
  else if (g_spawn_check_wait_status(status, nullptr))
    p.answer = std::expected<void, std::string>{};
  else {
    said = trimmed(said);
    p.answer = std::unexpected(said.empty() ? std::string("bubblewrap failed") : said);
  }
  return *p.answer;
}

}  // namespace corvander::gtk
