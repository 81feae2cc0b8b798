"""A game's frame rate in Corvander against the bare WebKitGTK engine, on
the same page, interleaved round by round on a virtual display.

Three scenes, served from its loopback stand: three.js (from npm,
bench/package.json) rendering 2,000 lit, rotating meshes; a WebGL scene of
the benchmark's own (800 lit, rotating cubes, a draw call each), both bound
by rendering under software GL; and a canvas-2D sprite scene (1,500
rotating sprites). Each page counts the
frames it draws over 10 s after a 3 s warm-up and reports the rate. Every
program runs under one session bus shared by all runs, with a fresh home."""

import argparse
import json
import os
import statistics
import threading
import time

from session import QuietHandler, Run, Session, publish, serve, spread

STAND_PORT = 47811
SCENES = ("three", "webgl", "sprites")
HERE = os.path.dirname(os.path.abspath(__file__))


class Stand:
    """Serves the scene of the current run at /ov/ and takes its report."""

    def __init__(self):
        self.scene = None
        self.reports = []
        self.lock = threading.Lock()

    def start(self):
        stand = self

        class Handler(QuietHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                if path.startswith("/three/") and "/." not in path:
                    # three.js from npm (bench/package.json), as a game ships it.
                    file = os.path.join(HERE, "node_modules", "three", "build", path[len("/three/"):])
                else:
                    file = os.path.join(HERE, "scenes", {"/bench/measure.js": "measure.js"}.get(path, f"{stand.scene}.html"))
                with open(file, "rb") as f:
                    self.send(f.read(), "text/javascript" if file.endswith(".js") else "text/html; charset=utf-8")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with stand.lock:
                    stand.reports.append((time.monotonic(), json.loads(body)))
                self.send(b"", "text/plain")

        serve(STAND_PORT, Handler)
        return self

    def report_since(self, since):
        with self.lock:
            return next((r for t, r in self.reports if t >= since), None)


def run_once(stand, scene, command, session, timeout=90.0):
    stand.scene = scene
    start = time.monotonic()
    with Run(session, command, prefix="bench-fps-"):
        while time.monotonic() < start + timeout:
            report = stand.report_since(start)
            if report:
                return report["fps"]
            time.sleep(0.1)
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvander", required=True, help="built with the stand http://127.0.0.1:47811/ov/")
    parser.add_argument("--floor", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scenes", default=",".join(SCENES))
    parser.add_argument("--out", default="")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the client in the same rounds (a bisection's)")
    args = parser.parse_args()

    stand = Stand().start()
    session = Session(":78")
    page = f"http://127.0.0.1:{STAND_PORT}/ov/"
    programs = [
        ("corvander", [args.corvander]),
        ("webkitgtk-floor-sandboxed", [args.floor, page, "--sandbox"]),
        ("webkitgtk-floor", [args.floor, page]),
        *((name, [path]) for name, path in (also.split("=", 1) for also in args.also)),
    ]
    scenes = args.scenes.split(",")
    results = {(scene, name): [] for scene in scenes for name, _ in programs}
    try:
        for round_number in range(args.rounds):
            for scene in scenes:
                for name, command in programs:
                    fps = run_once(stand, scene, command, session)
                    results[(scene, name)].append(fps)
                    print(json.dumps({"round": round_number, "scene": scene, "program": name, "fps": fps}),
                          flush=True)
    finally:
        session.stop()

    lines = [f"Frame rate, frames per second over 10 s after a 3 s warm-up; {args.rounds} interleaved rounds, "
             "median (min–max); ratio: Corvander ÷ peer, median of per-round ratios.", ""]
    lines += ["| scene | program | fps | Corvander ÷ program |", "|---|---|---|---|"]
    for scene in scenes:
        ours = results[(scene, "corvander")]
        for name, _ in programs:
            got = [v for v in results[(scene, name)] if v]
            ratios = [a / b for a, b in zip(ours, results[(scene, name)]) if a and b]
            lines.append(f"| {scene} | {name} | {spread(got, 1)} | {statistics.median(ratios):.2f} |"
                         if got and ratios else f"| {scene} | {name} | – | – |")
    publish(lines, args.out)


if __name__ == "__main__":
    main()
