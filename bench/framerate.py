"""A game's frame rate in Corvander against the bare WebKitGTK engine, on
the same page, interleaved round by round on a virtual display.

Five scenes, served from its loopback stand: three.js (from npm,
bench/package.json) rendering 2,000 lit, rotating meshes; a WebGL scene of
the benchmark's own (800 lit, rotating cubes, a draw call each); PixiJS 8
(from npm) drawing 5,000 rotating sprites with WebGL; a canvas-2D sprite
scene (1,500 rotating sprites); and 300 tiles moved by CSS animations.
Chromium runs beside the engine where it is installed (as an app window). Each page counts the frames it draws over 10 s after a
3 s warm-up and reports the rate; over the same 10 s the benchmark reads
the CPU time of the program's own process and of its page processes, per
frame. Every program runs under one session bus shared by all runs, with a
fresh home, on an X11 display (Xvfb) and on a Wayland one (weston's
headless back end)."""

import argparse
import json
import os
import shutil
import statistics
import threading
import time

from session import QuietHandler, Run, Session, WaylandSession, cpu_seconds, publish, serve, spread

STAND_PORT = 47811
SCENES = ("three", "webgl", "pixi", "sprites", "css")
HERE = os.path.dirname(os.path.abspath(__file__))


class Stand:
    """Serves the scene of the current run at /ov/ and takes its report."""

    def __init__(self):
        self.scene = None
        self.program = None  # the session id of the program being measured
        self.reports = []
        self.lock = threading.Lock()

    def start(self):
        stand = self

        class Handler(QuietHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                if path.startswith("/three/") and "/." not in path:
                    # three.js and PixiJS from npm (bench/package.json), as a game ships them.
                    file = os.path.join(HERE, "node_modules", "three", "build", path[len("/three/"):])
                elif path.startswith("/pixi/") and "/." not in path:
                    file = os.path.join(HERE, "node_modules", "pixi.js", "dist", path[len("/pixi/"):])
                else:
                    file = os.path.join(HERE, "scenes", {"/bench/measure.js": "measure.js"}.get(path, f"{stand.scene}.html"))
                with open(file, "rb") as f:
                    self.send(f.read(), "text/javascript" if file.endswith((".js", ".mjs")) else "text/html; charset=utf-8")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                # Read as the beacon arrives: the count's start and its end.
                spent = cpu_seconds(stand.program) if stand.program else {}
                with stand.lock:
                    stand.reports.append((time.monotonic(), self.path, json.loads(body), spent))
                self.send(b"", "text/plain")

        serve(STAND_PORT, Handler)
        return self

    def report_since(self, since, path):
        with self.lock:
            return next(((body, spent) for t, p, body, spent in self.reports if t >= since and p == path), None)


def per_frame_ms(before, after, frames, own_pid):
    """CPU milliseconds per frame of the program's own process and of its
    other processes (the pages', the network's, a GPU process) over the count."""
    def spent(which):
        return sum(after[key] - before.get(key, 0.0) for key in after if which(key))
    own = spent(lambda key: key[0] == own_pid)
    pages = spent(lambda key: key[0] != own_pid)
    return own * 1000 / frames, pages * 1000 / frames


def run_once(stand, scene, command, session, timeout=90.0):
    """The rate and the CPU per frame; None where the page never reported."""
    stand.scene = scene
    start = time.monotonic()
    with Run(session, command, prefix="bench-fps-") as run:
        stand.program = run.proc.pid
        try:
            while time.monotonic() < start + timeout:
                counted = stand.report_since(start, "/bench/start")
                report = stand.report_since(start, "/bench/fps")
                if counted and report:
                    body, after = report
                    own_ms, page_ms = per_frame_ms(counted[1], after, body["frames"], run.proc.pid)
                    return {"fps": body["fps"], "own_ms": own_ms, "page_ms": page_ms}
                time.sleep(0.1)
            return None
        finally:
            stand.program = None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvander", required=True, help="built with the stand http://127.0.0.1:47811/ov/")
    parser.add_argument("--floor", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scenes", default=",".join(SCENES))
    parser.add_argument("--out", default="")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the client in the same rounds (a bisection's)")
    parser.add_argument("--displays", default="x11,wayland")
    parser.add_argument("--programs", default="corvander,webkitgtk-floor-sandboxed,webkitgtk-floor,chromium",
                        help="which of them run (Chromium where it is installed)")
    args = parser.parse_args()

    stand = Stand().start()
    sessions = {}
    page = f"http://127.0.0.1:{STAND_PORT}/ov/"
    chromium = shutil.which("chromium")
    # Chromium as an app window, with a profile in the run's home; as root it
    # has no sandbox of its own to offer.
    chromium_command = [chromium, f"--app={page}", "--user-data-dir=@HOME@/chromium", "--no-first-run",
                        "--no-default-browser-check", "--window-size=480,860",
                        *(["--no-sandbox"] if os.geteuid() == 0 else [])] if chromium else None
    wanted = args.programs.split(",")
    programs = [(name, command) for name, command in (
        ("corvander", [args.corvander]),
        ("webkitgtk-floor-sandboxed", [args.floor, page, "--sandbox"]),
        ("webkitgtk-floor", [args.floor, page]),
        # The bare engine with each of the settings a software rasteriser may want.
        ("webkitgtk-floor-never-composite", [args.floor, page, "--sandbox", "--never-composite"]),
        ("webkitgtk-floor-no-canvas-acceleration", [args.floor, page, "--sandbox", "--no-canvas-acceleration"]),
        # The engine's own switches for its painting (its environment).
        ("webkitgtk-floor-cpu-painting",
         ["env", "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1", args.floor, page, "--sandbox"]),
        ("webkitgtk-floor-cpu-painting-no-canvas-acceleration",
         ["env", "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1", args.floor, page, "--sandbox", "--no-canvas-acceleration"]),
        ("webkitgtk-floor-no-dmabuf-renderer",
         ["env", "WEBKIT_DISABLE_DMABUF_RENDERER=1", args.floor, page, "--sandbox"]),
        ("webkitgtk-floor-no-dmabuf-renderer-no-canvas-acceleration",
         ["env", "WEBKIT_DISABLE_DMABUF_RENDERER=1", args.floor, page, "--sandbox", "--no-canvas-acceleration"]),
        ("webkitgtk-floor-no-msaa",
         ["env", "WEBKIT_SKIA_MSAA_SAMPLE_COUNT=0", args.floor, page, "--sandbox"]),
        ("chromium", chromium_command),
    ) if name in wanted and command]
    programs += [(name, [path]) for name, path in (also.split("=", 1) for also in args.also)]
    scenes = args.scenes.split(",")
    displays = args.displays.split(",")
    results = {(display, scene, name): [] for display in displays for scene in scenes for name, _ in programs}
    try:
        for display in displays:
            sessions[display] = Session(":78") if display == "x11" else WaylandSession()
        for round_number in range(args.rounds):
            for display in displays:
                for scene in scenes:
                    for name, command in programs:
                        got = run_once(stand, scene, command, sessions[display])
                        results[(display, scene, name)].append(got)
                        print(json.dumps({"round": round_number, "display": display, "scene": scene,
                                          "program": name, **(got or {})}), flush=True)
    finally:
        for session in sessions.values():
            session.stop()

    lines = [f"Frame rate over 10 s after a 3 s warm-up; {args.rounds} interleaved rounds, median (min–max); "
             "CPU per frame: the program's own process and its other processes (pages, network, GPU); "
             f"ratio: {programs[0][0]} ÷ program, the median of per-round ratios.", ""]
    lines += ["| display | scene | program | fps | own CPU, ms/frame | pages' CPU, ms/frame "
              f"| {programs[0][0]} ÷ program |", "|---|---|---|---|---|---|---|"]
    for display in displays:
        for scene in scenes:
            ours = results[(display, scene, programs[0][0])]
            for name, _ in programs:
                runs = results[(display, scene, name)]
                got = [r for r in runs if r]
                ratios = [a["fps"] / b["fps"] for a, b in zip(ours, runs) if a and b]
                if not got or not ratios:
                    lines.append(f"| {display} | {scene} | {name} | – | – | – | – |")
                    continue
                lines.append(f"| {display} | {scene} | {name} | {spread([r['fps'] for r in got], 1)} "
                             f"| {statistics.median(r['own_ms'] for r in got):.1f} "
                             f"| {statistics.median(r['page_ms'] for r in got):.0f} "
                             f"| {statistics.median(ratios):.2f} |")
    publish(lines, args.out)


if __name__ == "__main__":
    main()
