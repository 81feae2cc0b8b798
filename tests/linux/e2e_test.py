"""End to end: the real Linux client under Xvfb and openbox, against a
loopback stand, checked from outside (stand log, page reports, X tools)."""

import base64
import json
import math
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from harness import SessionBus, Stand, self_signed_certificate, wait_for

from client_case import ClientTestCase, REPORT, desktop, rss_kib, setUpModule, stand_page, tearDownModule


class TheRoad(ClientTestCase):
    def test_start_page_probes_then_hands_over_and_back_does_not_return(self):
        self.stand.html = stand_page(script="""
            report({kind: 'loaded', href: location.href, history: history.length, language: navigator.language})
              .then(() => { history.back(); setTimeout(() => report({kind: 'still-here'}), 1500); });""")
        start = self.stand.mark()
        client = self.client().start()
        loaded = self.stand.report("loaded", start)
        self.assertEqual(loaded["href"], self.stand_url())
        self.assertEqual(loaded["history"], 1)
        self.assertEqual(loaded["language"], "en-US")
        self.stand.report("still-here", start)
        self.assertEqual(len(self.stand.probes()), 1)
        self.assertEqual(len(self.stand.navigations()), 1)
        probe = self.stand.probes()[0]["headers"]
        self.assertNotIn("corvander-invoke-key", probe)
        self.assertTrue(client.alive())

    def test_a_503_stand_still_gets_the_hand_over(self):
        self.stand.status = 503
        self.stand.html = stand_page(script="report({kind: 'loaded', href: location.href})")
        start = self.stand.mark()
        self.client().start()
        self.assertEqual(self.stand.report("loaded", start)["href"], self.stand_url())

    def test_russian_locale_reaches_the_page(self):
        self.stand.html = stand_page(script="report({kind: 'loaded', language: navigator.language})")
        start = self.stand.mark()
        self.client(lang="ru_RU.UTF-8").start()
        self.assertEqual(self.stand.report("loaded", start)["language"], "ru-RU")

    def stand_url(self):
        return f"http://{self.stand.host}:{self.stand.port}{self.stand.base}"


class Window(ClientTestCase):
    def test_window_is_titled_iconed_sized_and_centred(self):
        self.stand.html = stand_page(script="report({kind: 'loaded'})")
        start = self.stand.mark()
        client = self.client().start()
        window = client.window()
        self.stand.report("loaded", start)
        x, y, w, h = desktop.geometry(window)
        self.assertEqual((w, h), (480, 860))
        # Centred on the work area; the window manager's frame is not known
        # before the window maps, so the frame's outer corner is what is placed.
        left, _, top, _ = map(int, re.findall(r"\d+", desktop.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"]))[:4])
        sw, sh = desktop.size
        self.assertEqual((x - left, y - top), ((sw - 480) // 2, (sh - 860) // 2))
        hints = desktop.run(["xprop", "-id", window, "WM_NORMAL_HINTS"])
        self.assertIn("minimum size: 360 by 600", hints)
        icon = desktop.run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"])
        self.assertTrue(icon.split("=")[1].strip().startswith("128, 128"), icon[:80])
        self.assertEqual(desktop.title(window), "Corvander")
        # The X11 class names the desktop entry, as StartupWMClass does.
        self.assertIn('"dev.pelloran.corvander", "dev.pelloran.corvander"',
                      desktop.run(["xprop", "-id", window, "WM_CLASS"]))


class Offline(ClientTestCase):
    start_stand = False

    def test_offline_state_then_retry_hands_over(self):
        client = self.client().start()
        window = client.window()
        # The retry button (gold) appears only in the Offline state.
        gold = wait_for(lambda: self.gold_pixels(window), 20, 0.5, "the retry button")
        self.assertTrue(client.alive())
        # Why, on standard error: one line from the engine's error.
        said = [line for line in client.stderr_text().splitlines() if "could not be reached" in line]
        self.assertEqual(len(said), 1, said)
        self.assertRegex(said[0], r"^corvander: the stand could not be reached: .+ \(http://127\.0\.0\.1:\d+/ov/\)$")
        self.stand.html = stand_page(script="report({kind: 'loaded'})")
        self.stand.start()
        xs = [p[0] for p in gold]
        ys = [p[1] for p in gold]
        retry = self.stand.mark()
        desktop.click(window, (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
        self.stand.report("loaded", retry)
        self.assertEqual(len(self.stand.navigations()), 1)


class Policy(ClientTestCase):
    def _open(self, script, body=""):
        self.stand.html = stand_page(body, script)
        self.opened = self.stand.mark()
        client = self.client().start()
        window = client.window()
        self.stand.report("ready", self.opened)
        return client, window

    def test_new_windows_open_nothing(self):
        self.stand.extra_pages["/ov/popup"] = stand_page(script="report({kind: 'popup'})")
        client, window = self._open(
            "document.getElementById('big').addEventListener('click', () => window.open('/ov/popup?script'));"
            "report({kind: 'ready'});",
            "<a id=big target=_blank href='/ov/popup?link' style='position:fixed;inset:0;display:block'>x</a>")
        _, _, w, h = desktop.geometry(window)
        desktop.click(window, w // 2, h // 2)
        time.sleep(2)
        self.assertFalse([r for r in self.stand.requests if r["path"].startswith("/ov/popup")])
        self.assertEqual(len(desktop.windows(client.proc.pid)), 1)
        self.assertTrue(client.alive())

    def test_title_stays(self):
        client, window = self._open("document.title = 'Changed by page'; report({kind: 'ready'});")
        time.sleep(0.5)
        self.assertEqual(desktop.title(window), "Corvander")

    def test_full_screen_follows_the_page(self):
        client, window = self._open("""
            document.addEventListener('click', () => document.documentElement.requestFullscreen());
            document.addEventListener('fullscreenchange', () => {
              report({kind: document.fullscreenElement ? 'full' : 'normal'});
              if (document.fullscreenElement) setTimeout(() => document.exitFullscreen(), 1500);
            });
            report({kind: 'ready'});""", "<div style='position:fixed;inset:0'></div>")
        _, _, w, h = desktop.geometry(window)
        self.assertEqual((w, h), (480, 860))
        click = self.stand.mark()
        desktop.click(window, w // 2, h // 2)
        self.stand.report("full", click)
        wait_for(lambda: desktop.geometry(window)[2:] == desktop.size, 10, what="full screen")
        self.stand.report("normal", click)
        wait_for(lambda: desktop.geometry(window)[2:] == (480, 860), 10, what="back to 480 x 860")

    def test_media_with_sound_starts_without_a_gesture(self):
        # A second of a 440 Hz tone, as a game's music would start on load.
        rate = 8000
        samples = bytes(int(128 + 100 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(rate))
        wav = (b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
               struct.pack("<IHHIIHH", 16, 1, 1, rate, rate, 1, 8) + b"data" + struct.pack("<I", len(samples)) + samples)
        client, window = self._open(f"""
            const context = new AudioContext();
            const tone = context.createOscillator();
            tone.connect(context.destination);
            tone.start();
            const music = new Audio('data:audio/wav;base64,{base64.b64encode(wav).decode()}');
            music.loop = true;
            const started = music.play().then(() => 'playing', (e) => e.name);
            report({{kind: 'ready'}});
            started.then((audio) => setTimeout(() => report({{kind: 'sound', context: context.state, audio,
                                                              paused: music.paused}}), 500));""")
        self.assertEqual(self.stand.report("sound", self.opened),
                         {"kind": "sound", "context": "running", "audio": "playing", "paused": False})

    def test_window_close_leaves_the_main_window_open(self):
        client, window = self._open("report({kind: 'ready'}).then(() => setTimeout(() => window.close(), 300));")
        time.sleep(2)
        self.assertTrue(client.alive())
        self.assertEqual(desktop.window_named("Corvander", client.proc.pid), window)


class Bridge(ClientTestCase):
    def test_stand_page_sees_the_shell_and_is_refused(self):
        self.stand.html = stand_page(script="""
        (async () => {
          const internals = window.__CORVANDER_INTERNALS__;
          const r = {kind: 'bridge', marker: window.__CORVANDER__ === true,
                     labels: [internals.metadata.currentWindow.label, internals.metadata.currentWebview.label]};
          const settle = (p) => Promise.race([p.then(v => 'answered: ' + v, e => 'failed: ' + e),
                                              new Promise(res => setTimeout(() => res('pending'), 3000))]);
          r.version = await settle(internals.invoke('plugin:app|version'));
          r.foo = await settle(internals.invoke('foo'));
          r.wrongKey = await settle(fetch('ipc://localhost/foo', {method: 'POST', body: '{}', headers: {
            'Corvander-Invoke-Key': '00000000000000000000', 'Corvander-Callback': '1', 'Corvander-Error': '2'}}));
          r.blob = await settle(fetch('ipc://localhost/foo', {method: 'POST', body: new Blob(['x'.repeat(100000)])}));
          r.form = await settle(fetch('ipc://localhost/foo', {method: 'POST', body: new FormData()}));
          report(r);
        })();""")
        start = self.stand.mark()
        client = self.client().start()
        r = self.stand.report("bridge", start, 30)
        self.assertTrue(r["marker"])
        self.assertEqual(r["labels"], ["main", "main"])
        self.assertEqual(r["version"], "failed: Command plugin:app|version not allowed by ACL")
        self.assertEqual(r["foo"], "failed: Command foo not allowed by ACL")
        for unanswered in ("wrongKey", "blob", "form"):
            self.assertFalse(r[unanswered].startswith("answered"), unanswered)
        self.assertTrue(client.alive())
        wrong = [l for l in client.stderr_text().splitlines() if "wrong key" in l]
        self.assertEqual(len(wrong), 1, client.stderr_text())
        self.assertRegex(wrong[0], r"^bridge: dropped a request with a wrong key "
                                   r"\(received 20 characters, fingerprint [0-9a-f]{8}\)$")


    def test_a_request_from_a_frame_is_answered_in_that_frame(self):
        # The frame's policy blocks the bridge's address, so its request goes
        # through the message channel; the reply must come back to the frame.
        port = self.stand.port
        self.stand.extra_pages["/ov/frame"] = (
            "<!doctype html><meta http-equiv='Content-Security-Policy' content=\"connect-src 'self'\">"
            + REPORT + """<script>
            const settle = (p) => Promise.race([p.then(v => 'answered: ' + v, e => 'failed: ' + e),
                                                new Promise(res => setTimeout(() => res('pending'), 5000))]);
            settle(window.__CORVANDER_INTERNALS__.invoke('plugin:app|version')).then(
              (outcome) => report({kind: 'frame', outcome, origin: location.origin}));
            </script>""")
        self.stand.html = stand_page(body=f"<iframe src='http://localhost:{port}/ov/frame'></iframe>")
        start = self.stand.mark()
        self.client().start()
        r = self.stand.report("frame", start, 30)
        self.assertEqual(r["origin"], f"http://localhost:{port}")
        self.assertEqual(r["outcome"], "failed: Command plugin:app|version not allowed by ACL")


def web_processes(pid):
    """The client's web content processes, wherever in its process tree."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read()
        except OSError:
            continue
        children.setdefault(parent, []).append((int(entry), command))
    found, todo = [], [pid]
    while todo:
        for child, command in children.get(todo.pop(), []):
            todo.append(child)
            if b"WebKitWebProcess" in command:
                found.append(child)
    return found


class Recovery(ClientTestCase):
    def test_a_killed_web_process_brings_the_stand_back_and_a_loop_stops(self):
        self.stand.set_cookie = "corv=kept; Max-Age=86400; Path=/"
        self.stand.html = stand_page(script="report({kind: 'loaded', cookie: document.cookie})")
        start = self.stand.mark()
        client = self.client().start()
        window = client.window()
        self.stand.report("loaded", start, 30)
        self.stand.set_cookie = None

        def kill_and_wait_for_navigation(expect_navigation):
            before = len(self.stand.navigations())
            processes = wait_for(lambda: web_processes(client.proc.pid), what="a web process")
            for pid in processes:
                os.kill(pid, 9)
            if expect_navigation:
                wait_for(lambda: len(self.stand.navigations()) > before, 30, what="the stand shown again")
            return before

        # The first end runs the road again: start page, probe, the stand, with its cookie.
        kill_and_wait_for_navigation(True)
        self.assertIn("corv=kept", self.stand.navigations()[-1]["headers"].get("cookie", ""))
        self.assertEqual(desktop.window_named("Corvander", client.proc.pid), window)

        # Another end soon after stops the reloading; the window stays, with a button.
        before = kill_and_wait_for_navigation(False)
        time.sleep(5)
        self.assertEqual(len(self.stand.navigations()), before)
        self.assertTrue(client.alive())
        self.assertEqual(desktop.window_named("Corvander", client.proc.pid), window)
        self.assertIn("waiting for the user", client.stderr_text())
        # The button (centred, under one line of text) takes the user back to
        # the start page, and on to the stand.
        _, _, width, height = desktop.geometry(window)
        desktop.click(window, width // 2, height // 2 + 18)
        wait_for(lambda: len(self.stand.navigations()) > before, 30, what="the stand after the button")


OFFLINE_TEXT = {"en": "Cannot reach the server. Check your connection.",
                "ru": "Нет связи с сервером. Проверьте интернет."}
NOT_SECURE_TEXT = "The server's identity could not be verified."


class LoadFailure(ClientTestCase):
    """A load that fails after the hand-over gets a page of ours, in the
    same window, with a button that retries; what a screen reader meets
    there is read through the accessibility bus."""

    def setUp(self):
        super().setUp()
        self.bus = SessionBus().__enter__()
        self.addCleanup(self.bus.__exit__)

    def start(self, **kwargs):
        client = self.client(env=self.bus.env(), **kwargs).start()
        return client, client.window()

    def our_page(self, text, detail):
        """Our page: the reason as a status, the engine's error in small
        print (which the start page does not have), the focused button."""
        self.bus.wait_for_accessible(desktop, lambda n: n["xml-roles"] == "status" and n["text"] == text,
                                     what=f"the status {text!r}")
        self.bus.wait_for_accessible(desktop, lambda n: n["role"] == "paragraph" and detail in n["text"],
                                     what=f"the engine's error {detail!r}")
        return self.bus.wait_for_accessible(
            desktop, lambda n: n["role"] == "push button" and n["name"] == "Try again" and n["focused"],
            what="the focused Try again button")

    def stand_url(self, path=""):
        return f"http://{self.stand.host}:{self.stand.port}{self.stand.base}{path}"

    def test_a_dropped_hand_over_gets_our_page_and_try_again_brings_the_stand_with_its_cookie(self):
        # A first run leaves the stand's cookie in the profile.
        self.stand.set_cookie = "corv=kept; Max-Age=86400; Path=/"
        self.stand.html = stand_page(script="report({kind: 'loaded', history: history.length})")
        start = self.stand.mark()
        first = self.client().start()
        first.window()
        self.stand.report("loaded", start)
        time.sleep(1)
        self.assertEqual(first.close_window(), 0)
        self.stand.set_cookie = None

        self.stand.drop_navigations = True
        client, window = self.start(data_home=first.data_home)
        self.our_page(OFFLINE_TEXT["en"], "Connection terminated")
        self.assertTrue(self.stand.navigations())
        self.assertIn("could not be loaded", client.stderr_text())

        # With no click first: Enter on the focused button, then F5, each try again.
        for keys in (["Return"], ["F5"]):
            before = len(self.stand.navigations())
            desktop.key(window, *keys)
            wait_for(lambda: len(self.stand.navigations()) > before, 20, what=f"a new attempt after {keys}")
            self.our_page(OFFLINE_TEXT["en"], "Connection terminated")

        # The stand is back: a click on the button brings it, with the cookie, in one history entry.
        self.stand.drop_navigations = False
        button = self.our_page(OFFLINE_TEXT["en"], "Connection terminated")
        click = self.stand.mark()
        desktop.click_accessible(window, button)
        loaded = self.stand.report("loaded", click, 30)
        self.assertIn("corv=kept", self.stand.navigations()[-1]["headers"].get("cookie", ""))
        self.assertEqual(loaded["history"], 1)
        self.assertEqual(desktop.window_named("Corvander", client.proc.pid), window)

    def test_a_stand_that_goes_away_mid_road_gets_our_page_and_back_works_after(self):
        # pageshow: Back may bring the page from the back-forward cache.
        self.stand.html = stand_page(script="""
            addEventListener('pageshow', () => report({kind: 'first', history: history.length}));
            document.addEventListener('keydown', (e) => { if (e.key === 'n') location.href = '/ov/next'; });""")
        self.stand.extra_pages["/ov/next"] = stand_page(script="""
            report({kind: 'next', history: history.length}).then(() => setTimeout(() => history.back(), 500));""")
        start = self.stand.mark()
        client, window = self.start()
        self.stand.report("first", start)
        self.stand.down = True
        desktop.key(window, "n")
        self.our_page(OFFLINE_TEXT["en"], "Connection terminated")
        self.stand.down = False
        retry = self.stand.mark()
        desktop.key(window, "Return")
        self.assertEqual(self.stand.report("next", retry, 30)["history"], 2)
        # Back from the recovered page goes to the page before it, not to ours.
        self.assertEqual(self.stand.report("first", retry, 30)["history"], 2)

    def test_a_certificate_the_engine_rejects_gets_the_not_secure_page_and_nothing_reaches_the_server(self):
        folder = tempfile.mkdtemp(prefix="corvander-tls-")
        self.addCleanup(shutil.rmtree, folder, True)
        secure = Stand("https://127.0.0.1:47802/ov/", tls=self_signed_certificate(folder)).start()
        self.addCleanup(secure.stop)
        self.stand.html = stand_page(script="report({kind: 'ready'}).then(() => location.href = 'https://127.0.0.1:47802/ov/')")
        start = self.stand.mark()
        client, window = self.start()
        self.stand.report("ready", start)
        self.our_page(NOT_SECURE_TEXT, "certificate")
        desktop.key(window, "Return")
        time.sleep(2)
        self.our_page(NOT_SECURE_TEXT, "certificate")
        self.assertEqual(secure.requests, [], "a request went past the handshake")

    def test_reload_keys_make_new_requests_and_bypass_the_cache(self):
        self.stand.html = stand_page(script="report({kind: 'loaded'})")
        start = self.stand.mark()
        client, window = self.start()
        self.stand.report("loaded", start)
        for keys, no_cache in ((["F5"], False), (["ctrl+r"], False), (["ctrl+shift+r"], True), (["ctrl+F5"], True)):
            with self.subTest(keys=keys):
                before = len(self.stand.navigations())
                desktop.key(window, *keys)
                wait_for(lambda: len(self.stand.navigations()) > before, 20, what=f"a navigation after {keys}")
                headers = self.stand.navigations()[-1]["headers"]
                self.assertEqual("no-cache" in headers.get("cache-control", ""), no_cache, headers)

    def test_a_download_or_a_navigation_that_gives_way_leaves_the_page(self):
        self.stand.extra_pages["/ov/file"] = "data"
        self.stand.extra_headers["/ov/file"] = [("Content-Disposition", "attachment; filename=data.bin")]
        self.stand.extra_pages["/ov/slow"] = stand_page(script="report({kind: 'slow'})")
        self.stand.delays["/ov/slow"] = 3
        self.stand.extra_pages["/ov/fast"] = stand_page(script="""
            report({kind: 'fast'}).then(() => setTimeout(() => report({kind: 'fast-still-here'}), 4000));""")
        self.stand.html = stand_page(script="""
            report({kind: 'first'});
            setTimeout(() => { location.href = '/ov/file'; }, 300);
            setTimeout(() => report({kind: 'still-here'}), 3000);
            setTimeout(() => { location.href = '/ov/slow'; setTimeout(() => { location.href = '/ov/fast'; }, 300); },
                       3500);""")
        start = self.stand.mark()
        client, window = self.start()
        self.stand.report("still-here", start, 30)
        self.stand.report("fast-still-here", start, 30)
        self.assertNotIn("could not be loaded", client.stderr_text())
        self.assertFalse([r for r in self.stand.reports_since(start) if r.get("kind") == "slow"])


class Hang(ClientTestCase):
    """A page stuck in a loop brings a prompt (Wait or Reload), found and
    answered with X tools: a client of the accessibility bus would itself
    wait on the stuck page's process."""

    def spin(self, script):
        self.stand.html = stand_page(script=f"""
            addEventListener('keydown', (e) => {{ if (e.key === 's') {{ {script} }} }});
            report({{kind: 'loaded', cookie: document.cookie}});""")

    def poke(self, window):
        # Input the stuck page cannot answer: what makes the engine notice.
        desktop.key(window, "a")

    def test_reload_brings_the_start_page_then_the_stand_with_its_cookie(self):
        self.stand.set_cookie = "corv=kept; Max-Age=86400; Path=/"
        self.spin("while (true) {}")
        start = self.stand.mark()
        client = self.client().start()
        window = client.window()
        self.stand.report("loaded", start, 30)
        self.stand.set_cookie = None
        spin = self.stand.mark()
        desktop.key(window, "s")
        self.poke(window)
        prompt = self.prompt(window)
        desktop.key(prompt, "alt+r")
        loaded = self.stand.report("loaded", spin, 40)
        self.assertEqual(loaded["cookie"], "corv=kept")
        self.assertEqual(len(self.stand.navigations(spin)), 1)
        self.assertEqual(len(self.stand.probes(spin)), 1, "the road ran again from the start page")
        self.assertEqual(desktop.window_named("Corvander", client.proc.pid), window)
        self.prompt(window, present=False)
        self.assertTrue(client.alive())

    def test_wait_keeps_the_page_asks_again_and_goes_when_the_page_answers(self):
        self.spin("const end = Date.now() + 24000; while (Date.now() < end) {} report({kind: 'alive'});")
        start = self.stand.mark()
        client = self.client().start()
        window = client.window()
        self.stand.report("loaded", start, 30)
        before = len(self.stand.navigations())
        spin = self.stand.mark()
        desktop.key(window, "s")
        self.poke(window)
        desktop.key(self.prompt(window), "Return")  # Wait is the default
        self.prompt(window, present=False, timeout=5)
        self.prompt(window, timeout=20)  # still stuck after the interval: asked again
        self.stand.report("alive", spin, 30)
        self.prompt(window, present=False, timeout=15)  # the page answered: gone by itself
        self.assertEqual(len(self.stand.navigations()), before)
        self.assertTrue(client.alive())


class Visibility(ClientTestCase):
    def test_a_minimised_window_hides_the_page(self):
        self.stand.html = stand_page(script="""
            document.addEventListener('visibilitychange', () => report({kind: document.visibilityState}));
            report({kind: 'loaded', state: document.visibilityState});""")
        start = self.stand.mark()
        client = self.client().start()
        window = client.window()
        self.assertEqual(self.stand.report("loaded", start, 30)["state"], "visible")
        minimise = self.stand.mark()
        desktop.run(["xdotool", "windowminimize", window])
        self.stand.report("hidden", minimise, 20)
        restore = self.stand.mark()
        desktop.focus(window)
        self.stand.report("visible", restore, 20)


class Keyboard(ClientTestCase):
    start_stand = False

    def test_the_loading_dots_are_not_read(self):
        # A stand that holds the probe: the page stays in Loading, its dots
        # running; a screen reader gets the word alone, whatever the phase.
        self.stand.delays[self.stand.base] = 60
        self.stand.start()
        with SessionBus() as bus:
            self.client(env=bus.env()).start().window()
            texts = set()
            for _ in range(6):
                status = bus.wait_for_accessible(desktop, lambda n: n["xml-roles"] == "status" and n["text"],
                                                 what="the status")
                texts.add(status["text"])
                time.sleep(0.25)
            self.assertEqual(texts, {"Loading"})

    def test_the_offline_start_page_is_a_status_in_its_language_and_tab_reaches_retry(self):
        for lang, texts in (("en_US.UTF-8", "en"), ("ru_RU.UTF-8", "ru")):
            with self.subTest(lang=lang), SessionBus() as bus:
                client = self.client(env=bus.env(), lang=lang).start()
                window = client.window()
                status = bus.wait_for_accessible(desktop, lambda n: n["xml-roles"] == "status" and n["text"],
                                                 what="the status")
                self.assertEqual((status["text"], status["language"]), (OFFLINE_TEXT[texts], texts))
                if texts == "en":
                    # No click first: Tab reaches the button and Enter probes again.
                    self.stand.start()
                    self.stand.html = stand_page(script="report({kind: 'loaded'})")
                    keys = self.stand.mark()
                    desktop.key(window, "Tab")
                    desktop.key(window, "Return")
                    self.stand.report("loaded", keys, 30)
                    self.stand.stop()
                    self.stand = Stand()
                client.stop()


class Hostile(ClientTestCase):
    """Pages that replace globals and prototypes after the page scripts are
    injected, one family per page, visited in turn by one client."""

    def test_hooks_never_get_the_key_and_refusals_still_reject(self):
        pages = json.loads(subprocess.run(["node", os.path.join(os.path.dirname(__file__), "hostile_pages.mjs")],
                                          capture_output=True, check=True).stdout)
        base = self.stand.base
        for i, page in enumerate(pages):
            following = f"{base}h/{i + 1}" if i + 1 < len(pages) else f"{base}done"
            html = page["html"].replace("__NEXT__", following)
            if i == 0:
                self.stand.html = html
            else:
                self.stand.extra_pages[f"{base}h/{i}"] = html
        client = self.client().start()
        wait_for(lambda: len(self.stand.reports) >= len(pages), timeout=60 * len(pages) / 4,
                 what="a report from every hostile page")
        self.assertTrue(client.alive())
        for page, report in zip(pages, self.stand.reports):
            with self.subTest(page["name"]):
                self.assertEqual(report["outcome"], "rejected: Command plugin:app|version not allowed by ACL")
                keys = report["extra"]["keys"]
                self.assertEqual(keys["settled"], keys["tried"], keys)
                print(f"{page['name']}: hooks saw {len(report['seen'])} values, {keys['tried']} tried as keys")
                self.assertEqual(keys["answered"], 0, "a string a hook saw was the key")


class Abuse(ClientTestCase):
    # The UI process may grow this much over the flood (caches warming up,
    # the engine's own bookkeeping); a leak per request would pass it.
    growth_bound_kib = 32 * 1024

    def test_a_bridge_flood_leaves_the_window_working(self):
        self.stand.html = stand_page(script="""
        report({kind: 'ready'});
        // Time for the test to take the memory figure before the flood.
        setTimeout(async () => {
          const ipc = window.__CORVANDER_IPC__;
          const long = 'x'.repeat(100000);
          let answered = 0, failed = 0;
          let jobs = [];
          for (let i = 0; i < 10000; i++) {
            const kind = i % 6;
            let p = null;
            if (kind === 0) p = fetch('ipc://localhost/foo', {method: 'POST', body: '{}'});
            else if (kind === 1) p = fetch('ipc://localhost/foo', {method: 'POST', body: '{}', headers: {
              'Corvander-Invoke-Key': 'wrong' + i, 'Corvander-Callback': '1', 'Corvander-Error': '2'}});
            else if (kind === 2) ipc.postMessage(i % 4 === 2 ? '{"cmd":' :
              JSON.stringify({cmd: 'x', callback: 1, error: 2, invokeKey: 'wrong' + i}));
            else if (kind === 3) p = fetch('ipc://localhost/' + long.slice(0, 2000 + i), {method: 'POST',
              headers: {'Corvander-Invoke-Key': long.slice(0, 8000), 'X-Long': long.slice(0, 8000)}});
            else if (kind === 4) p = fetch('ipc://localhost/foo', {method: 'POST', body: new Blob([long])});
            else { const form = new FormData(); form.append('a', long);
                   p = fetch('ipc://localhost/foo', {method: 'POST', body: form}); }
            if (p) jobs.push(p.then(() => { answered++; }, () => { failed++; }));
            if (jobs.length >= 100) { await Promise.all(jobs); jobs = []; }
          }
          await Promise.all(jobs);
          await report({kind: 'flooded', answered, failed});
          location.href = '/ov/after';
        }, 3000);""")
        self.stand.extra_pages["/ov/after"] = stand_page(script="report({kind: 'after'})")
        start = self.stand.mark()
        client = self.client().start()
        window = client.window()
        self.stand.report("ready", start)
        time.sleep(1)
        before = rss_kib(client.proc.pid)
        flooded = self.stand.report("flooded", start, 300)
        after = rss_kib(client.proc.pid)
        print(f"\nUI process memory: before {before} KiB, after {after} KiB, "
              f"growth {after - before} KiB (bound {self.growth_bound_kib} KiB)")
        self.assertEqual(flooded["answered"], 0, flooded)
        self.assertTrue(client.alive())
        self.stand.report("after", start, 60)
        self.assertLess(after - before, self.growth_bound_kib)



if __name__ == "__main__":
    unittest.main()

class Rendering(ClientTestCase):
    """How a game's 2D canvas draws on a machine whose only GL is Mesa's
    software rasteriser (this one: no render node), read from the engine's
    own compositing borders (WEBKIT_SHOW_COMPOSITING_DEBUG_VISUALS draws one
    around every GL-composited layer; a canvas drawn on the CPU is none)."""

    GAME = stand_page(
        body="<canvas id=game width=300 height=300 style='display:block'></canvas>",
        script="""
            const g = document.getElementById('game').getContext('2d');
            let frames = 0;
            (function draw() {
              g.fillStyle = frames++ % 2 ? '#d4a017' : '#ffd700';
              g.fillRect(0, 0, 300, 300);
              if (frames === 60) report({kind: 'drawn'});
              requestAnimationFrame(draw);
            })();""")

    def look(self, window):
        """The pixels of the game's canvas and of a strip just outside its left edge."""
        x, y, w, h = desktop.geometry(window)
        with tempfile.NamedTemporaryFile(suffix=".png") as shot:
            desktop.screenshot(shot.name)
            def colours(left, top, width, height):
                out = subprocess.run(["convert", shot.name, "-crop", f"{width}x{height}+{x + left}+{y + top}",
                                      "+repage", "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
                return {tuple(out[i:i + 3]) for i in range(0, len(out), 3)}
            # The body's margin puts the canvas at 8,8; a border lies over its edge.
            return colours(60, 60, 200, 200), colours(2, 40, 5, 200)

    def test_software_gl_draws_the_games_canvas_on_the_cpu_and_either_mode_can_be_forced(self):
        self.assertFalse([n for n in os.listdir("/dev/dri") if n.startswith("renderD")] if os.path.isdir("/dev/dri")
                         else [], "this machine has a GPU")
        self.stand.html = self.GAME
        game = {(0xd4, 0xa0, 0x17), (0xff, 0xd7, 0x00)}
        for forced, composited in ((None, False), ("gpu", True), ("software", False)):
            with self.subTest(forced=forced):
                env = {"WEBKIT_SHOW_COMPOSITING_DEBUG_VISUALS": "1"}
                if forced:
                    env["CORVANDER_RENDERING"] = forced
                start = self.stand.mark()
                client = self.client(env=env).start()
                window = client.window()
                self.stand.report("drawn", start)
                # The canvas draws (a frame of the game's own colours, nothing else
                # in its middle), and a border stands beside it only when it
                # is drawn with GL.
                canvas, edge = wait_for(lambda: (lambda seen: seen if seen[0] <= game else None)(self.look(window)),
                                        20, 0.2, "the game's frames in its canvas")
                self.assertEqual(edge != {(0xff, 0xff, 0xff)}, composited, edge)
                client.stop()
