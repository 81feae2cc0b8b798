"""What a page may reach, end to end: the real Linux client's page process
in its sandbox, downloads, permission prompts and the engine's own dialogs,
under Xvfb and openbox against a loopback stand."""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import threading
import time

from client_case import ClientTestCase, desktop, setUpModule, stand_page, tearDownModule
from harness import SessionBus, wait_for

def web_processes(root_pid):
    """The page processes (WebKitWebProcess) under a client, through bubblewrap."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            parents[int(entry)] = (int(stat[stat.rindex(")") + 2:].split()[1]), name)

    def under(pid):
        while pid in parents and pid != root_pid:
            pid = parents[pid][0]
        return pid == root_pid
    return [pid for pid, (_, name) in parents.items() if name.startswith("WebKitWebProces") and under(pid)]


class PageRights(ClientTestCase):
    """What a page may reach: its process sandboxed, downloads that lose
    nothing and say so, the user asked before the camera, the microphone
    or notifications, and the engine's own dialogs usable by keyboard."""

    prompt_timeout = 30  # the permission prompt comes with the page's request

    def test_the_page_process_is_sandboxed_and_the_stand_keeps_its_cookie(self):
        self.stand.set_cookie = "corv=kept; Max-Age=86400; Path=/"
        self.stand.html = stand_page(script="report({kind: 'loaded', cookie: document.cookie})")
        home = tempfile.mkdtemp(prefix="corvander-home-")
        self.addCleanup(shutil.rmtree, home, True)
        marker = os.path.join(home, "marker-only-the-client-sees")
        open(marker, "w").close()
        start = self.stand.mark()
        client = self.client(data_home=home).start()
        self.stand.report("loaded", start)
        pages = wait_for(lambda: web_processes(client.proc.pid), 10, what="the page's process")
        for pid in pages:
            self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/mnt"), os.readlink(f"/proc/{client.proc.pid}/ns/mnt"))
            self.assertFalse(os.path.exists(f"/proc/{pid}/root{marker}"), "the page's process sees the home")
        self.assertTrue(os.path.exists(f"/proc/{client.proc.pid}/root{marker}"))
        self.assertNotIn("without a sandbox", client.stderr_text())
        client.stop()
        self.stand.set_cookie = None
        restart = self.stand.mark()
        self.client(data_home=home).start()
        self.assertEqual(self.stand.report("loaded", restart)["cookie"], "corv=kept")

    def test_where_bubblewrap_cannot_work_pages_run_unsandboxed_and_it_says_so_once(self):
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("a mount namespace of its own needs root")
        # The client alone sees a bubblewrap that fails as it does where
        # user namespaces are refused.
        fake = os.path.join(self.home(), "bwrap")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n")
        os.chmod(fake, 0o755)
        refused = ["unshare", "-m", "sh", "-c", f'mount --bind {fake} /usr/bin/bwrap && exec "$@"', "sh"]
        self.stand.html = stand_page(script="report({kind: 'loaded'})")
        start = self.stand.mark()
        client = self.client(launcher=refused).start()
        client.window()
        self.stand.report("loaded", start)
        pages = wait_for(lambda: web_processes(client.proc.pid), 10, what="the page's process")
        for pid in pages:
            self.assertEqual(os.readlink(f"/proc/{pid}/ns/mnt"), os.readlink(f"/proc/{client.proc.pid}/ns/mnt"))
        said = [line for line in client.stderr_text().splitlines() if "without a sandbox" in line]
        self.assertEqual(said, ["corvander: pages run without a sandbox: bwrap: No permissions to create new "
                                "namespace"])

    def test_microphone_prompt_and_its_answer_kept_per_profile(self):
        self.stand.html = stand_page(script="""
            navigator.mediaDevices.getUserMedia({audio: true}).then(
              (s) => report({kind: 'microphone', got: s.getAudioTracks().length}),
              (e) => report({kind: 'microphone', error: e.name}));""")
        for key, outcome in (("alt+a", {"kind": "microphone", "got": 1}),
                             ("alt+b", {"kind": "microphone", "error": "NotAllowedError"})):
            with self.subTest(key=key), SessionBus() as bus:
                home = tempfile.mkdtemp(prefix="corvander-home-")
                self.addCleanup(shutil.rmtree, home, True)
                start = self.stand.mark()
                client = self.client(data_home=home, env=bus.env()).start()
                window = client.window()
                prompt = self.prompt(window)
                # It names the site and what it asks for, to a screen reader too.
                bus.wait_for_accessible(
                    desktop, lambda n: n["text"] == "http://127.0.0.1:47801 wants to use your microphone.", 20,
                    "the prompt's question")
                self.answer(window, prompt, key)
                self.assertEqual(self.stand.report("microphone", start), outcome)
                client.stop()
                # Kept: the next run gets the same answer without asking.
                restart = self.stand.mark()
                client = self.client(data_home=home, env=bus.env()).start()
                window = client.window()
                self.assertEqual(self.stand.report("microphone", restart), outcome)
                self.assertEqual(self.other_windows(window), [])
                client.stop()

    def test_notifications_ask_after_a_gesture_reach_the_desktop_and_the_answer_is_kept(self):
        self.stand.html = stand_page(script="""
            addEventListener('keydown', (e) => {
              if (e.key !== 'n') return;
              Notification.requestPermission().then((p) => {
                report({kind: 'asked', permission: p});
                if (p === 'granted') new Notification('Match found', {body: 'Your game is ready'});
              });
            });
            report({kind: 'loaded', permission: Notification.permission});""")
        for key, answer in (("alt+a", "granted"), ("alt+b", "denied")):
            with self.subTest(answer=answer), SessionBus() as bus:
                home = tempfile.mkdtemp(prefix="corvander-home-")
                self.addCleanup(shutil.rmtree, home, True)
                given = bus.notification_service()
                start = self.stand.mark()
                client = self.client(data_home=home, env=bus.env()).start()
                window = client.window()
                self.assertEqual(self.stand.report("loaded", start)["permission"], "default")
                ask = self.stand.mark()
                desktop.key(window, "n")
                prompt = self.prompt(window)
                bus.wait_for_accessible(
                    desktop, lambda n: n["text"] == "http://127.0.0.1:47801 wants to show notifications.", 20,
                    "the prompt's question")
                self.answer(window, prompt, key)
                self.assertEqual(self.stand.report("asked", ask)["permission"], answer)
                if answer == "granted":
                    shown = wait_for(given, 20, what="the notification on the desktop")
                    self.assertEqual((shown[0]["summary"], shown[0]["body"]), ("Match found", "Your game is ready"))
                client.stop()
                # Kept: the next run answers the same without asking (an
                # allowed site knows it before it asks; WebKit shows a
                # blocked one "default" until it asks).
                restart = self.stand.mark()
                client = self.client(data_home=home, env=bus.env()).start()
                window = client.window()
                self.assertEqual(self.stand.report("loaded", restart)["permission"],
                                 "granted" if answer == "granted" else "default")
                ask = self.stand.mark()
                desktop.key(window, "n")
                self.assertEqual(self.stand.report("asked", ask)["permission"], answer)
                self.assertEqual(self.other_windows(window), [], "asked again")
                client.stop()

    def test_a_damaged_permission_store_is_set_aside_and_answers_are_kept_again(self):
        self.stand.html = stand_page(script="""
            navigator.mediaDevices.getUserMedia({audio: true}).then(
              () => report({kind: 'microphone', got: true}), (e) => report({kind: 'microphone', error: e.name}));""")
        home = tempfile.mkdtemp(prefix="corvander-home-")
        self.addCleanup(shutil.rmtree, home, True)
        profile = os.path.join(home, "dev.pelloran.corvander")
        os.makedirs(profile)
        store = os.path.join(profile, "permissions.json")
        with open(store, "wb") as f:
            f.write(b'{"version": 1, "sites": {"http://127.0.0.1:47801": {"microph\x00\xff')
        start = self.stand.mark()
        client = self.client(data_home=home).start()
        window = client.window()
        self.answer(window, self.prompt(window), "alt+a")
        self.assertEqual(self.stand.report("microphone", start), {"kind": "microphone", "got": True})
        self.assertIn("the permission store was damaged", client.stderr_text())
        self.assertTrue([f for f in os.listdir(profile) if f.startswith("permissions.json.damaged-")])
        with open(store) as f:
            self.assertEqual(json.load(f)["sites"], {"http://127.0.0.1:47801": {"microphone": "allow"}})

    SITE = "http://127.0.0.1:47801"
    MICROPHONE = """
        navigator.mediaDevices.getUserMedia({audio: true}).then(
          (s) => report({kind: 'microphone', got: s.getAudioTracks().length}),
          (e) => report({kind: 'microphone', error: e.name}));"""


    def test_a_prompt_goes_with_its_page_and_keeps_nothing(self):
        # The page asks, then moves on (when the test lets it) while the prompt is up.
        self.stand.holds["/ov/go"] = threading.Event()
        self.stand.extra_pages["/ov/go"] = "go"
        self.stand.extra_pages["/ov/next"] = stand_page(script="report({kind: 'next'})")
        self.stand.html = stand_page(script=self.MICROPHONE + """
            fetch('/ov/go').then(() => { location.href = '/ov/next'; });""")
        home = self.home()
        start = self.stand.mark()
        client = self.client(data_home=home).start()
        window = client.window()
        self.prompt(window)
        self.stand.holds["/ov/go"].set()
        self.stand.report("next", start)
        self.prompt(window, present=False, timeout=10)
        self.assertEqual(self.kept(home), {})
        self.assertTrue(client.alive())

    def test_a_key_held_for_the_page_answers_nothing_in_the_prompt(self):
        # A player holding a key as the page asks: the repeats land in the
        # prompt, in its first moment and after it, and say nothing. The
        # server's repeat delay is set on both sides of that moment (500 ms).
        for delay_ms, held, page_key in ((200, "Return", "Enter"), (900, "Return", "Enter"), (900, "space", " ")):
            with self.subTest(held=held, repeat_delay_ms=delay_ms):
                self.stand.html = stand_page(script=f"""
                    let asked = false;
                    addEventListener('keydown', (e) => {{
                      if (asked || e.key !== {json.dumps(page_key)}) return;
                      asked = true;
                      {self.MICROPHONE}
                    }});
                    report({{kind: 'loaded'}});""")
                home = self.home()
                start = self.stand.mark()
                client = self.client(data_home=home).start()
                window = client.window()
                self.stand.report("loaded", start)
                desktop.run(["xset", "r", "rate", str(delay_ms), "25"])
                try:
                    # The server repeats a held key (auto-repeat), and the
                    # repeats go to the window with the input focus.
                    self.assertIn(f"repeat delay:  {delay_ms}", desktop.run(["xset", "q"]))
                    desktop.focus(window)
                    desktop.run(["xdotool", "keydown", held])
                    try:
                        prompt = self.prompt(window)
                        # The prompt has the focus: the repeats reach it.
                        wait_for(lambda: desktop.run(["xdotool", "getwindowfocus"]).strip() == prompt, 5, 0.1,
                                 "the prompt focused while the key is held")
                        time.sleep(1.5)  # still held, past the prompt's first moment and the repeat delay
                        self.assertEqual(desktop.run(["xdotool", "getwindowfocus"]).strip(), prompt)
                    finally:
                        desktop.run(["xdotool", "keyup", held])
                finally:
                    desktop.run(["xset", "r", "rate", "660", "25"])
                time.sleep(0.5)
                self.assertEqual(self.other_windows(window), [prompt], "the held key answered the prompt")
                self.assertEqual(self.kept(home), {})
                # Let go, the keyboard answers again.
                answered = self.stand.mark()
                self.answer(window, prompt, "alt+a")
                self.assertEqual(self.stand.report("microphone", answered), {"kind": "microphone", "got": 1})
                self.assertEqual(self.kept(home), {self.SITE: {"microphone": "allow"}})
                client.stop()

    ASK_ON_KEY = """
        addEventListener('keydown', (e) => {
          if (e.key === 'm') navigator.mediaDevices.getUserMedia({audio: true}).then(
            () => report({kind: 'microphone', got: true}), (e) => report({kind: 'microphone', error: e.name}));
          if (e.key === 'c') navigator.mediaDevices.getUserMedia({video: true}).then(
            () => report({kind: 'camera', got: true}), (e) => report({kind: 'camera', error: e.name}));
        });
        report({kind: 'loaded'});"""

    def test_a_close_in_the_prompts_first_moment_changes_nothing_and_the_next_request_is_asked(self):
        self.stand.html = stand_page(script=self.ASK_ON_KEY)
        home = self.home()
        start = self.stand.mark()
        client = self.client(data_home=home).start()
        window = client.window()
        self.stand.report("loaded", start)
        asked = self.stand.mark()
        desktop.key(window, "m")
        prompt = self.prompt(window)
        # The window manager's close, as the close box sends it, from the
        # moment the prompt maps and on: in its first moment it changes
        # nothing; after it, it answers as Escape (blocked this time).
        closes = []
        while prompt in self.other_windows(window) and len(closes) < 200:
            closes.append(desktop.run(["wmctrl", "-i", "-c", prompt]))
        self.assertTrue(client.alive())
        self.assertEqual(self.stand.report("microphone", asked)["error"], "NotAllowedError")
        self.assertEqual(self.kept(home), {})
        # The client still asks.
        desktop.key(window, "c")
        self.answer(window, self.prompt(window), "alt+a")
        self.assertEqual(self.stand.report("camera", asked), {"kind": "camera", "got": True})
        self.assertNotIn("invalid unclassed pointer", client.stderr_text())
        self.assertNotIn("CRITICAL", client.stderr_text())

    def test_once_the_moment_ends_the_keyboard_is_on_block(self):
        self.stand.html = stand_page(script=self.ASK_ON_KEY)
        with SessionBus() as bus:
            home = self.home()
            start = self.stand.mark()
            client = self.client(data_home=home, env=bus.env()).start()
            window = client.window()
            self.stand.report("loaded", start)
            desktop.key(window, "m")
            prompt = self.prompt(window)
            bus.wait_for_accessible(desktop, lambda n: n["role"] == "push button" and n["name"] == "Block"
                                    and n["focused"], 20, "Block focused")
            # Space presses the focused button: blocked, and kept.
            asked = self.stand.mark()
            desktop.key(prompt, "space")
            self.prompt(window, present=False, timeout=10)
            self.assertEqual(self.stand.report("microphone", asked)["error"], "NotAllowedError")
            self.assertEqual(self.kept(home), {self.SITE: {"microphone": "block"}})

    def test_a_burst_of_clicks_begun_before_the_prompt_answers_nothing(self):
        # A page that asks on the first click of a triple click, with its
        # target where Allow comes up: the later clicks land on Allow.
        self.stand.html = stand_page(script="""
            addEventListener('mousedown', () => navigator.mediaDevices.getUserMedia({audio: true}).then(
              () => report({kind: 'microphone', got: true}), (e) => report({kind: 'microphone', error: e.name})));
            report({kind: 'loaded'});""")
        home = self.home()
        # A generous double-click time, so that the clicks stay one burst on a busy machine.
        os.makedirs(os.path.join(home, ".config", "gtk-3.0"))
        with open(os.path.join(home, ".config", "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-double-click-time=1500\n")
        with SessionBus() as bus:
            start = self.stand.mark()
            client = self.client(data_home=home, env=bus.env()).start()
            window = client.window()
            self.stand.report("loaded", start)
            # Where Allow comes up: a first prompt, let go of with Escape.
            desktop.click(window, 40, 40)
            prompt = self.prompt(window)
            allow = bus.wait_for_accessible(desktop, lambda n: n["role"] == "push button" and n["name"] == "Allow"
                                            and n["showing"], 20, "Allow")
            x, y, w, h = allow["box"]
            first = self.stand.mark()
            self.answer(window, prompt, "Escape")
            self.assertEqual(self.stand.report("microphone", first)["error"], "NotAllowedError")
            self.assertEqual(self.kept(home), {})

            burst = self.stand.mark()
            desktop.focus(window)
            desktop.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2),
                         "click", "--repeat", "3", "--delay", "350", "1"])
            wait_for(lambda: self.other_windows(window) or self.stand.reports_since(burst), 20, 0.1, "the prompt")
            time.sleep(2)
            self.assertEqual(self.stand.reports_since(burst), [], "the burst answered the prompt")
            self.assertEqual(self.kept(home), {})
            prompt = self.prompt(window)
            # A click once the pointer has rested answers.
            desktop.run(["xdotool", "click", "1"])
            self.prompt(window, present=False, timeout=10)
            self.assertEqual(self.stand.report("microphone", burst), {"kind": "microphone", "got": True})
            self.assertEqual(self.kept(home), {self.SITE: {"microphone": "allow"}})

    def test_an_oversized_store_or_a_link_is_set_aside_unread(self):
        self.stand.html = stand_page(script=self.MICROPHONE)
        allowed = {"version": 1, "sites": {self.SITE: {"microphone": "allow"}}}
        for case in ("oversized", "link"):
            with self.subTest(case):
                home = self.home()
                profile = os.path.join(home, "dev.pelloran.corvander")
                os.makedirs(profile)
                store = os.path.join(profile, "permissions.json")
                elsewhere = os.path.join(home, "elsewhere.json")
                if case == "oversized":
                    # Valid, and far larger than a handful of sites.
                    sites = {f"https://site{i}.example": {"camera": "block"} for i in range(120_000)}
                    sites.update(allowed["sites"])
                    with open(store, "w") as f:
                        json.dump({"version": 1, "sites": sites}, f)
                else:
                    with open(elsewhere, "w") as f:
                        json.dump(allowed, f)
                    os.symlink(elsewhere, store)
                start = self.stand.mark()
                client = self.client(data_home=home).start()
                window = client.window()
                # The kept "allow" was not read: the site is asked.
                self.answer(window, self.prompt(window), "alt+b")
                self.assertEqual(self.stand.report("microphone", start), {"kind": "microphone",
                                                                          "error": "NotAllowedError"})
                self.assertIn("the permission store was damaged", client.stderr_text())
                aside = [f for f in os.listdir(profile) if f.startswith("permissions.json.damaged-")]
                self.assertEqual(len(aside), 1, os.listdir(profile))
                self.assertEqual(self.kept(home), {self.SITE: {"microphone": "block"}})
                self.assertFalse(os.path.islink(store))
                if case == "link":
                    self.assertTrue(os.path.islink(os.path.join(profile, aside[0])))
                    with open(elsewhere) as f:
                        self.assertEqual(json.load(f), allowed, "the link's target was written")
                client.stop()

    def test_frames_are_judged_as_browsers_do_and_a_flood_of_requests_gets_one_prompt_at_a_time(self):
        port = self.stand.port
        ask = """navigator.mediaDevices.getUserMedia({audio: true}).then(
                   (s) => report({kind: '%s', got: s.getAudioTracks().length}),
                   (e) => report({kind: '%s', error: e.name}));"""
        self.stand.extra_pages["/ov/bare"] = stand_page(script=ask % ("bare", "bare"))
        self.stand.extra_pages["/ov/delegated"] = stand_page(script=ask % ("delegated", "delegated"))
        self.stand.extra_pages["/ov/go"] = "go"
        self.stand.holds["/ov/go"] = threading.Event()
        self.stand.html = stand_page(script=f"""
            const frame = (path, allow) => {{
              const f = document.createElement('iframe');
              f.src = 'http://localhost:{port}/ov/' + path;
              if (allow) f.allow = allow;
              document.body.appendChild(f);
            }};
            frame('bare');
            fetch('/ov/go').then(() => frame('delegated', 'microphone'));
            addEventListener('keydown', (e) => {{
              if (e.key !== 'f') return;
              const asks = [];
              for (let i = 0; i < 300; i++)
                asks.push(navigator.mediaDevices.getUserMedia(i % 2 ? {{video: true}} : {{audio: true, video: true}})
                  .then(() => 'allowed', (e) => e.name));
              Promise.all(asks).then((outcomes) => report({{kind: 'flood', outcomes}}));
            }});""")
        home = self.home()
        start = self.stand.mark()
        client = self.client(data_home=home).start()
        window = client.window()
        # A cross-origin frame the page did not delegate to is refused, unasked.
        self.assertEqual(self.stand.report("bare", start), {"kind": "bare", "error": "NotAllowedError"})
        self.assertEqual(self.other_windows(window), [])
        # A delegated frame asks in the page's name, and the answer is the page's.
        self.stand.holds["/ov/go"].set()
        self.answer(window, self.prompt(window), "alt+a")
        self.assertEqual(self.stand.report("delegated", start), {"kind": "delegated", "got": 1})
        self.assertEqual(self.kept(home), {self.SITE: {"microphone": "allow"}})

        # 300 requests at once: one prompt at a time, each answer settling
        # every request it decides.
        flood = self.stand.mark()
        desktop.key(window, "f")
        prompts = 0
        while not self.stand.reports_since(flood):
            shown = self.other_windows(window)
            self.assertLessEqual(len(shown), 1, "two prompts at once")
            if shown:
                prompts += 1
                self.answer(window, shown[0], "alt+b")
            else:
                time.sleep(0.3)
            self.assertLessEqual(prompts, 2)
        outcomes = self.stand.report("flood", flood)["outcomes"]
        self.assertEqual(set(outcomes), {"NotAllowedError"})
        self.assertEqual(len(outcomes), 300)
        self.assertEqual(self.kept(home)[self.SITE]["camera"], "block")
        self.assertTrue(client.alive())

    def test_alert_confirm_and_a_basic_challenge_answered_by_keyboard(self):
        self.stand.basic_auth["/ov/members"] = "player:secret"
        self.stand.extra_pages["/ov/members"] = stand_page(script="report({kind: 'members'})")
        self.stand.html = stand_page(script="""
            addEventListener('keydown', (e) => {
              if (e.key === 'a') { alert('Saved'); report({kind: 'after-alert'}); }
              if (e.key === 'c') report({kind: 'confirmed', answer: confirm('Leave the match?')});
              if (e.key === 'm') location.href = '/ov/members';
            });
            report({kind: 'loaded'});""")
        start = self.stand.mark()
        client = self.client().start()
        window = client.window()
        self.stand.report("loaded", start)
        alert = self.stand.mark()
        desktop.key(window, "a")
        time.sleep(1)
        desktop.key(window, "Return")
        self.stand.report("after-alert", alert)
        for keys, answer in ((["Return"], True), (["Escape"], False)):
            confirm = self.stand.mark()
            desktop.key(window, "c")
            time.sleep(1)
            desktop.key(window, *keys)
            self.assertEqual(self.stand.report("confirmed", confirm)["answer"], answer, keys)
        members = self.stand.mark()
        desktop.key(window, "m")
        time.sleep(2)
        desktop.run(["xdotool", "type", "--delay", "30", "player"])
        desktop.key(window, "Tab")
        desktop.run(["xdotool", "type", "--delay", "30", "secret"])
        desktop.key(window, "Return")
        self.stand.report("members", members)
        self.assertTrue(client.alive())
