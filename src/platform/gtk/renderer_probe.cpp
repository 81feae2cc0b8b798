/*
 * Puts the question to the GL driver in two halves: the start forks a child that writes the
 * renderer's name into a pipe, and the result call reads that pipe to its end, reaps the child and
 * keeps what it learned. Both halves share one static record, and once its answer is set later
 * calls return it without touching the child. Where no child is needed, or none can be made, the
 * start sets the answer itself. A child that fails or hangs costs only the name: the facts found
 * beforehand still stand.
 */
#include "renderer_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace corvander::gtk {
namespace {

// Past this the driver is stuck: nothing is known, the engine chooses.
constexpr int probe_bound_ms = 2000;

struct Probe {
  bool started = false;
  RendererProbe known;  // what needs no child
  pid_t pid = -1;
  int said_fd = -1;     // the child's answer
  // While this is empty after the start, pid and said_fd belong to a child still to be read and
  // reaped.
  std::optional<RendererProbe> answer;
};

Probe& probe() {
  static Probe instance;
  return instance;
}

bool render_node_exists() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}

// In the child: a context as the engine makes one off screen (EGL, GLES,
// no window), and its renderer's name.
std::string ask_egl() {
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay display = get_platform_display
                           ? get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                           : EGL_NO_DISPLAY;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return {};
  std::string renderer;
  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  if (eglBindAPI(EGL_OPENGL_ES_API)) {
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
      // A context must stop being current before it can really be destroyed. The name is already
      // copied, since glGetString's memory belongs to GL.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  return renderer;
}

}  // namespace

void start_renderer_probe() {
  Probe& p = probe();
  if (p.started) return;
  p.started = true;
  if (const char* forced = g_getenv(std::string(rendering_variable).c_str()); forced && *forced)
    p.known.forced = forced;
  p.known.gpu_device = render_node_exists();
  // Nothing to ask where the answer is already decided.
  if (p.known.forced || !p.known.gpu_device) {
    p.answer = p.known;
    return;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    p.answer = p.known;
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    const std::string renderer = ask_egl();
    const ssize_t written = write(pipe_fds[1], renderer.data(), renderer.size());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which must run only
    // there.
    _exit(written < 0 ? 1 : 0);
  }
  // The parent's copy of the write end has to go: with it open, read would never see the end of
  // the pipe, and even a quick answer would be thrown away at the bound.
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    p.answer = p.known;
    return;
  }
  p.pid = pid;
  p.said_fd = pipe_fds[0];
}

const RendererProbe& renderer_probe_result() {
  Probe& p = probe();
  start_renderer_probe();
  if (p.answer) return *p.answer;
  RendererProbe known = p.known;
  std::string said;
  char buffer[512];
  // One deadline in microseconds covers all rounds: a poll interrupted after 500 ms is followed by
  // one of at most 1500 ms, not a fresh 2000.
  const gint64 deadline = g_get_monotonic_time() + gint64{probe_bound_ms} * 1000;
  for (;;) {
    const gint64 left_ms = (deadline - g_get_monotonic_time()) / 1000;
    pollfd wait{.fd = p.said_fd, .events = POLLIN, .revents = 0};
    const int ready = left_ms > 0 ? poll(&wait, 1, static_cast<int>(left_ms)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      kill(p.pid, SIGKILL);  // a driver that hangs: nothing known
      said.clear();
      break;
    }
    const ssize_t n = read(p.said_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  close(p.said_fd);
  while (waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  // An empty answer leaves the renderer unset, so callers see "unknown" and not a blank name.
  if (!said.empty()) known.renderer = said;
  p.answer = known;
  return *p.answer;
}

}  // namespace corvander::gtk
