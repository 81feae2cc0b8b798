"""A loopback stand, a virtual desktop and the real client, for end-to-end tests."""

import base64
import http.server
import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

CLIENT = os.environ.get("CORVANDER_CLIENT", "")
STAND_URL = os.environ.get("CORVANDER_STAND_URL", "http://127.0.0.1:47801/ov/")


def wait_for(predicate, timeout=20.0, step=0.1, what="condition"):
    """Polls until predicate() is truthy; returns its value or raises."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class Mark:
    """A point in the stand's logs: how many requests and reports came before it."""

    def __init__(self, requests, reports):
        self.requests, self.reports = requests, reports


class Stand:
    """The stand on loopback: logs every request, serves a page per test
    under /ov/, and takes the reports that its pages post to /report."""

    def __init__(self, url=STAND_URL, tls=None):
        """tls: (certificate file, key file) for an https stand."""
        self.tls = tls
        parts = urllib.parse.urlsplit(url)
        self.host, self.port, self.base = parts.hostname, parts.port, parts.path
        self.requests = []
        self.reports = []
        self.status = 200
        self.html = "<!doctype html><title>stand</title><p>stand</p>"
        self.extra_pages = {}
        self.set_cookie = None
        self.extra_headers = {}   # path -> [(name, value)] for extra_pages
        self.delays = {}          # path -> seconds before the answer
        self.holds = {}           # path -> threading.Event: no answer until the test sets it
        self.trickle = {}         # path -> seconds over which the body is sent, in ten pieces
        self.cut_short = set()    # paths whose body stops halfway and the connection with it
        self.basic_auth = {}      # path -> "user:password" that HTTP Basic (RFC 7617) asks for
        # A stand that answers the probe but drops every page load, and one
        # whose server is gone: the connection ends without an answer.
        self.drop_navigations = False
        self.down = False
        self.lock = threading.Lock()
        self.server = None

    def start(self):
        stand = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self, body=b""):
                with stand.lock:
                    stand.requests.append({
                        "method": self.command, "path": self.path,
                        "headers": {k.lower(): v for k, v in self.headers.items()},
                    })

            def _send(self, status, body, content_type="text/html; charset=utf-8", headers=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def _send_slowly(self, body, path, headers):
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                pieces = 10
                step = -(-len(body) // pieces)
                for i in range(pieces):
                    if path in stand.cut_short and i == pieces // 2:
                        self.close_connection = True
                        self.wfile.flush()
                        self.connection.shutdown(socket.SHUT_RDWR)
                        return
                    self.wfile.write(body[i * step:(i + 1) * step])
                    self.wfile.flush()
                    time.sleep(stand.trickle.get(path, 0) / pieces)

            def do_GET(self):
                self._record()
                path = urllib.parse.urlsplit(self.path).path
                document = "text/html" in self.headers.get("Accept", "")
                if stand.down or (stand.drop_navigations and document):
                    self.close_connection = True
                    return
                if path in stand.delays:
                    time.sleep(stand.delays[path])
                if path in stand.holds:
                    stand.holds[path].wait(120)
                if path in stand.basic_auth:
                    wanted = "Basic " + base64.b64encode(stand.basic_auth[path].encode()).decode()
                    if self.headers.get("Authorization") != wanted:
                        return self._send(401, b"who are you?", "text/plain",
                                          headers=[("WWW-Authenticate", 'Basic realm="stand"')])
                if path in stand.extra_pages:
                    body = stand.extra_pages[path]
                    body = body if isinstance(body, bytes) else body.encode()
                    if path in stand.trickle or path in stand.cut_short:
                        return self._send_slowly(body, path, stand.extra_headers.get(path, ()))
                    return self._send(200, body, headers=stand.extra_headers.get(path, ()))
                if path == stand.base:
                    headers = [("Set-Cookie", stand.set_cookie)] if stand.set_cookie else []
                    return self._send(stand.status, stand.html.encode(), headers=headers)
                self._send(404, b"not here", "text/plain")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                self._record(body)
                if self.path == "/report":
                    with stand.lock:
                        stand.reports.append(json.loads(body or b"null"))
                    return self._send(204, b"", "text/plain")
                self._send(404, b"", "text/plain")

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a client that gives up (a refused certificate, say) is no fault of the stand's

        self.server = Server((self.host, self.port), Handler)
        if self.tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*self.tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def mark(self):
        """Where the stand's logs are now. Take it before an action: a wait
        that follows the action looks only at what came after it, never at
        a report or a request that an earlier step left behind."""
        with self.lock:
            return Mark(len(self.requests), len(self.reports))

    def requests_since(self, since=None):
        with self.lock:
            return list(self.requests[since.requests if since else 0:])

    def reports_since(self, since):
        with self.lock:
            return list(self.reports[since.reports:])

    def page_requests(self, since=None):
        return [r for r in self.requests_since(since) if urllib.parse.urlsplit(r["path"]).path == self.base]

    def navigations(self, since=None):
        """Top-level loads of the stand page (not the probe's fetch)."""
        return [r for r in self.page_requests(since) if "text/html" in r["headers"].get("accept", "")]

    def probes(self, since=None):
        return [r for r in self.page_requests(since) if "text/html" not in r["headers"].get("accept", "")]

    def report(self, kind, since, timeout=20.0):
        """The first report of `kind` that arrived after the mark `since`."""
        def find():
            return next((r for r in self.reports_since(since) if isinstance(r, dict) and r.get("kind") == kind),
                        None)
        return wait_for(find, timeout, what=f"report {kind!r}")


class Desktop:
    """Xvfb with openbox: a window manager is what makes full screen work."""

    def __init__(self, width=1280, height=1024, with_window_manager=True):
        self.size = (width, height)
        self.with_window_manager = with_window_manager
        self.display = None
        self.procs = []

    def start(self, attempts=3):
        """Starts a fresh server and window manager; a start that stalls is
        thrown away whole and tried again, with what openbox said kept."""
        failures = []
        for _ in range(attempts):
            try:
                self._start_once()
                return self
            except AssertionError as e:
                failures.append(str(e))
                self.stop()
        raise AssertionError("virtual desktop did not start: " + " | ".join(failures))

    def _start_once(self):
        w, h = self.size
        # Xvfb picks a free display itself and writes its number to the pipe
        # once it is listening, so parallel runs never race for one.
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{w}x{h}x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.procs.append(xvfb)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip() if select.select([pipe], [], [], 15)[0] else ""
        if not number:
            raise AssertionError(f"Xvfb did not listen (status {xvfb.poll()})")
        self.display = f":{number}"
        if not self.with_window_manager:
            return
        with tempfile.TemporaryFile() as log:
            wm = subprocess.Popen(["openbox"], env=self.env(), stdout=log, stderr=subprocess.STDOUT)
            self.procs.append(wm)

            def ready():
                if wm.poll() is not None:
                    return "exited"
                return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(["xprop", "-root"])
            try:
                state = wait_for(ready, 15, 0.2, what="openbox")
            except AssertionError:
                state = "stalled"
            if state is not True:
                log.seek(0)
                said = log.read().decode(errors="replace").strip().replace("\n", " / ")[-400:]
                raise AssertionError(f"openbox {state} on {self.display}: {said or 'nothing said'}")

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND", "DBUS_SESSION"))}
        env["DISPLAY"] = self.display
        env.update(extra)
        return env

    def run(self, args, timeout=30):
        return subprocess.run(args, env=self.env(), capture_output=True, text=True, timeout=timeout).stdout

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        self.procs = []

    def windows(self, pid):
        """The top-level windows that the window manager manages for a process."""
        out = self.run(["xprop", "-root", "_NET_CLIENT_LIST"])
        ids = re.findall(r"0x[0-9a-f]+", out)
        return [w for w in ids if self.belongs_to(w, pid)]

    def belongs_to(self, window, pid):
        """Whether the window's _NET_WM_PID is that process (that number exactly)."""
        return re.search(rf"= {pid}$", self.run(["xprop", "-id", window, "_NET_WM_PID"]).strip()) is not None

    def window_named(self, name, pid=None):
        """The first visible window of that name (of that process, when given)."""
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"])
        ids = out.split()
        if pid is not None:
            ids = [w for w in ids if self.belongs_to(w, pid)]
        return ids[0] if ids else None

    def title(self, window):
        return self.run(["xdotool", "getwindowname", window]).strip()

    def geometry(self, window):
        """Client area position and size, as X reports them."""
        out = self.run(["xwininfo", "-id", window])
        info = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    info[key] = int(line.split(":")[1])
        return (info.get("Absolute upper-left X"), info.get("Absolute upper-left Y"),
                info.get("Width"), info.get("Height"))

    def focus(self, window):
        if self.with_window_manager:
            self.run(["xdotool", "windowactivate", "--sync", window])
        else:
            # Without a window manager nothing answers an activation request,
            # and a focus change may never be reported back: set it and go on.
            self.run(["xdotool", "windowfocus", window])
            time.sleep(0.3)

    def key(self, window, *keys):
        self.focus(window)
        self.run(["xdotool", "key", "--clearmodifiers", *keys])

    def click(self, window, x, y):
        self.focus(window)
        self.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"])

    def click_accessible(self, window, node):
        """Clicks the middle of an accessible object, by its screen box."""
        x, y, w, h = node["box"]
        self.focus(window)
        self.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"])

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env(), check=True)


class Client:
    """The real executable, with its own data folder and captured output."""

    def __init__(self, desktop, data_home=None, lang="en_US.UTF-8", env=None, launcher=(), new_session=False):
        """launcher: a command that runs the client (given as its last argument);
        new_session: the client leads a process group of its own, as a
        desktop session's processes are signalled together."""
        self.new_session = new_session
        self.desktop = desktop
        self.launcher = list(launcher)
        self.extra_env = env or {}
        self.own_home = data_home is None
        self.data_home = data_home or tempfile.mkdtemp(prefix="corvander-data-")
        self.lang = lang
        self.proc = None
        self.log_dir = tempfile.mkdtemp(prefix="corvander-log-")

    def start(self, *args):
        env = self.desktop.env(XDG_DATA_HOME=self.data_home, LANG=self.lang, LC_ALL="", LC_MESSAGES="",
                               HOME=self.data_home, **self.extra_env)
        self.stdout = open(os.path.join(self.log_dir, "stdout"), "wb")
        self.stderr = open(os.path.join(self.log_dir, "stderr"), "wb")
        self.proc = subprocess.Popen([*self.launcher, CLIENT, *args], env=env, stdout=self.stdout,
                                     stderr=self.stderr, start_new_session=self.new_session)
        return self

    def window(self, timeout=20.0):
        """This process's main window: never one that an earlier client left."""
        return wait_for(lambda: self.desktop.window_named("Corvander", self.proc.pid), timeout,
                        what="the main window")

    def stderr_text(self):
        self.stderr.flush()
        with open(os.path.join(self.log_dir, "stderr"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def alive(self):
        return self.proc.poll() is None

    def close_window(self):
        """Closes the main window the way a user does (Alt+F4 through the WM)."""
        window = self.desktop.window_named("Corvander")
        self.desktop.key(window, "alt+F4")
        return self.proc.wait(20)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (getattr(self, "stdout", None), getattr(self, "stderr", None)):
            if f:
                f.close()
        if self.own_home:
            shutil.rmtree(self.data_home, ignore_errors=True)
        shutil.rmtree(self.log_dir, ignore_errors=True)


class SessionBus:
    """A private D-Bus session bus, as a desktop session has one."""

    def __enter__(self):
        # Its services (the accessibility bus) inherit its output: none of ours.
        # They share its process group, so they end with it.
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     start_new_session=True)
        self.address = self.proc.stdout.readline().strip()
        self.services = []
        return self

    def __exit__(self, *exc):
        for service in self.services:
            service.kill()
            service.wait()
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.proc.wait(10)

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def notification_service(self):
        """Starts a desktop notification service on this bus; returns a
        function that reads what it was given so far."""
        log = os.path.join(tempfile.mkdtemp(prefix="corvander-notifications-"), "log")
        open(log, "w").close()
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notification_server.py")
        service = subprocess.Popen(["/usr/bin/python3", script, log], env=dict(os.environ, **self.env()),
                                   stdout=subprocess.PIPE, text=True)
        self.services.append(service)
        if service.stdout.readline().strip() != "ready":
            raise AssertionError("the notification service did not start")

        def given():
            with open(log) as f:
                return [json.loads(line) for line in f if line.strip()]
        return given

    def session_manager(self, app_id="dev.pelloran.corvander"):
        """Starts the desktop's session manager on this bus, watching the client `app_id`."""
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "session_manager.py")
        service = subprocess.Popen(["/usr/bin/python3", script, app_id], env=dict(os.environ, **self.env()),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.services.append(service)
        manager = SessionManager(service)
        if manager.line() != "ready":
            raise AssertionError("the session manager did not start")
        return manager

    def accessible(self, desktop):
        """What a screen reader sees of the applications on this bus (see
        accessibility_tree.py); Debian's python3 has the AT-SPI bindings."""
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "accessibility_tree.py")
        out = subprocess.run(["/usr/bin/python3", script], env=desktop.env(**self.env()), capture_output=True,
                             text=True, timeout=60)
        if out.returncode != 0:
            raise AssertionError("accessibility tree: " + out.stderr.strip()[-400:])
        return json.loads(out.stdout)

    def wait_for_accessible(self, desktop, predicate, timeout=30.0, what="an accessible object"):
        """Polls the tree until one object satisfies predicate; returns it."""
        seen = []

        def find():
            nodes = self.accessible(desktop)
            seen[:] = nodes
            return next((n for n in nodes if predicate(n)), None)
        try:
            return wait_for(find, timeout, 0.5, what)
        except AssertionError:
            summary = [f"{n['role']}:{n['name'] or n['text'][:60]!r}{' <' + n['uri'] + '>' if n['uri'] else ''}{' (focused)' if n['focused'] else ''}"
                   for n in seen if n["role"] != "filler"]
            raise AssertionError(f"timed out waiting for {what}; the tree: {summary}")


class SessionManager:
    """The test's session manager (session_manager.py), driven a line at a time."""

    def __init__(self, service):
        self.service = service
        self.said = b""  # read, not yet taken: select() sees only what is still in the pipe

    def line(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.said:
            ready, _, _ = select.select([self.service.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise AssertionError("the session manager said nothing")
            chunk = os.read(self.service.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError("the session manager ended")
            self.said += chunk
        line, self.said = self.said.split(b"\n", 1)
        return line.decode().strip()

    def wait_for_client(self):
        """Waits for a client to register (a line said after it started)."""
        said = self.line()
        if said != "registered":
            raise AssertionError(f"the session manager said {said!r}, not that a client registered")

    def log_out(self, cancel=False):
        """Logs out (called off after the question if `cancel`): what the client answered."""
        self.service.stdin.write("log-out cancel\n" if cancel else "log-out\n")
        self.service.stdin.flush()
        said = []
        while (line := self.line()) != "done":
            said.append(line)
        return said


class DelayingRelay:
    """A TCP relay on loopback that holds every piece of data `delay`
    seconds in each direction, as a link to a distant server does."""

    def __init__(self, target, delay):
        self.target, self.delay = target, delay
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while self.running:
            try:
                near, _ = self.listener.accept()
            except OSError:
                return
            far = socket.create_connection(self.target)
            for source, sink in ((near, far), (far, near)):
                threading.Thread(target=self._carry, args=(source, sink), daemon=True).start()

    def _carry(self, source, sink):
        pieces = []
        arrived = threading.Condition()

        def send():
            while True:
                with arrived:
                    while not pieces:
                        arrived.wait()
                    at, data = pieces.pop(0)
                time.sleep(max(0.0, at + self.delay - time.monotonic()))
                try:
                    if not data:
                        sink.shutdown(socket.SHUT_WR)
                        return
                    sink.sendall(data)
                except OSError:
                    return

        threading.Thread(target=send, daemon=True).start()
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            with arrived:
                pieces.append((time.monotonic(), data))
                arrived.notify()
            if not data:
                return

    def stop(self):
        self.running = False
        self.listener.close()


def self_signed_certificate(folder, host="127.0.0.1"):
    """A certificate no engine trusts, for a stand whose identity cannot be verified."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={host}",
                    "-addext", f"subjectAltName=IP:{host}", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


def port_is_free(host, port):
    with socket.socket() as s:
        return s.connect_ex((host, port)) != 0


class WaylandSession:
    """A Wayland session: weston's headless back end, with its screenshot
    protocol on (--debug). It has no input devices, so nothing here can
    type or click."""

    def __init__(self, width=1280, height=1024, scale=1):
        self.size = (width, height)
        self.scale = scale
        self.runtime_dir = None
        self.proc = None
        self.socket = "corvander-wayland"

    def start(self):
        self.runtime_dir = tempfile.mkdtemp(prefix="corvander-wayland-")
        os.chmod(self.runtime_dir, 0o700)
        config = os.path.join(self.runtime_dir, "weston.ini")
        with open(config, "w") as f:
            # No panel, and a background no page of ours uses.
            f.write("[core]\nidle-time=0\n[shell]\npanel-position=none\nbackground-color=0xff204060\n")
        w, h = self.size
        self.log = open(os.path.join(self.runtime_dir, "weston.log"), "wb")
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--debug", f"--socket={self.socket}",
             f"--width={w}", f"--height={h}", f"--scale={self.scale}", f"--config={config}"],
            env=self.env(), stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: os.path.exists(os.path.join(self.runtime_dir, self.socket)) or self.proc.poll() is not None,
                 15, what="weston's socket")
        if self.proc.poll() is not None:
            raise AssertionError("weston ended: " + self.weston_log()[-400:])
        return self

    def weston_log(self):
        with open(os.path.join(self.runtime_dir, "weston.log"), errors="replace") as f:
            return f.read()

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND", "DBUS_SESSION", "DISPLAY"))}
        env.update(XDG_RUNTIME_DIR=self.runtime_dir, WAYLAND_DISPLAY=self.socket, GDK_BACKEND="wayland")
        env.update(extra)
        return env

    def screenshot(self):
        """The whole output as (width, height, RGB bytes), in buffer pixels."""
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run(["weston-screenshooter"], env=self.env(), cwd=folder, check=True, capture_output=True,
                           timeout=30)
            shot = os.path.join(folder, os.listdir(folder)[0])
            size = subprocess.run(["identify", "-format", "%w %h", shot], capture_output=True, text=True,
                                  check=True).stdout.split()
            rgb = subprocess.run(["convert", shot, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        return int(size[0]), int(size[1]), rgb

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.runtime_dir:
            self.log.close()
            shutil.rmtree(self.runtime_dir, ignore_errors=True)
            self.runtime_dir = None


def protocol_requests(text, request):
    """The arguments of every `interface@id.request(...)` that WAYLAND_DEBUG
    logged, in order, as (object, [argument texts])."""
    found = []
    for m in re.finditer(r"-> (\w+@\d+)\." + re.escape(request) + r"\(([^)]*)\)", text):
        found.append((m.group(1), [a.strip().strip('"') for a in m.group(2).split(",") if a.strip()]))
    return found
