"""How long a close takes, in Corvander against the bare WebKitGTK engine:
from the window manager's close request (the close box, Alt+F4) to the
window gone from the screen, and to the process's end. Corvander hides
its window at once and ends after the page's goodbye (pagehide, unload);
the bare engine is destroyed with its window. Interleaved round by round
on a virtual display with openbox, one session bus for every run."""

import argparse
import os
import subprocess
import threading
import time

from session import QuietHandler, Run, Session, publish, serve, spread

STAND_PORT = 47811
PAGE = (b"<!doctype html><title>stand</title><p>a game</p><script>"
        b"addEventListener('pagehide', () => { localStorage.saved = Date.now(); navigator.sendBeacon('/bye'); });"
        b"addEventListener('load', () => fetch('/loaded', {method: 'POST'}));</script>")


class Stand:
    def __init__(self):
        self.loaded = []
        self.lock = threading.Lock()

    def start(self):
        stand = self

        class Handler(QuietHandler):
            def do_GET(self):
                self.send(PAGE)

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if self.path == "/loaded":
                    with stand.lock:
                        stand.loaded.append(time.monotonic())
                self.send(b"", "text/plain")

        serve(STAND_PORT, Handler)
        return self


def viewable(display, window):
    out = subprocess.run(["xwininfo", "-id", window], env=dict(os.environ, DISPLAY=display), capture_output=True,
                         text=True)
    return "IsViewable" in out.stdout


def run_once(stand, command, session):
    start = time.monotonic()
    with Run(session, command, prefix="bench-close-") as run:
        while time.monotonic() < start + 60 and not [t for t in stand.loaded if t >= start]:
            time.sleep(0.05)
        time.sleep(1.0)  # the page settled
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.proc.pid)], env=run.env,
                                 capture_output=True, text=True).stdout.split()
        if not windows:
            return None
        window = windows[0]
        asked = time.monotonic()
        subprocess.run(["wmctrl", "-i", "-c", window], env=run.env, check=True)
        while viewable(session.display, window) and time.monotonic() < asked + 10:
            pass
        gone = time.monotonic()
        run.proc.wait(15)
        ended = time.monotonic()
        return (gone - asked) * 1000, (ended - asked) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvander", required=True, help="built with the stand http://127.0.0.1:47811/ov/")
    parser.add_argument("--floor", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--out", default="")
    args = parser.parse_args()

    stand = Stand().start()
    session = Session(":79", window_manager=True)
    time.sleep(1)
    page = f"http://127.0.0.1:{STAND_PORT}/ov/"
    programs = [("corvander", [args.corvander]), ("webkitgtk-floor-sandboxed", [args.floor, page, "--sandbox"]),
                ("webkitgtk-floor", [args.floor, page])]
    results = {name: [] for name, _ in programs}
    try:
        for _ in range(args.rounds):
            for name, command in programs:
                results[name].append(run_once(stand, command, session))
                print(name, results[name][-1], flush=True)
    finally:
        session.stop()

    lines = [f"Close request (the window manager's, as the close box sends it) → window gone, and → process "
             f"ended; {args.rounds} interleaved rounds, median (min–max), ms.", "",
             "| program | → window gone | → process ended |", "|---|---|---|"]
    for name, _ in programs:
        got = [r for r in results[name] if r]
        gone, ended = [g for g, _ in got], [e for _, e in got]
        if got:
            lines.append(f"| {name} | {spread(gone)} | {spread(ended)} |")
    publish(lines, args.out)


if __name__ == "__main__":
    main()
