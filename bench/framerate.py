"""A game's frame rate in Corvander against the bare WebKitGTK engine, on
the same page, interleaved round by round on a virtual display.

Two scenes of the benchmark's own, served from its loopback stand: a WebGL
scene bound by rendering (800 lit, rotating cubes, a draw call each) and
a canvas-2D sprite scene (1,500 rotating sprites). Each page counts the
frames it draws over 10 s after a 3 s warm-up and reports the rate. Every
program runs under one session bus shared by all runs, with a fresh home."""

import argparse
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

STAND_PORT = 47811
SCENES = ("webgl", "sprites")
HERE = os.path.dirname(os.path.abspath(__file__))


class Stand:
    """Serves the scene of the current run at /ov/ and takes its report."""

    def __init__(self):
        self.scene = None
        self.reports = []
        self.lock = threading.Lock()

    def start(self):
        stand = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def send(self, body, kind):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                name = {"/bench/measure.js": "measure.js"}.get(self.path.split("?")[0], f"{stand.scene}.html")
                with open(os.path.join(HERE, "scenes", name), "rb") as f:
                    self.send(f.read(), "text/javascript" if name.endswith(".js") else "text/html; charset=utf-8")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with stand.lock:
                    stand.reports.append((time.monotonic(), json.loads(body)))
                self.send(b"", "text/plain")

        server = http.server.ThreadingHTTPServer(("127.0.0.1", STAND_PORT), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return self

    def report_since(self, since):
        with self.lock:
            return next((r for t, r in self.reports if t >= since), None)


def run_once(stand, scene, command, display, bus, timeout=90.0):
    stand.scene = scene
    home = tempfile.mkdtemp(prefix="bench-fps-")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND", "DBUS_SESSION"))}
    env.update(DISPLAY=display, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", LANG="en_US.UTF-8", DBUS_SESSION_BUS_ADDRESS=bus)
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        while time.monotonic() < start + timeout:
            report = stand.report_since(start)
            if report:
                return report["fps"]
            time.sleep(0.1)
        return None
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvander", required=True, help="built with the stand http://127.0.0.1:47811/ov/")
    parser.add_argument("--floor", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scenes", default=",".join(SCENES))
    parser.add_argument("--out", default="")
    args = parser.parse_args()

    stand = Stand().start()
    display = ":78"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    bus_daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                  stdout=subprocess.PIPE, text=True)
    bus = bus_daemon.stdout.readline().strip()
    page = f"http://127.0.0.1:{STAND_PORT}/ov/"
    programs = [
        ("corvander", [args.corvander]),
        ("webkitgtk-floor-sandboxed", [args.floor, page, "--sandbox"]),
        ("webkitgtk-floor", [args.floor, page]),
    ]
    scenes = args.scenes.split(",")
    results = {(scene, name): [] for scene in scenes for name, _ in programs}
    try:
        for round_number in range(args.rounds):
            for scene in scenes:
                for name, command in programs:
                    fps = run_once(stand, scene, command, display, bus)
                    results[(scene, name)].append(fps)
                    print(json.dumps({"round": round_number, "scene": scene, "program": name, "fps": fps}),
                          flush=True)
    finally:
        xvfb.kill()
        bus_daemon.kill()

    lines = [f"Frame rate, frames per second over 10 s after a 3 s warm-up; {args.rounds} interleaved rounds, "
             "median (min–max); ratio: Corvander ÷ peer, median of per-round ratios.", ""]
    lines += ["| scene | program | fps | Corvander ÷ program |", "|---|---|---|---|"]
    for scene in scenes:
        ours = results[(scene, "corvander")]
        for name, _ in programs:
            got = [v for v in results[(scene, name)] if v]
            ratios = [a / b for a, b in zip(ours, results[(scene, name)]) if a and b]
            lines.append(f"| {scene} | {name} | {statistics.median(got):.1f} ({min(got):.1f}–{max(got):.1f}) | "
                         f"{statistics.median(ratios):.2f} |" if got and ratios else f"| {scene} | {name} | – | – |")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
