"""The Windows executable under Wine on a virtual display: with no WebView2
runtime installed (window, dialog, exit status and reports), and with the
stand-in runtime (start-up, creation, requests, messages and policy)."""

import hashlib
import os
import struct
import subprocess
import tempfile
import unittest

from pngdecode import rgba as png_rgba
from wine_support import (BIN, BROWSER_ARGUMENTS, CONTENT, DOWNLOAD, FAST_FAIL, ROOT, RUNTIME_KEY, CmdRun,
                          StandInCase, desktop, exit_code, install_standin, place_client, probe, read_text, reg,
                          setUpModule, tearDownModule, wait_for, wine_env, windows_path)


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


class WithStandInRuntime(StandInCase):
    """Start-up and creation as the runtime answers them, and the policy it is given."""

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
        # The page scripts, then the guard against a page's question on leaving.
        self.assertEqual(len(scripts), 6)
        self.assertTrue(all(s["has_handler"] for s in scripts))
        self.assertLess(names.index("add-filter"), names.index("add-script"), "filters first")
        navigate = [e for e in events if e["event"] == "navigate"]
        self.assertEqual(len(navigate), 1)
        self.assertEqual(navigate[0]["uri"], "http://appshell.localhost/")
        self.assertEqual(navigate[0]["scripts_completed"], 6, "every script in place before the first navigation")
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
                # The pages' navigations (the close's goodbye adds one of its own).
                completed = [(e["runtime_windows"], e["runtime_targets"], e["windows_with_a_target"])
                             for e in events if e["event"] == "navigation-completed" and e["uri"] != "about:blank"]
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
