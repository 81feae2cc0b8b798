"""The Windows executable under Wine on a virtual display, with no WebView2
runtime installed: window, dialog, exit status and reports."""

import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "linux"))
from harness import Desktop, wait_for  # noqa: E402
from pngdecode import rgba as png_rgba  # noqa: E402
import struct  # noqa: E402

BIN = os.environ.get("CORVANDER_WINDOWS_BIN", "")
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FAST_FAIL = 0xC0000409
DOWNLOAD = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
CONTENT = ("Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from "
           f'<A href="{DOWNLOAD}">{DOWNLOAD}</A>\n\n'
           "You may have it installed on another user account, but it is not available for this one.\n")

desktop = None


def setUpModule():
    global desktop
    desktop = Desktop(with_window_manager=False).start()
    if BIN:
        # One Wine session for the whole module, up before any test: a probe
        # started while the first program is still bringing Wine up can hang.
        # Wine's own processes outlive the command: they get no pipe of ours.
        quiet = dict(env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], check=True, **quiet)
        subprocess.run(["wine", "cmd", "/c", "exit"], timeout=120, **quiet)


def tearDownModule():
    desktop.stop()
    subprocess.run(["wineserver", "-k"], env=wine_env(), capture_output=True)


def wine_env():
    env = (desktop.env(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d") if desktop
           else dict(os.environ))
    return env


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


@unittest.skipUnless(BIN, "CORVANDER_WINDOWS_BIN names the folder of the Windows build")
class WithoutRuntime(unittest.TestCase):
    def test_window_then_error_dialog_then_fail_fast(self):
        with CmdRun("corvander.exe") as proc:
            wait_for(lambda: probe("dialog", "Error")[0] == 0, 60, 0.5, "the Error dialog")
            # The main window exists first, placed by the work area and frame Wine reports.
            facts = dict((l.split()[0], list(map(int, l.split()[1:]))) for l in probe("facts")[1].splitlines())
            window = dict((l.split()[0], list(map(int, l.split()[1:]))) for l in probe("window", "Corvander")[1].splitlines())
            self.assertEqual(window["client"], [480, 860])
            left, top, width, height = facts["work"]
            f, t = facts["frame"]
            self.assertEqual(window["outer"][:2], [int((width - (480 + f)) / 2) + left,
                                                   int((height - (860 + t)) / 2) + top])
            # The dialog: its content with the link, and one OK button.
            controls = [l.split("\t", 1) for l in probe("dialog", "Error")[1].splitlines()]
            texts = {cls: text for cls, text in controls}
            self.assertEqual(texts.get("SysLink"), CONTENT.replace("\n", "|"))
            self.assertEqual([t for c, t in controls if c == "Button"], ["OK"])
            # Return dismisses it; the process then fails fast.
            dialog = wait_for(lambda: desktop.window_named("Error"), 20, what="the dialog's X window")
            desktop.key(dialog, "Return")
            out, err = proc.communicate(timeout=60)
        self.assertEqual(exit_code(out), FAST_FAIL, out)
        lines = [l for l in err.decode("utf-8", "replace").splitlines() if "Failed to setup app" in l]
        self.assertEqual(len(lines), 1, err)
        self.assertTrue(lines[0].rstrip("\r").endswith(
            "Failed to setup app: Could not find the webview runtime, make sure it is installed"), lines[0])
        self.assertIn("'main'", lines[0])
        self.assertNotEqual(probe("window", "Corvander")[0], 0, "no window of the program remains")

    def test_download_link_opens_the_browser_and_keeps_the_dialog(self):
        # Wine hands web addresses to the desktop's opener: a stand-in records them.
        folder = tempfile.mkdtemp()
        opened = os.path.join(folder, "opened")
        opener = os.path.join(folder, "xdg-open")
        with open(opener, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
        os.chmod(opener, 0o755)
        env = wine_env()
        env["PATH"] = folder + os.pathsep + env.get("PATH", "")
        with CmdRun("corvander.exe", env) as proc:
            wait_for(lambda: probe("dialog", "Error")[0] == 0, 60, 0.5, "the Error dialog")
            dialog = wait_for(lambda: desktop.window_named("Error"), 20, what="the dialog's X window")
            desktop.key(dialog, "shift+Tab", "Return")  # from OK back to the link, then follow it
            wait_for(lambda: os.path.exists(opened), 30, 0.5, "the browser")
            with open(opened) as f:
                self.assertEqual(f.read().split(), [DOWNLOAD])
            self.assertEqual(probe("dialog", "Error")[0], 0, "the dialog stays open")
            self.assertIsNone(proc.poll())
            # Wine's task dialog takes no Esc: back to OK and press it.
            desktop.key(dialog, "Tab", "Return")
            out, _ = proc.communicate(timeout=60)
        self.assertEqual(exit_code(out), FAST_FAIL, out)

    def test_session_end_leaves_with_status_0(self):
        with CmdRun("corvander.exe") as proc:
            wait_for(lambda: probe("dialog", "Error")[0] == 0, 60, 0.5, "the Error dialog")
            self.assertEqual(probe("endsession", "CorvanderShell")[0], 0, "the shell's message window")
            out, err = proc.communicate(timeout=60)
        self.assertEqual(exit_code(out), 0, out)
        self.assertNotIn(b"Failed to setup app", err)

    def test_a_second_start_brings_the_first_forward_and_ends_0(self):
        with CmdRun("corvander.exe") as first:
            wait_for(lambda: probe("dialog", "Error")[0] == 0, 60, 0.5, "the Error dialog")
            probe("minimize", "Corvander")
            wait_for(lambda: probe("iconic", "Corvander")[0] == 0, 20, 0.5, "the window minimised")
            with CmdRun("corvander.exe") as second:
                out, _ = second.communicate(timeout=60)
            self.assertEqual(exit_code(out), 0, out)
            wait_for(lambda: probe("iconic", "Corvander")[0] == 1, 20, 0.5, "the window restored")
            self.assertEqual(probe("count", "Corvander")[1].split(), ["1"])
            self.assertEqual(probe("count", "Error")[1].split(), ["1"])
            self.assertIsNone(first.poll())

    def test_a_data_folder_that_is_a_file_is_reported(self):
        import glob
        local = [p for p in glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Local"))
                 if os.sep + "Public" + os.sep not in p][0]
        folder = os.path.join(local, "dev.pelloran.corvander")
        aside = folder + ".kept"
        if os.path.exists(folder):
            os.rename(folder, aside)
        try:
            with open(folder, "w") as f:
                f.write("not a folder")
            with CmdRun("corvander.exe") as proc:
                out, err = proc.communicate(timeout=60)
            self.assertEqual(exit_code(out), FAST_FAIL, out)
            lines = [l for l in err.decode("utf-8", "replace").splitlines() if "Failed to setup app" in l]
            self.assertEqual(len(lines), 1, err)
            self.assertIn("dev.pelloran.corvander", lines[0])
            self.assertIn("data folder", lines[0])
        finally:
            os.remove(folder)
            if os.path.exists(aside):
                os.rename(aside, folder)

    def test_failed_start_up_is_reported_in_russian(self):
        with CmdRun("corvander_fail_startup.exe") as proc:
            out, err = proc.communicate(timeout=60)
        self.assertEqual(exit_code(out), FAST_FAIL, out)
        self.assertIn("Corvander: не удалось запустить приложение: test build: start-up made to fail",
                      err.decode("utf-8", "replace"))

    def test_default_window_icon_is_the_groups_32px_image(self):
        r = subprocess.run(["wine", "corvander_report_icon.exe"], cwd=BIN, env=wine_env(), capture_output=True,
                           text=True, timeout=60)
        lines = dict(l.split(" ", 1) for l in r.stdout.splitlines() if " " in l)
        self.assertEqual(lines["size"], "32 32")
        pixels = bytes.fromhex(lines["rgba"])
        self.assertEqual(len(pixels), 32 * 32 * 4)
        self.assertTrue(all(a == 255 for a in pixels[3::4]), "opaque")
        with open(os.path.join(ROOT, "icons", "icon.ico"), "rb") as f:
            ico = f.read()
        length, offset = struct.unpack_from("<II", ico, 6 + 16 * 2 + 8)  # the third entry: 32 x 32
        self.assertEqual(pixels, png_rgba(ico[offset:offset + length]))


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
    subprocess.run(["wine", "reg", *args], env=env, check=check, capture_output=True, stdin=subprocess.DEVNULL)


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
class WithStandInRuntime(unittest.TestCase):
    """The real lookup finds a stand-in for the runtime's client library
    (never shipped), which answers creation as a scenario says and logs
    what the program asked of it."""

    def setUp(self):
        install_standin(os.environ["WINEPREFIX"], BIN, wine_env())
        self.work = tempfile.mkdtemp(prefix="corvander-standin-")

    def tearDown(self):
        reg(wine_env(), "delete", RUNTIME_KEY, "/f", check=False)

    def run_scenario(self, config, close, while_waiting=None, steps=(), env=None):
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
            out, err = proc.communicate(timeout=60)
        with open(log) as f:
            events = [json.loads(line) for line in f]
        return exit_code(out), err.decode("utf-8", "replace"), events

    def test_start_up_asks_for_the_environment_as_settled(self):
        code, err, events = self.run_scenario({"environment": "never"}, close="environment")
        created = [e for e in events if e["event"] == "create-environment"]
        self.assertEqual(len(created), 1)
        e = created[0]
        self.assertTrue(e["user_data_folder"].endswith("\\AppData\\Local\\dev.pelloran.corvander"), e)
        self.assertEqual(e["browser_arguments"], BROWSER_ARGUMENTS)
        self.assertEqual(e["target_version"], "145.0.3800.47")
        self.assertTrue(e["language"], e)
        self.assertEqual((e["check_running_instance"], e["runtime_type"]), (True, 0))

    def test_start_up_sets_the_web_view_up_before_the_first_navigation(self):
        code, err, events = self.run_scenario({"environment": "ok", "controller": "ok"}, close="controller",
                                              while_waiting=lambda proc: wait_for(
                                                  lambda: '"navigate"' in read_text(self.log), 30, 0.5, "navigate"))
        self.assertEqual(code, 0, err)
        names = [e["event"] for e in events]
        settings = {e["name"]: e["value"] for e in events if e["event"] == "setting"}
        self.assertEqual(settings, {
            "IsScriptEnabled": True, "IsWebMessageEnabled": True, "IsStatusBarEnabled": False,
            "AreDevToolsEnabled": False, "AreDefaultContextMenusEnabled": True, "IsZoomControlEnabled": False,
            "IsGeneralAutofillEnabled": True, "IsPinchZoomEnabled": False, "IsSwipeNavigationEnabled": False,
            "IsNonClientRegionSupportEnabled": True, "AllowExternalDrop": False})
        self.assertEqual([e["argb"] for e in events if e["event"] == "background"], [[255, 8, 10, 17]])
        # Controller options where the runtime offers them: no in-private
        # profile, and the colour from the first frame.
        self.assertEqual([e["options"] for e in events if e["event"] == "create-controller"],
                         [{"in_private": False, "background": [255, 8, 10, 17]}])
        filters = [e["uri"] for e in events if e["event"] == "add-filter"]
        self.assertEqual(filters, ["http://appshell.*", "http://ipc.*"])
        scripts = [e for e in events if e["event"] == "add-script"]
        self.assertEqual(len(scripts), 5)
        self.assertTrue(all(s["has_handler"] for s in scripts))
        self.assertLess(names.index("add-filter"), names.index("add-script"), "filters first")
        navigate = [e for e in events if e["event"] == "navigate"]
        self.assertEqual(len(navigate), 1)
        self.assertEqual(navigate[0]["uri"], "http://appshell.localhost/")
        self.assertEqual(navigate[0]["scripts_completed"], 5, "every script in place before the first navigation")
        self.assertLess(names.index("add-script-completed"), names.index("navigate"))
        self.assertIn("move-focus", names, "keyboard focus goes into the page")
        self.assertEqual([(e["alive"], e["over_released"]) for e in events if e["event"] == "objects"], [(0, 0)],
                         "every runtime object released, none too often")

    def test_requests_messages_and_policy_through_the_runtime(self):
        stand = "https://play.pelloran.dev/ov/"
        keyed = [["Corvander-Invoke-Key", "{KEY}"], ["Corvander-Callback", "1"], ["Corvander-Error", "2"]]
        requests = [  # (address, method, headers, status or None for no answer, body)
            ("http://appshell.localhost/", "GET", [], 200, None),
            ("http://appshell.localhost/logo.png", "GET", [], 200, None),
            ("http://ipc.localhost/foo", "POST", [["Origin", "http://appshell.localhost"]] + keyed, 200,
             '"Command foo not found"'),
            ("http://ipc.localhost/plugin%3Aapp%7Cversion", "POST", [["Origin", stand]] + keyed, 200,
             '"Command plugin:app|version not allowed by ACL"'),
            ("http://ipc.localhost/foo", "POST", [["Origin", stand], ["Corvander-Invoke-Key", "00000000000000000000"],
                                                ["Corvander-Callback", "1"], ["Corvander-Error", "2"]], None, None),
            ("http://ipc.localhost/foo", "POST", [["Origin", stand]], None, None),
            ("http://ipc.localhost/foo", "GET", [], 405, "only POST and OPTIONS are allowed"),
        ]
        message = '{"invokeKey":"%s","replyToken":"ab12","cmd":"plugin:app|version","callback":1,"error":2,"payload":{}}'
        steps = [{"step": "request", "uri": u, "method": m, "headers": h} for u, m, h, _, _ in requests]
        steps += [{"step": "request", "uri": "https://play.pelloran.dev/ov/", "method": "GET", "headers": []},
                  {"step": "message", "source": stand, "text": message % "{KEY}"},
                  {"step": "message", "source": stand, "text": message % "00000000000000000000"},
                  {"step": "navigate", "uri": "https://elsewhere.example/"},
                  {"step": "new-window", "uri": "https://elsewhere.example/popup"},
                  {"step": "close-request"}]

        def wait_for_steps(proc):
            wait_for(lambda: '"close-requested"' in read_text(self.log), 30, 0.5, "every step")
            self.assertIsNone(proc.poll(), "a page's close request leaves the window open")

        code, err, events = self.run_scenario({"environment": "ok", "controller": "ok"}, close="controller",
                                              while_waiting=wait_for_steps, steps=steps)
        self.assertEqual(code, 0, err)
        answers = [e for e in events if e["event"] in ("response", "no-response", "network")]
        self.assertEqual(len(answers), len(requests) + 1)
        with open(os.path.join(ROOT, "shell", "index.html"), "rb") as f:
            page = f.read()
        with open(os.path.join(ROOT, "shell", "logo.png"), "rb") as f:
            logo = f.read()
        for (uri, method, _, status, body), answer in zip(requests, answers):
            with self.subTest(uri=uri, method=method):
                if status is None:
                    # Unanswered by the bridge, yet never let through to the network.
                    self.assertEqual((answer["event"], answer["status"], answer["body_size"]), ("response", 403, 0))
                    continue
                self.assertEqual(answer["status"], status)
                if body is not None:
                    self.assertEqual(answer["body"], body)
        self.assertEqual(answers[0]["headers"], [["Access-Control-Allow-Origin", "http://appshell.localhost"],
                                                 ["Content-Type", "text/html"]])
        self.assertEqual(answers[0]["reason"], "OK")
        self.assertEqual(answers[0]["body_sha256"], hashlib.sha256(page).hexdigest())
        self.assertEqual(answers[1]["body_sha256"], hashlib.sha256(logo).hexdigest())
        self.assertEqual(answers[2]["headers"][0], ["Access-Control-Allow-Origin", "*"])
        self.assertEqual(answers[-1]["event"], "network")
        wrong = [l for l in err.splitlines() if "wrong key" in l or "without a key" in l]
        self.assertEqual(len(wrong), 3, err)  # two requests and one message
        scripts = [e["script"] for e in events if e["event"] == "execute-script"]
        self.assertEqual(len(scripts), 1, "only the keyed message is answered")
        self.assertIn("not allowed by ACL", scripts[0])
        self.assertIn('"ab12"', scripts[0])
        self.assertEqual([(e["uri"], e["cancel"]) for e in events if e["event"] == "navigation-starting"],
                         [("http://appshell.localhost/", False), ("https://elsewhere.example/", False)])
        self.assertEqual([e["handled"] for e in events if e["event"] == "new-window"], [True])
        self.assertIn("controller-close", [e["event"] for e in events])

    def test_full_screen_and_recovery_after_failed_processes(self):
        steps = [{"step": "window"}, {"step": "fullscreen", "value": True}, {"step": "wait", "ms": 200},
                 {"step": "fullscreen", "value": False},
                 {"step": "process-failed", "kind": 1}, {"step": "process-failed", "kind": 1},
                 {"step": "process-failed", "kind": 0}, {"step": "window"}]

        def wait_for_steps(proc):
            wait_for(lambda: read_text(self.log).count('"create-controller"') == 2 and
                     read_text(self.log).count('"navigate-to-string"') == 2 and
                     read_text(self.log).count('"event":"window"') == 4, 30, 0.5, "every step")

        code, err, events = self.run_scenario({"environment": "ok", "controller": "ok"}, close="controller",
                                              while_waiting=wait_for_steps, steps=steps)
        self.assertEqual(code, 0, err)
        windows = [e for e in events if e["event"] == "window"]
        before, full, after, last = windows
        caption = 0x00C00000
        self.assertFalse(int(full["style"], 16) & caption, "borderless in full screen")
        left, top, width, height = dict((l.split()[0], list(map(int, l.split()[1:])))
                                        for l in probe("facts")[1].splitlines())["work"]
        self.assertLessEqual(full["rect"][0], left)
        self.assertLessEqual(full["rect"][1], top)
        self.assertGreaterEqual(full["rect"][2] - full["rect"][0], width)
        self.assertGreaterEqual(full["rect"][3] - full["rect"][1], height)
        self.assertEqual((after["rect"], after["style"]), (before["rect"], before["style"]), "back as it was")
        names = [e["event"] for e in events]
        # A render process that ended: the start page again; again soon after:
        # the waiting page; the browser gone: a new web view in the same
        # window, still waiting for the user.
        after_failures = names[names.index("process-failed"):]
        self.assertEqual([n for n in after_failures if n in ("navigate", "navigate-to-string", "create-environment")],
                         ["navigate", "navigate-to-string", "create-environment", "navigate", "navigate-to-string"])
        self.assertEqual(last["rect"], before["rect"], "the same window")

    def test_the_shells_drop_targets_replace_the_runtimes_own(self):
        # The runtime's windows: its first, and one more with a later page.
        # Without Controller4 (an older runtime) the shell's drop target takes
        # the place of the runtime's on every one of them after each
        # navigation; with it, the runtime is told to refuse drops itself.
        def wait_for_steps(proc):
            wait_for(lambda: read_text(self.log).count('"navigation-completed"') == 2, 30, 0.5, "both navigations")

        for controller4, later_runtime_targets in ((False, 0), (True, 1)):
            with self.subTest(controller4=controller4):
                code, err, events = self.run_scenario(
                    {"environment": "ok", "controller": "ok", "controller4": controller4}, close="controller",
                    while_waiting=wait_for_steps, steps=[{"step": "navigate", "uri": "https://play.pelloran.dev/ov/"}])
                self.assertEqual(code, 0, err)
                completed = [(e["runtime_windows"], e["runtime_targets"], e["windows_with_a_target"])
                             for e in events if e["event"] == "navigation-completed"]
                self.assertEqual(completed, [(1, 0, 1), (2, later_runtime_targets, 2)])
                self.assertEqual([e["value"] for e in events if e["event"] == "setting" and e["name"] == "AllowExternalDrop"],
                                 [False] if controller4 else [])

    def test_foreign_messages_change_nothing(self):
        def meddle(proc):
            # What any other process can post: a drop report with a made-up
            # pointer, a failure the runtime never reported, a second "ready".
            for name, message in (("Corvander", "8003"), ("Corvander", "8005"), ("CorvanderShell", "8001")):
                self.assertEqual(probe("post", name, message, "deadbeef")[0], 0, name)
            wait_for(lambda: probe("count", "Corvander")[1].split() == ["1"], 5, 0.5, "one window")
            self.assertIsNone(proc.poll(), "still running")

        code, err, _ = self.run_scenario({"environment": "never"}, close="environment", while_waiting=meddle)
        self.assertEqual(code, 0, err)

    def test_the_lookup_passes_over_places_without_a_client_library(self):
        # A per-machine entry (first in the lookup) whose folder holds no client library.
        machine = RUNTIME_KEY.replace("HKCU", "HKLM")
        for name, value in (("pv", "9.9.9.9"), ("location", "C:\\nowhere")):
            reg(wine_env(), "add", machine, "/v", name, "/d", value, "/reg:32", "/f")
        try:
            code, err, events = self.run_scenario({"environment": "never"}, close="environment")
            self.assertEqual(code, 0, err)
            self.assertEqual([e["event"] for e in events if e["event"] == "create-environment"], ["create-environment"])
            # With no usable place at all, the runtime counts as missing: the dialog.
            reg(wine_env(), "delete", RUNTIME_KEY, "/f", check=False)
            with CmdRun("corvander.exe") as proc:
                wait_for(lambda: probe("dialog", "Error")[0] == 0, 60, 0.5, "the Error dialog")
                desktop.key(wait_for(lambda: desktop.window_named("Error"), 20, what="the dialog"), "Return")
                out, _ = proc.communicate(timeout=60)
            self.assertEqual(exit_code(out), FAST_FAIL, out)
        finally:
            reg(wine_env(), "delete", machine, "/reg:32", "/f", check=False)

    def test_overrides_and_release_channels_choose_the_runtime(self):
        prefix, env = os.environ["WINEPREFIX"], wine_env()
        policies = r"HKCU\Software\Policies\Microsoft\Edge\WebView2"
        canary = RUNTIME_KEY.replace("F3017226-FE2A-4295-8BDF-00C3A9A7E4C5", "65C35B14-6C1D-4122-AC46-7148CC9D6497")
        stable_client = "C:\\standin\\1.0.0.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
        canary_client = "C:\\canary\\2.0.0.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
        fixed = os.path.join(self.work, "fixed-runtime")
        fixed_client = windows_path(fixed) + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
        place_client(BIN, fixed)
        install_standin(prefix, BIN, env, key=canary, location="canary", version="2.0.0.0")
        # The program's data folder, and an override of it.
        ours = "\\AppData\\Local\\dev.pelloran.corvander"
        elsewhere = windows_path(os.path.join(self.work, "profile"))
        relative = os.path.relpath(fixed, BIN).replace("/", "\\")
        cases = [  # (environment, policies {key: (value name, data)}, client, runtime type, data folder, arguments)
            ({}, {}, stable_client, 0, ours, BROWSER_ARGUMENTS),
            # A fixed-version folder from outside, absolute or relative to the executable.
            ({"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(fixed)}, {}, fixed_client, 1, ours, None),
            ({"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": relative}, {}, fixed_client, 1, ours, None),
            ({}, {"BrowserExecutableFolder": ("corvander.exe", windows_path(fixed))}, fixed_client, 1, ours, None),
            ({}, {"BrowserExecutableFolder": ("*", windows_path(fixed))}, fixed_client, 1, ours, None),
            # The variable comes before the policy.
            ({"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(fixed)},
             {"BrowserExecutableFolder": ("corvander.exe", "C:\\canary\\2.0.0.0")}, fixed_client, 1, ours, None),
            # Release channels: most stable first unless reversed; only the channels allowed.
            ({"WEBVIEW2_CHANNEL_SEARCH_KIND": "1"}, {}, canary_client, 0, ours, None),
            ({"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE": "1"}, {}, canary_client, 0, ours, None),
            ({"WEBVIEW2_RELEASE_CHANNELS": "2,3"}, {}, canary_client, 0, ours, None),
            ({"WEBVIEW2_RELEASE_CHANNELS": "0,3"}, {}, stable_client, 0, ours, None),
            ({}, {"ChannelSearchKind": ("corvander.exe", "1")}, canary_client, 0, ours, None),
            ({}, {"ReleaseChannels": ("*", "3")}, canary_client, 0, ours, None),
            # The data folder and extra browser arguments; no profile shared by every program.
            ({"WEBVIEW2_USER_DATA_FOLDER": elsewhere, "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": "--remote-debugging-port=9"},
             {}, stable_client, 0, elsewhere, BROWSER_ARGUMENTS + " --remote-debugging-port=9"),
            ({}, {"UserDataFolder": ("*", elsewhere)}, stable_client, 0, ours, None),
            ({}, {"UserDataFolder": ("corvander.exe", elsewhere)}, stable_client, 0, elsewhere, None),
        ]
        try:
            for variables, policy, client, runtime_type, folder, arguments in cases:
                with self.subTest(variables=variables, policy=policy):
                    for key, (name, data) in policy.items():
                        reg(env, "add", f"{policies}\\{key}", "/v", name, "/d", data, "/f")
                    try:
                        code, err, events = self.run_scenario({"environment": "never"}, close="environment",
                                                              env=variables)
                    finally:
                        reg(env, "delete", policies, "/f", check=False)
                    self.assertEqual(code, 0, err)
                    created = [e for e in events if e["event"] == "create-environment"]
                    self.assertEqual(len(created), 1, events)
                    e = created[0]
                    self.assertEqual((e["client"].lower(), e["runtime_type"]), (client.lower(), runtime_type))
                    self.assertTrue(e["user_data_folder"].lower().endswith(folder.lower()), e)
                    self.assertEqual(e["browser_arguments"], arguments or BROWSER_ARGUMENTS)

            # A runtime folder set from outside is the only place: without a
            # runtime there, or a browser's own folder, the runtime is missing.
            for folder in (os.path.join(self.work, "empty"), os.path.join(self.work, "Edge", "Application", "1.0")):
                with self.subTest(folder=folder):
                    os.makedirs(folder, exist_ok=True)
                    if folder.endswith("1.0"):
                        place_client(BIN, folder)
                    variables = dict(env, WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=windows_path(folder))
                    with CmdRun("corvander.exe", variables) as proc:
                        wait_for(lambda: probe("dialog", "Error")[0] == 0, 60, 0.5, "the Error dialog")
                        desktop.key(wait_for(lambda: desktop.window_named("Error"), 20, what="the dialog"), "Return")
                        out, err = proc.communicate(timeout=60)
                    self.assertEqual(exit_code(out), FAST_FAIL, out)
                    reports = [l for l in err.decode("utf-8", "replace").splitlines()
                               if "WebView2 runtime folder" in l]
                    self.assertEqual(len(reports), 1, err)
                    self.assertIn(windows_path(folder).lower(), reports[0].lower())
        finally:
            reg(env, "delete", canary, "/f", check=False)

    def test_closing_while_the_runtime_works_ends_with_0_and_a_failure_is_reported(self):
        cases = [  # (scenario, closed while waiting on, exit status, text in the report)
            ({"environment": "never"}, "environment", 0, None),
            ({"environment": "ok", "controller": "never"}, "controller", 0, None),
            # An older runtime without controller options: the plain creation.
            ({"environment": "ok", "controller": "never", "environment10": False}, "controller", 0, None),
            ({"environment": "fail:0x80004005"}, None, FAST_FAIL, "0x80004005"),
            ({"environment": "ok", "controller": "fail:0x8007000E"}, None, FAST_FAIL, "0x8007000E"),
        ]
        for config, close, status, report in cases:
            with self.subTest(config=config):
                code, err, events = self.run_scenario(config, close)
                self.assertEqual(code, status, err)
                failures = [l for l in err.splitlines() if "Failed to setup app" in l]
                if report is None:
                    self.assertEqual(failures, [])
                else:
                    self.assertEqual(len(failures), 1, err)
                    self.assertIn(report.lower(), failures[0].lower())
                if config.get("environment10") is False:
                    self.assertEqual([e["options"] for e in events if e["event"] == "create-controller"], [None])
                objects = [e for e in events if e["event"] == "objects"]
                if objects:
                    self.assertEqual(objects[-1]["over_released"], 0)

    def test_closing_at_any_moment_of_start_up_ends_with_0(self):
        # The close queued just before a creation's completion: the close wins.
        for stage in ("environment", "controller"):
            with self.subTest(stage=stage):
                code, err, events = self.run_scenario({"environment": "ok", "controller": "ok",
                                                       "close-before-completion": stage}, close=None)
                self.assertEqual(code, 0, err)
                self.assertNotIn("Failed to setup app", err)
                names = [e["event"] for e in events]
                self.assertIn("close-posted", names)
                self.assertNotIn("navigate", names, "nothing goes on once the window is closed")
                self.assertFalse([e for e in events if e["event"] == "create-controller" and not e["parent_is_window"]],
                                 "no controller asked for a window that is gone")
                self.assertEqual([e["over_released"] for e in events if e["event"] == "objects"][-1:], [0])

    def test_a_busy_data_folder_is_waited_for_and_tried_again(self):
        def until(text, count=1):
            return lambda proc: wait_for(lambda: read_text(self.log).count(text) >= count, 40, 0.5, text)

        cases = [  # (config, steps, what to wait for)
            # Start-up right after an earlier run: the folder busy once.
            ({"environment": "fail-once:0x8007139F", "controller": "ok"}, [], until('"navigate"')),
            # The browser exits; its folder is held for 2 s after.
            ({"environment": "ok", "controller": "ok", "browser-exit-delay-ms": 2000},
             [{"step": "process-failed", "kind": 0}], until('"navigate"', 2)),
        ]
        for config, steps, wait in cases:
            with self.subTest(config=config):
                code, err, events = self.run_scenario(config, close="controller", while_waiting=wait, steps=steps)
                self.assertEqual(code, 0, err)
                self.assertNotIn("Failed to setup app", err)
                created = [(e["event"], e.get("result")) for e in events
                           if e["event"] in ("create-environment", "browser-process-exited")]
                if "browser-exit-delay-ms" in config:
                    # The new environment only once the old browser let go: no failed attempt.
                    # And the second browser exits after the window's close.
                    self.assertEqual(created, [("create-environment", "0x00000000"), ("browser-process-exited", None),
                                               ("create-environment", "0x00000000"), ("browser-process-exited", None)])
                    self.assertIn("controller-close", [e["event"] for e in events])
                else:
                    self.assertEqual(err.strip(), "", "tried again quietly")
        # Anything else is final, at once.
        code, err, events = self.run_scenario({"environment": "fail-once:0x80004005"}, close=None)
        self.assertEqual(code, FAST_FAIL, err)
        self.assertEqual(len([e for e in events if e["event"] == "create-environment"]), 1)

    def test_a_page_that_does_not_respond_brings_a_prompt(self):
        hung = {"step": "process-failed", "kind": 2, "repeat-ms": 1000, "times": 40}

        def prompt_up():
            wait_for(lambda: probe("taskdialog", "Corvander")[0] == 0, 30, 0.3, "the prompt")

        def prompt_gone(timeout=10):
            wait_for(lambda: probe("taskdialog", "Corvander")[0] != 0, timeout, 0.3, "the prompt gone")

        def wait_then_answer(proc):
            prompt_up()
            self.assertEqual(probe("press", "Corvander", "Wait")[0], 0)
            prompt_gone(5)
            wait_for(lambda: '"responsive"' in read_text(self.log), 30, 0.5, "the page answering")

        def answers_by_itself(proc):
            prompt_up()
            wait_for(lambda: '"responsive"' in read_text(self.log), 30, 0.5, "the page answering")
            prompt_gone()
            self.assertIsNone(proc.poll())

        def reload(proc):
            prompt_up()
            self.assertEqual(probe("press", "Corvander", "Reload")[0], 0)
            wait_for(lambda: read_text(self.log).count('"navigate"') >= 2, 30, 0.5, "the start page again")
            prompt_gone()

        # An iframe's process that ended first: the main page is left alone.
        frame_gone = {"step": "process-failed", "kind": 3}
        for name, steps, act in (("wait", [frame_gone, hung, {"step": "wait", "ms": 8000}, {"step": "responsive"}],
                                  wait_then_answer),
                                 ("by itself", [hung, {"step": "wait", "ms": 6000}, {"step": "responsive"}],
                                  answers_by_itself),
                                 ("reload", [hung], reload)):
            with self.subTest(name):
                code, err, events = self.run_scenario({"environment": "ok", "controller": "ok"}, close="controller",
                                                      while_waiting=act, steps=steps)
                self.assertEqual(code, 0, err)
                self.assertIn("not responding; asking the user", err)
                names = [e["event"] for e in events]
                if name == "reload":
                    # The web view made again from the same environment, from the start page.
                    self.assertEqual(names.count("create-environment"), 1)
                    self.assertEqual(names.count("create-controller"), 2)
                    # The new one first, then the stuck one goes: the browser always has a web view.
                    self.assertLess(names.index("navigate", names.index("process-failed")), names.index("controller-close"))
                else:
                    self.assertEqual(names.count("create-environment"), 1, "the page kept")
                    self.assertEqual(names.count("navigate"), 1)
                    self.assertTrue([e for e in events if e["event"] == "execute-script" and e["held"]],
                                    "the page was asked whether it answers")

    def test_minimised_the_page_is_hidden_and_its_bounds_kept(self):
        def minimise_and_restore(proc):
            wait_for(lambda: '"navigation-completed"' in read_text(self.log), 30, 0.5, "the first page")
            self.assertEqual(probe("minimize", "Corvander")[0], 0)
            wait_for(lambda: '"visible"' in read_text(self.log), 10, 0.3, "hidden")
            self.assertEqual(probe("restore", "Corvander")[0], 0)
            wait_for(lambda: read_text(self.log).count('"visible"') >= 2, 10, 0.3, "shown again")

        code, err, events = self.run_scenario({"environment": "ok", "controller": "ok"}, close="controller",
                                              while_waiting=minimise_and_restore)
        self.assertEqual(code, 0, err)
        seen = [(e["event"], e.get("value"), e.get("rect")) for e in events if e["event"] in ("visible", "bounds")]
        hidden = seen.index(("visible", False, None))
        shown = seen.index(("visible", True, None))
        self.assertLess(hidden, shown)
        self.assertFalse([b for b in seen[hidden:shown] if b[0] == "bounds"], "bounds left alone while minimised")
        before = [b[2] for b in seen[:hidden] if b[0] == "bounds"][-1]
        after = [b[2] for b in seen[shown:] if b[0] == "bounds"]
        self.assertTrue(after and after[-1] == before, seen)

    def test_requests_from_frames_and_workers_never_reach_the_network(self):
        kinds = [(source, frame) for source, frame in (("document", "main"), ("document", "same-origin"),
                                                       ("document", "cross-origin"), ("shared-worker", "main"),
                                                       ("service-worker", "main"))]
        steps = [{"step": "request", "uri": uri, "method": "GET", "headers": [], "source": source, "frame": frame}
                 for uri in ("http://appshell.localhost/logo.png", "http://ipc.localhost/foo")
                 for source, frame in kinds]

        def all_steps(proc):
            wait_for(lambda: read_text(self.log).count('http://ipc.localhost/foo') >= len(kinds), 30, 0.5,
                     "every request")

        for webview22 in (True, False):
            with self.subTest(webview22=webview22):
                code, err, events = self.run_scenario({"environment": "ok", "controller": "ok",
                                                       "webview22": webview22}, close="controller",
                                                      while_waiting=all_steps, steps=steps)
                self.assertEqual(code, 0, err)
                escaped = sorted({(e["source"], e["frame"]) for e in events if e["event"] == "network"})
                filters = [e for e in events if e["event"] == "add-filter"]
                # Never a filter for no source kind at all (the runtime refuses it).
                self.assertFalse([f for f in filters if "result" in f], filters)
                if webview22:
                    self.assertEqual([f.get("source_kinds") for f in filters], [0xFFFFFFFF, 0xFFFFFFFF])
                    self.assertEqual(escaped, [])
                else:
                    # An older runtime's plain filter: what Microsoft documents it misses.
                    self.assertEqual(escaped, [("document", "cross-origin"), ("service-worker", "main"),
                                               ("shared-worker", "main")])

    def test_an_iframes_command_is_refused_in_its_frame(self):
        message = ('{"invokeKey":"{KEY}","replyToken":"cd34","cmd":"plugin:app|version","callback":1,"error":2,'
                   '"payload":{}}')
        steps = [{"step": "frame-created", "name": "game", "uri": "https://games.example/frame"},
                 {"step": "message", "frame": "iframe", "text": message}]

        def answered(proc):
            wait_for(lambda: '"frame-message"' in read_text(self.log), 30, 0.5, "the frame's message")

        code, err, events = self.run_scenario({"environment": "ok", "controller": "ok"}, close="controller",
                                              while_waiting=answered, steps=steps)
        self.assertEqual(code, 0, err)
        self.assertEqual([e["subscribed"] for e in events if e["event"] == "frame-created"], [True])
        replies = [e for e in events if e["event"] == "execute-script"]
        self.assertEqual([r["frame"] for r in replies], ["game"], "the reply goes to the frame that asked")
        self.assertIn("not allowed by ACL", replies[0]["script"])
        self.assertIn('"cd34"', replies[0]["script"])

    def prompt_showing(self):
        return probe("taskdialog", "Corvander")[0] == 0

    def test_creation_follows_the_documented_rules_quietly(self):
        navigated = lambda proc: wait_for(lambda: '"navigate"' in read_text(self.log), 40, 0.5, "the first page")
        cases = [  # (controller outcome, close while waiting, exit status, environments, text in the one report)
            # Any controller failure but ERROR_INVALID_STATE: a new environment, the window up.
            ("fail-once:0x80004005", navigated, 0, 2, None),
            ("fail-until-new-environment:0x80004005", navigated, 0, 2, None),
            # A running browser with other options: fatal at once, one line.
            ("fail:0x8007139F", None, FAST_FAIL, 1, "0x8007139f"),
            # The window closed while the controller is made: E_ABORT from inside DestroyWindow, the user's close.
            ("never", None, 0, 1, None),
        ]
        for outcome, act, status, environments, report in cases:
            with self.subTest(outcome=outcome):
                code, err, events = self.run_scenario({"environment": "ok", "controller": outcome},
                                                      close="controller" if outcome == "never" or act else None,
                                                      while_waiting=act)
                self.assertEqual(code, status, err)
                names = [e["event"] for e in events]
                made = [e for e in events if e["event"] == "create-environment" and e["result"] == "0x00000000"]
                self.assertEqual(len(made), environments, names)
                if report:
                    lines = [l for l in err.splitlines() if l.strip()]
                    self.assertEqual(len(lines), 1, err)
                    self.assertIn(report, lines[0].lower())
                else:
                    self.assertEqual(err.strip(), "", "nothing but a fatal report is ever written")
                if outcome == "never":
                    self.assertIn("controller-aborted", names)
                if status == 0:
                    self.assertEqual([e["alive"] for e in events if e["event"] == "objects"], [0])

    def test_reload_keeps_the_environment_through_a_slow_browser_exit(self):
        def reload(proc):
            wait_for(self.prompt_showing, 30, 0.3, "the prompt")
            self.assertEqual(probe("press", "Corvander", "Reload")[0], 0)
            wait_for(lambda: read_text(self.log).count('"navigate"') >= 2, 30, 0.5, "the start page again")

        code, err, events = self.run_scenario(
            {"environment": "ok", "controller": "ok", "browser-exit-delay-ms": 4000}, close="controller",
            while_waiting=reload, steps=[{"step": "process-failed", "kind": 2, "repeat-ms": 1000, "times": 40}])
        self.assertEqual(code, 0, err)
        names = [e["event"] for e in events]
        self.assertEqual(names.count("create-environment"), 1, "one browser process")
        self.assertEqual(names.count("create-controller"), 2)
        self.assertNotIn("after-close", names)

    def test_a_crash_during_a_hang_takes_the_prompt_and_asks_nothing_while_it_recovers(self):
        hung = {"step": "process-failed", "kind": 2, "repeat-ms": 500, "times": 60}
        seen = []

        def crash(proc):
            wait_for(self.prompt_showing, 30, 0.3, "the prompt")
            wait_for(lambda: '"kind":0' in read_text(self.log), 30, 0.3, "the crash")
            # Until the new web view navigates: the prompt goes, and none comes.
            while read_text(self.log).count('"navigate"') < 2:
                seen.append(self.prompt_showing())
                time.sleep(0.3)

        code, err, events = self.run_scenario(
            {"environment": "ok", "controller": "ok", "browser-exit-delay-ms": 2000}, close="controller",
            while_waiting=crash, steps=[hung, {"step": "wait", "ms": 4000}, {"step": "process-failed", "kind": 0}])
        self.assertEqual(code, 0, err)
        self.assertTrue(seen and not any(seen[3:]), seen)
        self.assertEqual(err.count("asking the user"), 1, err)
        names = [e["event"] for e in events]
        self.assertEqual(names.count("create-environment"), 2, "exactly one new environment")
        self.assertLess(names.index("browser-process-exited"), len(names) - names[::-1].index("create-environment"))
        self.assertNotIn("after-close", names)

    def test_the_prompt_answers_to_probes_and_the_windows_state(self):
        hung = {"step": "process-failed", "kind": 2, "repeat-ms": 1000, "times": 40}

        def failed_probe(proc):
            wait_for(self.prompt_showing, 30, 0.3, "the prompt")
            wait_for(lambda: '"fail":true' in read_text(self.log), 30, 0.3, "the probe failing")
            time.sleep(1.5)
            self.assertTrue(self.prompt_showing(), "a failed probe is no answer")
            wait_for(lambda: not self.prompt_showing(), 30, 0.3, "the prompt gone once the page answers")

        def lost_probe(proc):
            wait_for(lambda: read_text(self.log).count('"navigation-completed"') >= 2, 30, 0.3, "the new page")
            time.sleep(5)
            self.assertFalse(self.prompt_showing(), "no prompt over a page that answers")

        def minimised(proc):
            wait_for(lambda: '"navigation-completed"' in read_text(self.log), 30, 0.3, "the page")
            self.assertEqual(probe("minimize", "Corvander")[0], 0)
            wait_for(lambda: read_text(self.log).count('"kind":2') >= 4, 30, 0.3, "the page stuck a while")
            self.assertFalse(self.prompt_showing(), "no prompt over a minimised window")
            self.assertEqual(probe("restore", "Corvander")[0], 0)
            wait_for(self.prompt_showing, 10, 0.3, "the prompt on restore")
            self.assertEqual(probe("press", "Corvander", "Wait")[0], 0)

        cases = [
            ("a failed probe", [hung, {"step": "wait", "ms": 4000}, {"step": "responsive", "fail": True},
                                {"step": "wait", "ms": 3000}, {"step": "responsive"}], failed_probe, 1),
            ("a probe lost in a navigation", [{"step": "process-failed", "kind": 2, "times": 1},
                                              {"step": "wait", "ms": 500},
                                              {"step": "navigate", "uri": "https://play.pelloran.dev/ov/",
                                               "loses-completions": True}], lost_probe, 0),
            ("minimised", [{"step": "wait", "ms": 1500}, hung], minimised, 1),
        ]
        for name, steps, act, prompts in cases:
            with self.subTest(name):
                code, err, events = self.run_scenario({"environment": "ok", "controller": "ok"}, close="controller",
                                                      while_waiting=act, steps=steps)
                self.assertEqual(code, 0, err)
                self.assertEqual(err.count("asking the user"), prompts, err)

    def test_the_bridge_reaches_nested_frames_and_never_a_destroyed_one(self):
        message = ('{"invokeKey":"{KEY}","replyToken":"ef56","cmd":"plugin:app|version","callback":1,"error":2,'
                   '"payload":{}}')
        cases = [  # (steps, frames answered)
            ([{"step": "frame-created", "name": "lobby", "uri": "https://play.pelloran.dev/lobby"},
              {"step": "frame-created", "name": "table", "uri": "https://games.example/table", "parent": "lobby"},
              {"step": "message", "frame": "table", "text": message}], ["table"]),
            # The page navigates while the frame's message is on its way, and the frame goes first.
            ([{"step": "frame-created", "name": "game", "uri": "https://games.example/frame"},
              {"step": "message", "frame": "game", "text": message, "navigates": "before",
               "navigate-to": "https://play.pelloran.dev/ov/"}], []),
        ]
        for steps, answered in cases:
            with self.subTest(answered=answered):
                code, err, events = self.run_scenario(
                    {"environment": "ok", "controller": "ok"}, close="controller", steps=steps,
                    while_waiting=lambda proc: wait_for(lambda: '"frame-message"' in read_text(self.log), 30, 0.5,
                                                        "the frame's message"))
                self.assertEqual(code, 0, err)
                made = [(e["name"], e["parent"], e["subscribed"]) for e in events if e["event"] == "frame-created"]
                self.assertTrue(all(subscribed for _, _, subscribed in made), made)
                if len(made) == 2:
                    self.assertEqual(made[1][1], "lobby")
                self.assertEqual([e["frame"] for e in events if e["event"] == "execute-script"], answered)
                self.assertNotIn("after-destroyed", [e["event"] for e in events])

    # The orders the documentation leaves open, each under several seeds:
    # the stand-in picks them from the seed and logs each choice.
    EXPLORED = {
        "crash": ({"browser-exit-delay-ms": 300},
                  [{"step": "process-failed", "kind": 0}, {"step": "wait", "ms": 1500}],
                  lambda text: text.count('"navigate"') >= 2),
        "hang": ({}, [{"step": "process-failed", "kind": 2, "repeat-ms": 500, "times": 8},
                      {"step": "wait", "ms": 3000}, {"step": "responsive"}],
                 lambda text: '"responsive"' in text),
        "frames": ({}, [{"step": "frame-created", "name": "a", "uri": "https://games.example/a"},
                        {"step": "frame-created", "name": "b", "uri": "https://games.example/b", "parent": "a"},
                        {"step": "message", "frame": "b", "navigates": True, "navigate-to": "https://x.example/",
                         "text": '{"invokeKey":"{KEY}","replyToken":"aa","cmd":"x","callback":1,"error":2,"payload":{}}'},
                        {"step": "wait", "ms": 300}],
                   lambda text: '"frame-message"' in text),
        "close-environment": ({"close-before-completion": "environment"}, [], None),
        "close-controller": ({"close-before-completion": "controller"}, [], None),
    }
    SEEDS = range(1, 5)

    def test_schedule_explorer(self):
        for name, (config, steps, done) in self.EXPLORED.items():
            chosen = {}  # each two-way order the scenario met: the ways its seeds took
            for seed in self.SEEDS:
                with self.subTest(scenario=name, seed=seed):
                    prompts = []

                    def watch(proc):
                        while not done(read_text(self.log)):
                            prompts.append(int(probe("count", "Corvander")[1].split()[0]) - 1)
                            time.sleep(0.3)

                    code, err, events = self.run_scenario(
                        dict({"environment": "ok", "controller": "ok", "seed": seed}, **config),
                        close="controller" if done else None, while_waiting=watch if done else None, steps=steps)
                    replay = f"replay: scenario {name!r}, seed {seed}"
                    names = [e["event"] for e in events]
                    self.assertEqual(names[0], "seed", replay)
                    self.assertEqual(code, 0, f"{replay}: {err}")
                    self.assertNotIn("Failed to setup app", err, replay)
                    self.assertFalse([e for e in events if e["event"] in ("after-close", "after-destroyed")], replay)
                    self.assertLessEqual(max(prompts, default=0), 1, f"{replay}: more than one prompt at a time")
                    objects = [e for e in events if e["event"] == "objects"]
                    self.assertEqual([(o["alive"], o["handlers_held"], o["over_released"]) for o in objects],
                                     [(0, 0, 0)], f"{replay}: {objects}")
                    for choice in (e for e in events if e["event"] == "choice" and e["of"] == 2):
                        chosen.setdefault(choice["what"], set()).add(choice["value"])
            with self.subTest(scenario=name, orders=chosen):
                # The seeds between them play every way of every two-way order.
                self.assertTrue(all(ways == {0, 1} for ways in chosen.values()), chosen)
                if name != "hang":
                    self.assertTrue(chosen, "the scenario met an order the documentation leaves open")

    def test_the_caption_follows_the_colour_mode_and_high_contrast_while_open(self):
        # A logging dwmapi.dll in the prefix's own system32, for this program
        # only: Wine's takes every attribute silently. The program still
        # loads it from System32, never from beside itself.
        prefix = os.environ["WINEPREFIX"]
        system32 = os.path.join(prefix, "drive_c", "windows", "system32", "dwmapi.dll")
        with open(system32, "rb") as f:
            wines_own = f.read()

        def restore():
            with open(system32, "wb") as f:
                f.write(wines_own)
        self.addCleanup(restore)
        with open(os.path.join(BIN, "dwmapi_log.dll"), "rb") as f, open(system32, "wb") as g:
            g.write(f.read())
        overrides = r"HKCU\Software\Wine\AppDefaults\corvander.exe\DllOverrides"
        reg(wine_env(), "add", overrides, "/v", "dwmapi", "/d", "native", "/f")
        self.addCleanup(reg, wine_env(), "delete", r"HKCU\Software\Wine\AppDefaults\corvander.exe", "/f",
                        check=False)
        personalize = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
        self.addCleanup(reg, wine_env(), "delete", personalize, "/v", "AppsUseLightTheme", "/f", check=False)
        colour_mode = lambda light: lambda: reg(wine_env(), "add", personalize, "/v", "AppsUseLightTheme", "/t",
                                                 "REG_DWORD", "/d", str(light), "/f")
        # Windows' own messages after each change.
        colour_message = [("0", "ImmersiveColorSet")]
        contrast_message = [("43", "-")]  # SPI_SETHIGHCONTRAST
        other_messages = [("0", "Environment"), ("2f", "-"), ("0", "intl")]
        rows = (
            ("light, then dark", 1, colour_mode(0), colour_message, [0, 1]),
            ("dark, then light", 0, colour_mode(1), colour_message, [1, 0]),
            # Wine 8 cannot turn high contrast on (SPI_SETHIGHCONTRAST fails and
            # SPI_GETHIGHCONTRAST always says off): the row shows that its
            # message has the settings read afresh, which here find light;
            # that high contrast itself makes the caption light is the rule's
            # own unit table.
            ("a high-contrast change while dark", 0, colour_mode(1), contrast_message, [1, 0]),
            ("another setting changed", 1, colour_mode(0), other_messages, [0]),
            ("the colour mode said again, unchanged", 0, lambda: None, colour_message * 3, [1]),
        )
        log = os.path.join(self.work, "dwm.jsonl")
        for name, light, change, messages, values in rows:
            with self.subTest(name):
                colour_mode(light)()
                if os.path.exists(log):
                    os.remove(log)

                def flip(proc):
                    wait_for(lambda: read_text(log), 30, 0.5, "the first caption call")
                    change()
                    for action, area in messages:
                        # Returns once the window has handled it.
                        self.assertEqual(probe("setting", "Corvander", action, area)[0], 0)
                code, err, _ = self.run_scenario({"environment": "never"}, close="environment", while_waiting=flip,
                                                 env={"CORVANDER_DWM_LOG": windows_path(log)})
                self.assertEqual(code, 0, err)
                calls = [json.loads(line) for line in read_text(log).splitlines()]
                # Wine's Windows 10 is build 18362: attribute 19 (20 from build 18986).
                self.assertEqual([(c["attribute"], c["value"]) for c in calls], [(19, v) for v in values], calls)
                self.assertFalse(calls[0]["visible"], "the first call came after the window was shown")

    def test_no_library_beside_the_executable_stands_in_for_a_system_one(self):
        planted = os.path.join(BIN, "bcryptprimitives.dll")
        with open(os.path.join(BIN, "EmbeddedBrowserWebView.dll"), "rb") as f, open(planted, "wb") as g:
            g.write(f.read())
        try:
            code, err, events = self.run_scenario({"environment": "never"}, close="environment")
        finally:
            os.remove(planted)
        self.assertEqual(code, 0, err)
        modules = [e["module"].lower() for e in events if e["event"] == "objects"]
        self.assertFalse([m for m in modules if m.endswith("bcryptprimitives.dll")], modules)


if __name__ == "__main__":
    unittest.main()
