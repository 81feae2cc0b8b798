"""What the Wine tests share: one Wine session on a virtual display for the
module, the program run under cmd (for its full exit status), the probe
that plays Windows' part, and the stand-in runtime put where the lookup
finds it."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "linux"))
from harness import Desktop, wait_for  # noqa: E402

BIN = os.environ.get("CORVANDER_WINDOWS_BIN", "")
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FAST_FAIL = 0xC0000409
DOWNLOAD = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
CONTENT = ("Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from "
           f'<A href="{DOWNLOAD}">{DOWNLOAD}</A>\n\n'
           "You may have it installed on another user account, but it is not available for this one.\n")

class SharedDesktop:
    """The test module's virtual display, under one name that every module
    imports before setUpModule has started it."""
    running = None

    def __getattr__(self, name):
        return getattr(SharedDesktop.running, name)


desktop = SharedDesktop()


def setUpModule():
    SharedDesktop.running = Desktop(with_window_manager=False).start()
    if BIN:
        # One Wine session for the whole module, up before any test: a probe
        # started while the first program is still bringing Wine up can hang.
        # Wine's own processes outlive the command: they get no pipe of ours.
        quiet = dict(env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], check=True, **quiet)
        subprocess.run(["wine", "cmd", "/c", "exit"], timeout=120, **quiet)


def tearDownModule():
    SharedDesktop.running.stop()
    subprocess.run(["wineserver", "-k"], env=wine_env(), capture_output=True)


def wine_env():
    if not SharedDesktop.running:
        return dict(os.environ)
    return desktop.env(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")


def probe(*args):
    r = subprocess.run(["wine", os.path.join(BIN, "wine_probe.exe"), *args], env=wine_env(), capture_output=True,
                       text=True, encoding="utf-8", errors="replace", timeout=60)
    return r.returncode, r.stdout


class CmdRun:
    """EXE under cmd, which prints the full exit code (wine itself keeps only
    its low byte). Output goes to files: a full pipe would stall the process."""

    def __init__(self, exe, env=None, name=None):
        self.exe = exe
        self.name = name or exe
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(["wine", "cmd", "/c", f"{exe} & echo EXIT=%ERRORLEVEL%"], cwd=BIN,
                                     env=env or wine_env(), stdout=self.out, stderr=self.err,
                                     stdin=subprocess.DEVNULL)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.kill()
        self.out.close()
        self.err.close()

    def communicate(self, timeout):
        self.proc.wait(timeout)
        with self.out, self.err:
            self.out.seek(0)
            self.err.seek(0)
            return self.out.read(), self.err.read()

    def poll(self):
        return self.proc.poll()

    def kill(self):
        # The Windows process outlives its launcher: end it too, so that no
        # window of it is left for the next test to find.
        subprocess.run(["wine", "taskkill", "/f", "/im", self.name], env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.proc.kill()


def exit_code(stdout):
    for line in stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("EXIT="):
            return int(line[5:]) & 0xFFFFFFFF
    return None


RUNTIME_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
BROWSER_ARGUMENTS = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required"


def place_client(bin_dir, folder):
    """Copies the stand-in client library into a runtime folder's
    EBWebView\\x64, where a version folder or a fixed-version runtime keeps it."""
    folder = os.path.join(folder, "EBWebView", "x64")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(bin_dir, "EmbeddedBrowserWebView.dll"), "rb") as f, \
            open(os.path.join(folder, "EmbeddedBrowserWebView.dll"), "wb") as g:
        g.write(f.read())


def reg(env, *args, check=True):
    """Wine's reg.exe. A change that must take is tried once more: a command
    that meets the wine server on its way out fails once (Wine's own race)."""
    command = ["wine", "reg", *args]
    done = subprocess.run(command, env=env, capture_output=True, stdin=subprocess.DEVNULL)
    if check and done.returncode != 0:
        time.sleep(1)
        done = subprocess.run(command, env=env, capture_output=True, stdin=subprocess.DEVNULL)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed: {done.stderr.decode('utf-8', 'replace')}")
    return done


def install_standin(prefix, bin_dir, env, key=RUNTIME_KEY, location="standin", version="1.0.0.0"):
    """Puts the stand-in runtime where the program's runtime lookup finds it:
    a client key's version and location, and the client library under
    location\\version\\EBWebView\\x64."""
    place_client(bin_dir, os.path.join(prefix, "drive_c", location, version))
    for name, value in (("pv", version), ("location", "C:\\" + location)):
        reg(env, "add", key, "/v", name, "/d", value, "/f")


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


@unittest.skipUnless(BIN, "CORVANDER_WINDOWS_BIN names the folder of the Windows build")
class StandInCase(unittest.TestCase):
    """The real lookup finds a stand-in for the runtime's client library
    (never shipped), which answers creation as a scenario says and logs
    what the program asked of it."""

    def setUp(self):
        install_standin(os.environ["WINEPREFIX"], BIN, wine_env())
        self.work = tempfile.mkdtemp(prefix="corvander-standin-")

    def tearDown(self):
        reg(wine_env(), "delete", RUNTIME_KEY, "/f", check=False)

    def run_scenario(self, config, close, while_waiting=None, steps=(), env=None, act=None):
        """Runs the program on a scenario; `close` names the creation to close
        the window during, `act` (given the process) is the test's own part
        once the window shows. Returns the exit status, standard error and
        the stand-in's log."""
        script, log = os.path.join(self.work, "scenario.jsonl"), os.path.join(self.work, "log.jsonl")
        self.log = log
        with open(script, "w") as f:
            f.write(json.dumps({"config": config}) + "\n")
            for step in steps:
                f.write(json.dumps(step) + "\n")
        if os.path.exists(log):
            os.remove(log)
        env = dict(wine_env(), **(env or {}), STANDIN_RUNTIME_SCRIPT=windows_path(script),
                   STANDIN_RUNTIME_LOG=windows_path(log))
        with CmdRun("corvander.exe", env) as proc:
            if close:
                wait_for(lambda: probe("window", "Corvander")[0] == 0, 60, 0.5, "the main window")
                wait_for(lambda: "create-" + close in read_text(log), 30, 0.5, f"the {close} being made")
                if while_waiting:
                    while_waiting(proc)
                self.assertEqual(probe("close", "Corvander")[0], 0)
            if act:
                wait_for(lambda: probe("window", "Corvander")[0] == 0, 60, 0.5, "the main window")
                act(proc)
            out, err = proc.communicate(timeout=60)
        with open(log) as f:
            events = [json.loads(line) for line in f]
        return exit_code(out), err.decode("utf-8", "replace"), events
