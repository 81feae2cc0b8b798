"""Start-up and memory of Corvander against what a user could run instead,
interleaved round by round on a virtual display.

Every program runs under one session bus shared by all runs, as on a
desktop (the accessibility bus and the settings live there), in two series:
a returning user (each program keeps its home and profile from run to run,
after one unmeasured run that makes them) and a first start (a fresh home
every run). Rounds interleave every program and both series.

For each run: exec -> first top-level window mapped (an X event watcher),
exec -> the stand receiving the navigation, and the memory of the whole
process tree 3 s after the stand's page loaded (each physical page once,
from /proc/PID/smaps and /proc/PID/pagemap, and the sum of PSS)."""

import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.parse

from session import QuietHandler, Run, Session, serve

STAND_PORT = 47811
PAGE_PORT = 47812
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


class Servers:
    """The stand (whose page reports its load) and the peers' start page."""

    def __init__(self, start_page, logo):
        self.events = []
        self.lock = threading.Lock()
        self.start_page, self.logo = start_page, logo

    def note(self, what):
        with self.lock:
            self.events.append((time.monotonic(), what))

    def first(self, what, since):
        with self.lock:
            return next((t for t, w in self.events if w == what and t >= since), None)

    def start(self):
        servers = self
        stand_page = (b"<!doctype html><title>stand</title><p>stand</p><script>"
                      b"addEventListener('load',()=>fetch('/loaded',{method:'POST'}))</script>")

        class Stand(QuietHandler):
            def do_GET(self):
                if urllib.parse.urlsplit(self.path).path == "/ov/":
                    if "text/html" in self.headers.get("Accept", ""):
                        servers.note("navigation")
                    self.send(stand_page)
                else:
                    self.send(b"", "text/plain")

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                servers.note("loaded")
                self.send(b"", "text/plain")

        class Page(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                try:
                    self.answer()
                except (BrokenPipeError, ConnectionResetError):
                    pass  # a browser that closed the connection early

            def answer(self):
                body, kind = ((servers.logo, "image/png") if self.path.startswith("/logo.png")
                              else (servers.start_page, "text/html"))
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        for port, handler in ((STAND_PORT, Stand), (PAGE_PORT, Page)):
            serve(port, handler)


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def tree_memory(root):
    """(unique physical bytes, PSS bytes) of a process and its descendants."""
    frames, pss = set(), 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                start = end = 0
                for line in smaps:
                    head = line.split()
                    if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                        start, end = (int(x, 16) for x in head[0].split("-"))
                    elif head[0] == "Pss:":
                        pss += int(head[1]) * 1024
                    elif head[0] == "Rss:" and int(head[1]) > 0:
                        pagemap.seek(start // PAGE_SIZE * 8)
                        data = pagemap.read((end - start) // PAGE_SIZE * 8)
                        for i in range(0, len(data), 8):
                            entry = int.from_bytes(data[i:i + 8], "little")
                            if entry >> 63:  # present in memory
                                frames.add(entry & ((1 << 55) - 1))
        except (OSError, ValueError):
            continue
    return len(frames) * PAGE_SIZE, pss


def run_once(name, command, session, servers, watcher_lines, home=None, settle=3.0, timeout=60.0):
    """One run; `home` is kept when given (a returning user), else fresh and removed."""
    watcher_lines.clear()
    start = time.monotonic()
    result = {"program": name}
    with Run(session, command, home=home, prefix=f"bench-{name}-") as run:
        deadline = start + timeout
        while time.monotonic() < deadline and servers.first("loaded", start) is None:
            time.sleep(0.02)
        loaded = servers.first("loaded", start)
        navigation = servers.first("navigation", start)
        mapped = next((t for t in list(watcher_lines) if t >= start), None)
        if loaded is None or navigation is None or mapped is None:
            result["error"] = "did not reach the stand"
            return result
        result["mapped_ms"] = (mapped - start) * 1000
        result["navigation_ms"] = (navigation - start) * 1000
        time.sleep(settle)
        result["tree_bytes"], result["pss_bytes"] = tree_memory(run.proc.pid)
        return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvander", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--start-page", required=True)
    parser.add_argument("--logo", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--out", required=True)
    parser.add_argument("--windows-exe-size", type=int, default=0)
    parser.add_argument("--micro", default="")
    args = parser.parse_args()

    with open(args.start_page, "rb") as f:
        start_page = f.read()
    with open(args.logo, "rb") as f:
        logo = f.read()
    servers = Servers(start_page, logo)
    servers.start()

    session = Session(":77")
    watcher = subprocess.Popen([os.path.join(os.path.dirname(args.floor), "map_watch")],
                               env=dict(os.environ, DISPLAY=session.display), stdout=subprocess.PIPE, text=True)
    assert watcher.stdout.readline().strip() == "ready"
    mapped = []

    def read_watcher():
        for line in watcher.stdout:
            mapped.append(float(line.split()[0]))

    threading.Thread(target=read_watcher, daemon=True).start()

    page = f"http://127.0.0.1:{PAGE_PORT}/"
    programs = [
        ("corvander", [args.corvander]),
        ("webkitgtk-floor", [args.floor, page]),
        ("webkitgtk-floor-sandboxed", [args.floor, page, "--sandbox"]),
        ("chromium-app", ["chromium", f"--app={page}", "--user-data-dir=@HOME@/chromium", "--no-first-run",
                          "--no-sandbox", "--disable-background-networking", "--disable-component-update",
                          "--disable-sync", "--disable-quic", "--window-size=480,860", "--password-store=basic"]),
        ("surf", ["surf", page]),
    ]
    results = {"returning": [], "first": []}
    homes = {name: tempfile.mkdtemp(prefix=f"bench-{name}-kept-") for name, _ in programs}
    try:
        for name, command in programs:  # caches and the disk; the returning user's profiles
            run_once(name, command, session, servers, mapped, home=homes[name])
        for round_number in range(args.rounds):
            for name, command in programs:
                for series in ("returning", "first"):
                    r = run_once(name, command, session, servers, mapped,
                                 home=homes[name] if series == "returning" else None)
                    r["round"] = round_number
                    results[series].append(r)
                    print(json.dumps(dict(r, series=series)), flush=True)
    finally:
        watcher.kill()
        session.stop()
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)

    report(results, args)


def summary(values):
    return f"{statistics.median(values):.0f} ({min(values):.0f}–{max(values):.0f})"


def report(all_results, args):
    lines = [f"Rounds: {args.rounds} (every program and both series interleaved, after one unmeasured run "
             "per program that makes the returning user's profile), one session bus for every run; "
             "median (min–max)."]
    for series, title in (("returning", "Returning user (home and profile kept)"),
                          ("first", "First start (fresh home every run)")):
        lines += ["", f"### {title}", ""] + series_tables(all_results[series], args.rounds)
    if args.windows_exe_size:
        lines += ["", f"Windows executable, stripped: {args.windows_exe_size} bytes "
                      f"({args.windows_exe_size / (1 << 20):.2f} MiB)."]
    if args.micro:
        lines += ["", "Micro-benchmarks (Google Benchmark):", "", "```", open(args.micro).read().strip(), "```"]
    text = "\n".join(lines) + "\n"
    print(text)
    with open(args.out, "w") as f:
        f.write(text)


def series_tables(results, rounds):
    names = []
    for r in results:
        if r["program"] not in names:
            names.append(r["program"])
    metrics = [("mapped_ms", "exec → window mapped, ms", 1), ("navigation_ms", "exec → stand navigation, ms", 1),
               ("tree_bytes", "tree memory, MiB (pages once)", 1 << 20), ("pss_bytes", "tree PSS, MiB", 1 << 20)]
    lines = ["| program | " + " | ".join(m[1] for m in metrics) + " |", "|---" * (len(metrics) + 1) + "|"]
    for name in names:
        ok = [r for r in results if r["program"] == name and "error" not in r]
        failed = len([r for r in results if r["program"] == name and "error" in r])
        cells = [summary([r[m] / scale for r in ok]) if ok else "n/a" for m, _, scale in metrics]
        lines.append(f"| {name}{f' ({failed} failed)' if failed else ''} | " + " | ".join(cells) + " |")
    lines += ["", "Corvander ÷ peer, median of per-round ratios:", "",
              "| peer | " + " | ".join(m[1].split(",")[0] for m in metrics) + " |", "|---" * (len(metrics) + 1) + "|"]
    for name in names[1:]:
        cells = []
        for m, _, _ in metrics:
            ratios = []
            for round_number in range(rounds):
                mine = [r for r in results if r["program"] == "corvander" and r["round"] == round_number and m in r]
                theirs = [r for r in results if r["program"] == name and r["round"] == round_number and m in r]
                if mine and theirs and theirs[0][m]:
                    ratios.append(mine[0][m] / theirs[0][m])
            cells.append(f"{statistics.median(ratios):.2f}" if ratios else "n/a")
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    return lines


if __name__ == "__main__":
    main()
