"""Start-up of the Windows executable under Wine, driven by the stand-in
runtime (tests only): exec -> the runtime asked for its environment (the
window is already shown by then) and exec -> the first navigation, from
the stand-in's log timestamps. A benchmark, not a test: it prints figures.

  python3 bench/wine_startup.py BUILD_BIN_FOLDER [ROUNDS]
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "linux"))
sys.path.insert(0, os.path.join(ROOT, "tests", "windows"))
from harness import Desktop, wait_for  # noqa: E402
from wine_test import install_standin  # noqa: E402


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    prefix = tempfile.mkdtemp(prefix="corvander-wine-bench-")
    subprocess.run([os.path.join(ROOT, "tests", "windows", "make_prefix.sh"), prefix], check=True)
    desktop = Desktop(with_window_manager=False).start()
    env = desktop.env(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    install_standin(prefix, bin_dir, env)
    subprocess.run(["wine", "cmd", "/c", "exit"], env=env, capture_output=True)  # Wine up before timing
    work = tempfile.mkdtemp()
    script, log = os.path.join(work, "scenario.jsonl"), os.path.join(work, "log.jsonl")
    with open(script, "w") as f:
        f.write(json.dumps({"config": {"environment": "ok", "controller": "ok"}}) + "\n")
    run_env = dict(env, STANDIN_RUNTIME_SCRIPT="Z:" + script.replace("/", "\\"),
                   STANDIN_RUNTIME_LOG="Z:" + log.replace("/", "\\"))
    environment_ms, navigate_ms = [], []
    try:
        for _ in range(rounds + 1):  # the first run warms Wine's caches
            if os.path.exists(log):
                os.remove(log)
            start = time.time() * 1000
            proc = subprocess.Popen(["wine", os.path.join(bin_dir, "corvander-stripped.exe")], env=run_env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: os.path.exists(log) and '"navigate"' in open(log).read(), 60, 0.02, "navigate")
            events = [json.loads(line) for line in open(log)]
            subprocess.run(["wine", "taskkill", "/f", "/im", "corvander-stripped.exe"], env=env, capture_output=True)
            proc.wait(30)
            environment_ms.append(next(e for e in events if e["event"] == "create-environment")["time_ms"] - start)
            navigate_ms.append(next(e for e in events if e["event"] == "navigate")["time_ms"] - start)
    finally:
        desktop.stop()
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        shutil.rmtree(prefix, ignore_errors=True)
    for name, values in (("exec -> environment asked (window shown)", environment_ms[1:]),
                         ("exec -> first navigation", navigate_ms[1:])):
        print(f"{name}: median {statistics.median(values):.0f} ms ({min(values):.0f}-{max(values):.0f}), "
              f"{len(values)} runs")
    print(f"stripped executable: {os.path.getsize(os.path.join(bin_dir, 'corvander-stripped.exe'))} bytes")


if __name__ == "__main__":
    main()
