"""What a page may reach, end to end: the real Linux client's page process
in its sandbox, downloads, permission prompts and the engine's own dialogs,
under Xvfb and openbox against a loopback stand."""

import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import urllib.parse

import e2e_test
from e2e_test import ClientTestCase, stand_page
from harness import SessionBus, wait_for

desktop = None


def setUpModule():
    global desktop
    e2e_test.setUpModule()
    desktop = e2e_test.desktop


def tearDownModule():
    e2e_test.tearDownModule()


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


def told(nodes, one_by_one, summed_as):
    """How many downloads the showing notices tell of in one way: each notice
    that says `one_by_one`, and the summary's "N `summed_as`"; and those notices."""
    shown = [n for n in nodes if n["role"] == "notification" and n["showing"]]
    each = sum(1 for n in shown if one_by_one in n["name"])
    summed = sum(int(m.group(1)) for n in shown for m in [re.search(rf"(\d+) {summed_as}", n["name"])] if m)
    return each + summed, shown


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

    def test_downloads_land_whole_never_replace_a_file_say_so_and_the_page_stays(self):
        first, second = os.urandom(400_000), os.urandom(1000)
        attachment = [("Content-Type", "application/octet-stream"),
                      ("Content-Disposition", 'attachment; filename="replay.bin"')]
        for path in ("/ov/first", "/ov/second", "/ov/broken"):
            self.stand.extra_headers[path] = attachment
        self.stand.extra_pages.update({"/ov/first": first, "/ov/second": second, "/ov/broken": os.urandom(200_000)})
        self.stand.trickle["/ov/first"] = 3
        self.stand.cut_short.add("/ov/broken")
        self.stand.html = stand_page(script="""
            const loadedAt = Date.now();
            addEventListener('keydown', (e) => {
              if (e.key === '1') location.href = '/ov/first';
              if (e.key === '2') location.href = '/ov/second';
              if (e.key === '3') location.href = '/ov/broken';
              if (e.key === 'h') report({kind: 'here', loadedAt});
            });
            report({kind: 'loaded', loadedAt});""")
        home = tempfile.mkdtemp(prefix="corvander-home-")
        self.addCleanup(shutil.rmtree, home, True)
        folder = os.path.join(home, "Downloads")
        with SessionBus() as bus:
            start = self.stand.mark()
            client = self.client(data_home=home, env=bus.env()).start()
            window = client.window()
            loaded_at = self.stand.report("loaded", start)["loadedAt"]
            notice = lambda text: bus.wait_for_accessible(
                desktop, lambda n: n["role"] == "notification" and n["name"] == text, 40, repr(text))

            desktop.key(window, "1")
            notice("Downloading replay.bin")  # at once, before it is done
            bus.wait_for_accessible(desktop, lambda n: n["role"] == "notification" and "%" in n["name"], 20,
                                    "its progress")
            notice("replay.bin saved in Downloads")
            with open(os.path.join(folder, "replay.bin"), "rb") as f:
                self.assertEqual(f.read(), first)

            desktop.key(window, "2")
            notice("replay (1).bin saved in Downloads")
            with open(os.path.join(folder, "replay (1).bin"), "rb") as f:
                self.assertEqual(f.read(), second)
            with open(os.path.join(folder, "replay.bin"), "rb") as f:
                self.assertEqual(f.read(), first, "the earlier file changed")

            desktop.key(window, "3")
            failed = bus.wait_for_accessible(
                desktop, lambda n: n["role"] == "notification" and n["name"].startswith(
                    "replay (2).bin could not be downloaded"), 40, "the failure")
            self.assertEqual(sorted(f for f in os.listdir(folder) if not f.endswith(".wkdownload")),
                             ["replay (1).bin", "replay.bin"], failed)

            # F6 takes the keyboard to the newest notice that has a button, and back.
            desktop.key(window, "F6")
            bus.wait_for_accessible(desktop, lambda n: n["role"] == "push button" and n["focused"], 10,
                                    "a notice's button focused")
            desktop.key(window, "F6")
            here = self.stand.mark()
            desktop.key(window, "h")
            self.assertEqual(self.stand.report("here", here)["loadedAt"], loaded_at, "the page was left")
            self.assertEqual(len(self.stand.navigations()), 1)
            self.assertTrue(client.alive())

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

    def home(self):
        """A fresh home for one client, gone after the test."""
        home = tempfile.mkdtemp(prefix="corvander-home-")
        self.addCleanup(shutil.rmtree, home, True)
        return home

    @staticmethod
    def kept(home):
        """The answers kept in the profile, by site."""
        path = os.path.join(home, "dev.pelloran.corvander", "permissions.json")
        if not os.path.lexists(path):
            return {}
        with open(path) as f:
            return json.load(f)["sites"]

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
        # prompt, in its first moment and after it, and say nothing.
        for held, page_key in (("Return", "Enter"), ("space", " ")):
            with self.subTest(held):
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
                desktop.focus(window)
                desktop.run(["xdotool", "keydown", held])
                try:
                    prompt = self.prompt(window)
                    time.sleep(1.5)  # still held, past the prompt's first moment
                finally:
                    desktop.run(["xdotool", "keyup", held])
                time.sleep(0.5)
                self.assertEqual(self.other_windows(window), [prompt], "the held key answered the prompt")
                self.assertEqual(self.kept(home), {})
                self.answer(window, prompt, "alt+a")
                self.assertEqual(self.stand.report("microphone", start), {"kind": "microphone", "got": 1})
                self.assertEqual(self.kept(home), {self.SITE: {"microphone": "allow"}})
                client.stop()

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

    def test_open_with_no_application_says_why_and_offers_the_folder(self):
        home = self.home()
        # The user's default for scripts is an editor that needs a terminal,
        # and there is none: the launch fails after it has begun.
        os.makedirs(os.path.join(home, "applications"))
        os.makedirs(os.path.join(home, ".config"))
        with open(os.path.join(home, "applications", "corvander-test-editor.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Editor\nExec=/bin/true %f\nTerminal=true\n"
                    "MimeType=application/x-shellscript;text/x-shellscript;\n")
        with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\napplication/x-shellscript=corvander-test-editor.desktop\n"
                    "text/x-shellscript=corvander-test-editor.desktop\n")
        self.stand.extra_pages["/ov/setup.sh"] = b"#!/bin/sh\necho installed\n"
        self.stand.extra_headers["/ov/setup.sh"] = [("Content-Disposition", 'attachment; filename="setup.sh"')]
        self.stand.html = stand_page(script="""
            addEventListener('keydown', (e) => { if (e.key === 'd') location.href = '/ov/setup.sh'; });
            report({kind: 'loaded'});""")
        with SessionBus() as bus:
            start = self.stand.mark()
            client = self.client(data_home=home, env=bus.env()).start()
            window = client.window()
            self.stand.report("loaded", start)
            desktop.key(window, "d")
            bus.wait_for_accessible(desktop, lambda n: n["role"] == "notification"
                                    and n["name"] == "setup.sh saved in Downloads", 30, "the saved notice")
            saved = os.path.join(home, "Downloads", "setup.sh")
            self.assertEqual(stat.S_IMODE(os.stat(saved).st_mode), 0o644)
            desktop.key(window, "F6")
            bus.wait_for_accessible(desktop, lambda n: n["role"] == "push button" and n["name"] == "Open"
                                    and n["focused"], 10, "Open focused")
            desktop.key(window, "Return")
            failed = bus.wait_for_accessible(
                desktop, lambda n: n["role"] == "notification" and n["name"].startswith("setup.sh could not be opened: "),
                20, "the notice saying it could not be opened")
            self.assertIn("terminal", failed["name"])
            bus.wait_for_accessible(desktop, lambda n: n["role"] == "push button" and n["name"] == "Show in folder"
                                    and n["showing"], 10, "Show in folder")
            self.assertEqual(stat.S_IMODE(os.stat(saved).st_mode), 0o644)
            self.assertTrue(client.alive())

    def test_a_flood_of_downloads_keeps_the_page_in_view_and_tells_every_failure(self):
        count, broken = 40, {5, 13, 22, 31}
        for i in range(count):
            path = f"/ov/flood/{i}"
            self.stand.extra_pages[path] = bytes([i]) * 5000
            self.stand.extra_headers[path] = [("Content-Disposition", f'attachment; filename="flood-{i}.bin"')]
            if i in broken:
                self.stand.cut_short.add(path)
        # No gesture, from hidden frames of two hosts.
        self.stand.html = stand_page(script=f"""
            for (let i = 0; i < {count}; i++) {{
              const frame = document.createElement('iframe');
              frame.hidden = true;
              frame.src = `http://${{i % 2 ? 'localhost' : '127.0.0.1'}}:{self.stand.port}/ov/flood/${{i}}`;
              document.body.appendChild(frame);
            }}""")
        home = self.home()
        folder = os.path.join(home, "Downloads")

        failures_told = lambda nodes: told(nodes, "could not be downloaded", "failed")

        with SessionBus() as bus:
            client = self.client(data_home=home, env=bus.env()).start()
            window = client.window()
            # The first came unasked; for the rest the site is asked, once.
            prompt = self.prompt(window)
            bus.wait_for_accessible(desktop, lambda n: n["text"] == self.SITE + " wants to download several files "
                                    "by itself.", 20, "the question")
            self.answer(window, prompt, "alt+a")

            def whole():
                names = [f"flood-{i}.bin" for i in range(count) if i not in broken]
                for i, name in ((int(n[6:-4]), n) for n in names):
                    try:
                        with open(os.path.join(folder, name), "rb") as f:
                            if f.read() != bytes([i]) * 5000:
                                return False
                    except OSError:
                        return False
                return True
            wait_for(whole, 60, 0.5, "every complete file, whole")
            settled = []

            def all_told():
                told, shown = failures_told(bus.accessible(desktop))
                settled[:] = shown
                return told == len(broken) and not any("%" in n["name"] or "Downloading" in n["name"] for n in shown)
            wait_for(all_told, 60, 0.5, "every failure told once all settled")
            x, y, w, h = desktop.geometry(window)
            top = min(n["box"][1] for n in settled)
            self.assertLessEqual(y + h - top, h // 3 + 12, [(n["name"], n["box"]) for n in settled])
            self.assertTrue(any(re.match(r"\d+ more downloads", n["name"]) for n in settled),
                            [n["name"] for n in settled])
            self.assertFalse([f for f in os.listdir(folder) if f.startswith("flood-") and not re.match(
                r"flood-\d+\.bin$", f)], "a partial file was left")

            # The keyboard reaches them: F6, then Escape closes the newest
            # failure's notice, and one that was summed up takes its place.
            desktop.key(window, "F6")
            bus.wait_for_accessible(desktop, lambda n: n["role"] == "push button" and n["focused"], 10,
                                    "a notice's button focused")
            desktop.key(window, "Escape")
            wait_for(lambda: failures_told(bus.accessible(desktop))[0] == len(broken) - 1, 20, 0.5,
                     "one failure fewer, the rest still told")
            self.assertEqual(self.other_windows(window), [], "asked twice")
            self.assertEqual(self.kept(home), {self.SITE: {"automatic-downloads": "allow"}})
            self.assertTrue(client.alive())

    def test_downloads_a_site_starts_by_itself_are_blocked_on_the_users_word_and_told(self):
        count = 6
        for i in range(count):
            self.stand.extra_pages[f"/ov/auto/{i}"] = b"auto"
            self.stand.extra_headers[f"/ov/auto/{i}"] = [("Content-Disposition", f'attachment; filename="auto-{i}.bin"')]
        self.stand.extra_pages["/ov/keyed"] = b"keyed"
        self.stand.extra_headers["/ov/keyed"] = [("Content-Disposition", 'attachment; filename="keyed.bin"')]
        self.stand.html = stand_page(script=f"""
            const fetchInFrame = (path) => {{
              const frame = document.createElement('iframe');
              frame.hidden = true;
              frame.src = path;
              document.body.appendChild(frame);
            }};
            for (let i = 0; i < {count}; i++) fetchInFrame('/ov/auto/' + i);
            addEventListener('keydown', (e) => {{ if (e.key === 'g') fetchInFrame('/ov/keyed'); }});""")
        home = self.home()
        folder = os.path.join(home, "Downloads")

        blocked_told = lambda nodes: told(nodes, "was not downloaded", "blocked")[0]

        with SessionBus() as bus:
            client = self.client(data_home=home, env=bus.env()).start()
            window = client.window()
            self.answer(window, self.prompt(window), "alt+b")
            # One came unasked; the user's answer refused the rest, and says so.
            wait_for(lambda: blocked_told(bus.accessible(desktop)) == count - 1, 30, 0.5, "every refusal told")
            landed = lambda: sorted(f for f in os.listdir(folder) if not f.endswith(".wkdownload"))
            self.assertEqual(len(landed()), 1, landed())
            self.assertEqual(self.kept(home), {self.SITE: {"automatic-downloads": "block"}})
            # The user's own key press lets the next one through, unasked.
            desktop.key(window, "g")
            wait_for(lambda: "keyed.bin" in landed(), 20, 0.5, "the download after a key press")
            self.assertEqual(self.other_windows(window), [])
            self.assertTrue(client.alive())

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

    def test_a_full_disk_says_so_and_leaves_no_partial_file(self):
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("a mount namespace of its own needs root")
        self.stand.extra_pages["/ov/big"] = os.urandom(1_000_000)
        self.stand.extra_headers["/ov/big"] = [("Content-Disposition", 'attachment; filename="big.bin"')]
        self.stand.html = stand_page(script="location.href = '/ov/big';")
        home = self.home()
        os.makedirs(os.path.join(home, "Downloads"))
        # The client alone sees a download folder with room for 64 KiB.
        full = ["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o size=64k tmpfs "$HOME/Downloads" && exec "$@"', "sh"]
        with SessionBus() as bus:
            client = self.client(data_home=home, env=bus.env(), launcher=full).start()
            client.window()
            failed = bus.wait_for_accessible(
                desktop, lambda n: n["role"] == "notification" and n["name"].startswith("big.bin could not be downloaded"),
                30, "the failure")
            folder = f"/proc/{client.proc.pid}/root{home}/Downloads"
            self.assertEqual(os.listdir(folder), [], failed["name"])
            self.assertTrue(client.alive())

    def test_hostile_file_names_land_inside_the_folder_under_safe_names(self):
        names = ["../../escape.bin", "..\\..\\escape2.bin", "/etc/cron.d/job", "photo\u202egnp.exe",
                 "bell\x07and\x1bescape.txt", "a" * 400 + ".zip", ".hidden", "link.bin"]
        for i, name in enumerate(names):
            path = f"/ov/name/{i}"
            self.stand.extra_pages[path] = f"file {i}".encode()
            self.stand.extra_headers[path] = [
                ("Content-Disposition", "attachment; filename*=UTF-8''" + urllib.parse.quote(name, safe=""))]
        self.stand.html = stand_page(script=f"""
            for (let i = 0; i < {len(names)}; i++) {{
              const frame = document.createElement('iframe');
              frame.hidden = true;
              frame.src = '/ov/name/' + i;
              document.body.appendChild(frame);
            }}""")
        home = self.home()
        folder = os.path.join(home, "Downloads")
        os.makedirs(folder)
        # A link in the folder under a name the page uses, pointing out of it.
        target = os.path.join(home, "target.bin")
        with open(target, "w") as f:
            f.write("mine")
        os.symlink(target, os.path.join(folder, "link.bin"))
        client = self.client(data_home=home).start()
        window = client.window()
        self.answer(window, self.prompt(window), "alt+a")  # several files, by itself
        landed = lambda: [f for f in os.listdir(folder) if f != "link.bin" and not f.endswith(".wkdownload")]
        wait_for(lambda: len(landed()) == len(names), 30, 0.5, "every download")
        wanted = {f"file {i}".encode() for i in range(len(names))}
        outside = []
        for root, _, files in os.walk(home):
            for name in files:
                path = os.path.join(root, name)
                if root != folder and os.path.isfile(path) and os.path.getsize(path) < 16:
                    with open(path, "rb") as f:
                        if f.read() in wanted:
                            outside.append(path)
        self.assertEqual(outside, [], "a download landed outside the folder")
        self.assertFalse(os.path.exists("/etc/cron.d/job"))
        with open(target) as f:
            self.assertEqual(f.read(), "mine", "the link was followed")
        self.assertTrue(os.path.islink(os.path.join(folder, "link.bin")))
        bodies = set()
        for name in landed():
            self.assertLessEqual(len(name.encode()), 200, name)
            self.assertFalse(re.search("[\x00-\x1f\x7f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]", name),
                             repr(name))
            self.assertFalse(name.startswith("."), name)
            with open(os.path.join(folder, name), "rb") as f:
                bodies.add(f.read())
        self.assertEqual(bodies, wanted)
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
