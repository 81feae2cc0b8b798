"""What every benchmark shares: a virtual display (X11, optionally with a
window manager, or a headless Wayland compositor) and one session bus for
all its runs, a program started there with a home of its own and ended
with its whole group, the CPU time its processes spent, and a quiet HTTP
handler for the benchmark's loopback stand."""

import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "linux"))
import harness  # noqa: E402  (the tests' Wayland compositor)


class Session:
    """Xvfb on `display`, openbox when asked, and a session bus."""

    def __init__(self, display, window_manager=False):
        self.display = display
        self.processes = [subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        time.sleep(1)
        if window_manager:
            self.processes.append(subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display),
                                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.bus = self.start_bus()

    def start_bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True)
        self.processes.append(bus)
        return bus.stdout.readline().strip()

    def env(self, home):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND", "DBUS_SESSION"))}
        env.update(DISPLAY=self.display, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                   XDG_CONFIG_HOME=f"{home}/config", LANG="en_US.UTF-8", DBUS_SESSION_BUS_ADDRESS=self.bus)
        return env

    def stop(self):
        for process in reversed(self.processes):
            process.kill()


class WaylandSession(Session):
    """weston's headless back end (software rendering), started as the
    end-to-end tests start it, and a session bus."""

    def __init__(self):
        self.display = None
        self.compositor = harness.WaylandSession().start()
        self.processes = []
        self.bus = self.start_bus()

    def env(self, home):
        env = super().env(home)
        del env["DISPLAY"]
        env.update(XDG_RUNTIME_DIR=self.compositor.runtime_dir, WAYLAND_DISPLAY=self.compositor.socket,
                   GDK_BACKEND="wayland")
        return env

    def stop(self):
        super().stop()
        self.compositor.stop()


def cpu_seconds(session_id):
    """CPU time (user and system) so far of each process in a session (a
    Run's: its program's pid), keyed by pid and name."""
    tick = os.sysconf("SC_CLK_TCK")
    spent = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # gone meanwhile
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == session_id:  # the session, field 6 of proc(5)
            spent[(int(pid), name)] = (int(fields[11]) + int(fields[12])) / tick
    return spent


class Run:
    """One program in the session, in a group of its own: a fresh home
    unless one is kept (a returning user's), ended with its whole group."""

    def __init__(self, session, command, home=None, prefix="bench-"):
        self.keep = home is not None
        self.home = home or tempfile.mkdtemp(prefix=prefix)
        self.env = session.env(self.home)
        command = [part.replace("@HOME@", self.home) for part in command]
        self.proc = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        if not self.keep:
            shutil.rmtree(self.home, ignore_errors=True)
        time.sleep(0.5)


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A stand's handler that logs nothing and answers with a whole body."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def send(self, body, kind="text/html"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a program ended mid-request is no fault of the stand's


def serve(port, handler):
    server = QuietServer(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def spread(values, digits=0):
    """A figure as the tables give it: median (min–max)."""
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f})"


def publish(lines, out):
    """Prints the table and writes it to `out` when one is named."""
    text = "\n".join(lines) + "\n"
    print(text)
    if out:
        with open(out, "w") as f:
            f.write(text)
