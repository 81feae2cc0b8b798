"""What a page may reach, end to end: the real Linux client's page process
in its sandbox, downloads, permission prompts and the engine's own dialogs,
under Xvfb and openbox against a loopback stand."""

import json
import os
import shutil
import tempfile
import time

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
                desktop.key(prompt, key)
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
                desktop.key(prompt, key)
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
        desktop.key(self.prompt(window), "alt+a")
        self.assertEqual(self.stand.report("microphone", start), {"kind": "microphone", "got": True})
        self.assertIn("the permission store was damaged", client.stderr_text())
        self.assertTrue([f for f in os.listdir(profile) if f.startswith("permissions.json.damaged-")])
        with open(store) as f:
            self.assertEqual(json.load(f)["sites"], {"http://127.0.0.1:47801": {"microphone": "allow"}})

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
