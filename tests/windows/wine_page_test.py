"""The Windows executable under Wine with the stand-in runtime: what watches
the page (a process that fails, a page that stops responding, frames), the
caption following the user's settings, and how the window closes."""

import contextlib
import json
import os
import random
import time
import unittest

from wine_support import (BIN, FAST_FAIL, CmdRun, StandInCase, probe, read_text, reg, setUpModule, tearDownModule,
                          wait_for, wine_env, windows_path)


class PageWatch(StandInCase):
    """Recovery from failed processes, the hang prompt, frames, and the seeds' orders."""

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
                # Replies only (the close's own script aside).
                replies = [e["frame"] for e in events
                           if e["event"] == "execute-script" and "__corvanderLeave" not in e["script"]]
                self.assertEqual(replies, answered)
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


STAND = "https://play.pelloran.dev/ov/"


class Closing(StandInCase):
    """The window goes at once, the page is hidden (put_IsVisible) and
    navigated away so its handlers run, the controller is closed last, and
    the process ends with 0, at the latest after the goodbye's bound."""

    def close_handed_over(self, config, steps=(), act=None):
        """The stand's page in the window, then `act` closes it (WM_CLOSE by default)."""
        closed = []

        def close(proc):
            wait_for(lambda: STAND in read_text(self.log) and '"navigation-completed"' in read_text(self.log), 30,
                     0.3, "the stand's page")
            if act:
                return act(proc)
            code, out = probe("closesync", "Corvander")
            closed.append((code, out.split()))

        code, err, events = self.run_scenario(
            dict({"environment": "ok", "controller": "ok"}, **config), close=None, act=close,
            steps=[{"step": "wait", "ms": 300}, {"step": "navigate", "uri": STAND}, *steps])
        return code, err, events, closed

    @staticmethod
    def goodbye(events):
        """The close's calls on the runtime, in order, from the page's hiding on."""
        marks = []
        for e in events:
            if e["event"] == "visible" and e["value"] is False:
                marks.append("hidden")
            elif e["event"] == "navigate" and e["uri"] == "about:blank":
                marks.append("unload")
            elif e["event"] == "navigation-completed" and e["uri"] == "about:blank":
                marks.append("unloaded")
            elif e["event"] == "controller-close":
                marks.append("closed")
        return marks

    def test_the_window_goes_at_once_and_the_page_is_hidden_unloaded_then_closed(self):
        for seed in range(1, 5):
            with self.subTest(seed=seed):
                code, err, events, closed = self.close_handed_over({"seed": seed})
                self.assertEqual(code, 0, err)
                self.assertEqual(closed, [(0, ["visible", "0"])], "a window stayed once WM_CLOSE was handled")
                self.assertEqual(self.goodbye(events), ["hidden", "unload", "unloaded", "closed"], f"seed {seed}")
                self.assertFalse([e for e in events if e["event"] in ("after-close", "after-destroyed")])

    def test_a_goodbye_that_never_completes_ends_at_the_bound(self):
        code, err, events, closed = self.close_handed_over({"goodbye": "never"})
        self.assertEqual(code, 0, err)
        self.assertEqual(closed, [(0, ["visible", "0"])])
        # Nothing completed the goodbye: the bound ended it.
        self.assertEqual(self.goodbye(events), ["hidden", "unload", "closed"])

    def test_a_close_before_the_hand_over_ends_at_once(self):
        def close_on_the_start_page(proc):
            wait_for(lambda: '"navigation-completed"' in read_text(self.log), 30, 0.3, "the start page")
            self.assertEqual(probe("closesync", "Corvander")[1].split(), ["visible", "0"])

        code, err, events = self.run_scenario({"environment": "ok", "controller": "ok"}, close=None,
                                              act=close_on_the_start_page)
        self.assertEqual(code, 0, err)
        self.assertEqual(self.goodbye(events), ["closed"])

    def test_the_sessions_end_says_goodbye_and_ends_with_0(self):
        said = []
        code, err, events, _ = self.close_handed_over(
            {"seed": 2}, act=lambda proc: said.append(probe("logoff", "CorvanderShell")))
        self.assertEqual(code, 0, err)
        self.assertEqual(said[0][1].split()[:2], ["allowed", "1"], said)
        self.assertEqual(self.goodbye(events)[:3], ["hidden", "unload", "unloaded"])

    def test_a_log_off_called_off_keeps_the_game_and_one_that_goes_ahead_says_goodbye(self):
        said = []

        def called_off(proc):
            said.append(probe("logoff-cancelled", "CorvanderShell"))
            # Past the goodbye's bound, nothing has ended by itself.
            time.sleep(5)
            self.assertIsNone(proc.poll(), "the process ended")
            self.assertEqual(probe("shown", "Corvander")[1].split(), ["1"], "the window went")
            said.append(probe("closesync", "Corvander"))

        code, err, events, _ = self.close_handed_over({"seed": 3}, act=called_off)
        self.assertEqual(code, 0, err)
        self.assertEqual(said[0][1].split()[:2], ["allowed", "1"], said)
        self.assertEqual(said[1][1].split(), ["visible", "0"])
        self.assertEqual(self.goodbye(events), ["hidden", "unload", "unloaded", "closed"])

    def close_once_logged(self, event):
        """An `act` that closes the window once the stand-in logged `event`."""
        closed = []

        def close(proc):
            wait_for(lambda: f'"{event}"' in read_text(self.log), 30, 0.3, event)
            closed.append(probe("closesync", "Corvander")[1].split())
        return close, closed

    def test_no_dialog_is_seen_at_the_goodbye(self):
        """A page that asks to stay after the user typed into it, alone, with
        an alert open at the close, and a game in an iframe that asks on
        its own: the runtime's dialogs (its own
        windows, owned by ours) never show once the window is gone, and the
        goodbye completes."""
        cases = [("asks to stay", [{"step": "asks-to-stay"}], "asks-to-stay"),
                 ("alert open", [{"step": "asks-to-stay"}, {"step": "dialog", "kind": "alert"}], "dialog-shown"),
                 ("a game's iframe asks", [{"step": "frame-created", "name": "game", "uri": "https://games.example/"},
                                           {"step": "asks-to-stay", "frame": "game"}], "asks-to-stay")]
        for seed in (1, 2):
            for name, steps, ready in cases:
                with self.subTest(name, seed=seed):
                    act, closed = self.close_once_logged(ready)
                    code, err, events, _ = self.close_handed_over({"seed": seed}, steps=steps, act=act)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(closed, [["visible", "0"]])
                    self.assertEqual(self.goodbye(events), ["hidden", "unload", "unloaded", "closed"])
                    names = [e["event"] for e in events]
                    hidden_at = next(i for i, e in enumerate(events) if e["event"] == "visible" and not e["value"])
                    shown = [i for i, n in enumerate(names) if n == "dialog-shown"]
                    self.assertFalse([i for i in shown if i > hidden_at], "a dialog opened after the close")
                    if shown:
                        # The open alert went with the window, and was dismissed.
                        self.assertIn("dialog-hidden", names[:hidden_at])
                        answered = [e for e in events if e["event"] == "dialog-answered"]
                        self.assertEqual([(e["kind"], e["accept"]) for e in answered], [("alert", False)])

    def test_a_close_during_the_hang_prompts_reload_loads_no_page_and_asks_no_goodbye(self):
        def reload(proc):
            wait_for(lambda: probe("taskdialog", "Corvander")[0] == 0, 30, 0.3, "the prompt")
            self.assertEqual(probe("press", "Corvander", "Reload")[0], 0)

        # The user's close lands just before the new web view is made.
        code, err, events, _ = self.close_handed_over(
            {"close-before-completion": "controller", "close-before-completion-at": 2},
            steps=[{"step": "process-failed", "kind": 2, "repeat-ms": 1000, "times": 40}], act=reload)
        self.assertEqual(code, 0, err)
        names = [e["event"] for e in events]
        self.assertEqual(names.count("create-controller"), 2)
        after_close = events[names.index("close-posted"):]
        # The stuck page had nothing left to say: no goodbye, and the new web
        # view (if it came at all) loaded nothing.
        self.assertEqual([e["uri"] for e in after_close if e["event"] == "navigate"], [])
        self.assertNotIn("after-close", names)

    def test_a_close_after_the_page_closed_itself_ends_at_once(self):
        def close_after_window_close(proc):
            wait_for(lambda: '"controller-close"' in read_text(self.log), 30, 0.3, "the page's own close")
            self.assertEqual(probe("closesync", "Corvander")[1].split(), ["visible", "0"])
            # Once the close was handled the window no longer exists: no
            # goodbye's bound keeps it.
            self.assertNotEqual(probe("shown", "Corvander")[0], 0, "the window waits for a goodbye")

        code, err, events, _ = self.close_handed_over({}, steps=[{"step": "close-request"}],
                                                      act=close_after_window_close)
        self.assertEqual(code, 0, err)
        names = [e["event"] for e in events]
        # Nothing asked of the gone controller (no hiding, no goodbye): the
        # close ended the process at once.
        self.assertNotIn("after-close", names)
        self.assertEqual(self.goodbye(events), ["closed"])

    @contextlib.contextmanager
    def later_starts(self):
        """Yields a function that starts the program again on the same
        scenario, logging to the file given; every such start is ended on
        leaving."""
        started = []

        def start(log):
            env = dict(wine_env(), STANDIN_RUNTIME_SCRIPT=windows_path(os.path.join(self.work, "scenario.jsonl")),
                       STANDIN_RUNTIME_LOG=windows_path(log))
            started.append(CmdRun("corvander.exe", env))
            return started[-1]

        try:
            yield start
        finally:
            for second in started:
                second.kill()
                second.out.close()
                second.err.close()

    def test_a_start_a_moment_after_the_close_opens_its_own_window(self):
        """The start's activation may overtake a close that is already
        queued (a sent message goes before a posted one): the window still
        says it is closing, and the start gets a window of its own."""
        for seed in (1, 2, 3):
            delay = random.Random(seed).randint(0, 50)
            with self.subTest(seed=seed, delay_ms=delay):
                second_log = os.path.join(self.work, f"second-{seed}.jsonl")
                answers, started = [], []
                with self.later_starts() as start:
                    def restart(proc):
                        answers.append(probe("close-then-send", "Corvander", str(delay), "CorvanderShell", "8004"))
                        started.append(start(second_log))
                        wait_for(lambda: '"create-environment"' in read_text(second_log), 10, 0.3,
                                 "the second's web view")

                    code, err, _, _ = self.close_handed_over({"seed": seed}, act=restart)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(answers[0][0], 0, answers)
                    self.assertEqual(answers[0][1].split(), ["0"], "the closing window took the start")
                    wait_for(lambda: probe("count", "Corvander")[1].split() == ["1"], 10, 0.3, "the second's window")
                    self.assertIsNone(started[0].poll(), "the second start ended")

    def test_a_start_during_the_close_opens_its_own_window_once_the_first_has_let_go(self):
        second_log = os.path.join(self.work, "second.jsonl")
        started = []
        with self.later_starts() as start:
            def restart(proc):
                self.assertEqual(probe("closesync", "Corvander")[1].split(), ["visible", "0"])
                # At once, while the first still says goodbye (it never completes: the bound ends it).
                started.append(start(second_log))
                wait_for(lambda: '"create-environment"' in read_text(second_log), 60, 0.3, "the second's web view")
                wait_for(lambda: probe("count", "Corvander")[1].split() == ["1"], 30, 0.3, "the second's window")

            code, err, events, _ = self.close_handed_over({"goodbye": "never"}, act=restart)
            self.assertEqual(code, 0, err)
            second = [json.loads(line) for line in read_text(second_log).splitlines()]
            first_end = max(e["time_ms"] for e in events)
            self.assertGreater(min(e["time_ms"] for e in second if e["event"] == "create-environment"), first_end,
                               "two processes on one profile")
            self.assertIsNone(started[0].poll(), "the second start ended")
