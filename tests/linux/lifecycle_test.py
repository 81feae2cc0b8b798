"""How the client starts, remembers and ends, end to end: the cookie store
across restarts, closing and the session's end, a second start, a data
folder it cannot use, and the Debian package as a user installs it."""

import os
import shutil
import json
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest

from client_case import ClientTestCase, desktop, setUpModule, stand_page, tearDownModule
from harness import DelayingRelay, SessionBus, Stand, self_signed_certificate, wait_for

DEB = os.environ.get("CORVANDER_DEB", "")


def as_root(*command):
    return list(command) if os.geteuid() == 0 else ["sudo", "-n", *command]


@unittest.skipUnless(DEB, "CORVANDER_DEB names the Debian package")
class Package(ClientTestCase):
    """The Debian package as a user meets it: checked by Debian's tools,
    installed with apt-get, started, purged."""
    start_stand = False

    def test_package_checks_installs_starts_and_purges(self):
        lintian = subprocess.run(["lintian", "--fail-on", "error,warning", DEB], capture_output=True, text=True)
        self.assertEqual(lintian.returncode, 0, lintian.stdout + lintian.stderr)
        self.assertFalse([l for l in lintian.stdout.splitlines() if l.startswith(("E:", "W:"))], lintian.stdout)
        with tempfile.TemporaryDirectory() as tree:
            subprocess.run(["dpkg-deb", "-x", DEB, tree], check=True)
            share = os.path.join(tree, "usr", "share")
            for check in (["appstreamcli", "validate", "--no-net",
                           os.path.join(share, "metainfo", "dev.pelloran.corvander.metainfo.xml")],
                          ["desktop-file-validate", os.path.join(share, "applications", "dev.pelloran.corvander.desktop")]):
                r = subprocess.run(check, capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            # One identity: the entry's id, its window class, the AppStream id.
            with open(os.path.join(share, "applications", "dev.pelloran.corvander.desktop")) as f:
                self.assertIn("StartupWMClass=dev.pelloran.corvander\n", f.read())
            with open(os.path.join(share, "metainfo", "dev.pelloran.corvander.metainfo.xml")) as f:
                metainfo = f.read()
            self.assertIn("<id>dev.pelloran.corvander</id>", metainfo)
            self.assertIn('<launchable type="desktop-id">dev.pelloran.corvander.desktop</launchable>', metainfo)

        if os.geteuid() != 0 and subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode != 0:
            self.skipTest("installing needs root")
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(as_root("apt-get", "install", "-y", "-qq", os.path.abspath(DEB)), env=env, check=True,
                       capture_output=True)
        try:
            files = [p for p in subprocess.run(["dpkg", "-L", "corvander"], capture_output=True, text=True,
                                               check=True).stdout.splitlines() if os.path.isfile(p)]
            self.assertIn("/usr/bin/corvander", files)
            # The real stand is out of reach here: the start page's Offline
            # state, with its retry button, is what the user sees.
            home = tempfile.mkdtemp(prefix="corvander-package-")
            proc = subprocess.Popen(["/usr/bin/corvander"], env=desktop.env(HOME=home, XDG_DATA_HOME=f"{home}/data"),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                window = wait_for(lambda: desktop.window_named("Corvander"), 30, what="the installed client's window")
                wait_for(lambda: self.gold_pixels(window), 40, 0.5, "the Offline state's retry button")
            finally:
                proc.terminate()
                self.assertEqual(proc.wait(20), 0)
                shutil.rmtree(home, ignore_errors=True)
        finally:
            subprocess.run(as_root("apt-get", "purge", "-y", "-qq", "corvander"), env=env, check=True,
                           capture_output=True)
        self.assertEqual([p for p in files if os.path.exists(p)], [], "the purge left files behind")


class Lifecycle(ClientTestCase):
    def test_cookie_survives_a_restart_and_closing_exits_0(self):
        self.stand.set_cookie = "corv=remembered; Max-Age=86400; Path=/"
        self.stand.html = stand_page(script="report({kind: 'loaded', cookie: document.cookie})")
        start = self.stand.mark()
        first = self.client().start("--ignored", "argument")
        first.window()
        self.assertEqual(self.stand.report("loaded", start)["cookie"], "corv=remembered")
        time.sleep(1)
        self.assertEqual(first.close_window(), 0)

        self.stand.set_cookie = None
        restart = self.stand.mark()
        second = self.client(data_home=first.data_home).start()
        second.window()
        self.stand.report("loaded", restart)
        self.assertIn("corv=remembered", self.stand.navigations(restart)[0]["headers"].get("cookie", ""))
        self.assertTrue(os.path.isdir(os.path.join(first.data_home, "dev.pelloran.corvander")))
        second.proc.send_signal(15)
        self.assertEqual(second.proc.wait(20), 0)

    def test_a_damaged_cookie_store_is_set_aside_and_cookies_persist_again(self):
        self.stand.html = stand_page(script="report({kind: 'loaded', cookie: document.cookie})")
        for damage in ("garbage", "truncated"):
            with self.subTest(damage):
                # A first run leaves a real store with a cookie in it.
                self.stand.set_cookie = "corv=first; Max-Age=86400; Path=/"
                start = self.stand.mark()
                first = self.client().start()
                first.window()
                self.stand.report("loaded", start)
                time.sleep(1)
                self.assertEqual(first.close_window(), 0)
                folder = os.path.join(first.data_home, "dev.pelloran.corvander")
                store = os.path.join(folder, "cookies.sqlite")
                # The store holds the cookie before it is damaged: a store
                # with nothing in it reads as sound however it is cut.
                with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
                    self.assertIn(("corv", "first"), db.execute("SELECT name, value FROM moz_cookies").fetchall())
                size = os.path.getsize(store)
                self.assertGreater(size, 1024)
                with open(store, "r+b") as f:
                    if damage == "garbage":
                        f.write(os.urandom(size))
                    else:
                        f.truncate(size // 2 + 100)

                # The damaged run still reaches the stand, which sets a new cookie...
                self.stand.set_cookie = "corv=second; Max-Age=86400; Path=/"
                restart = self.stand.mark()
                second = self.client(data_home=first.data_home).start()
                second.window()
                self.stand.report("loaded", restart, 30)
                time.sleep(1)
                self.assertEqual(second.close_window(), 0)
                self.assertIn("set aside", second.stderr_text())
                self.assertTrue([n for n in os.listdir(folder) if n.startswith("cookies.sqlite.damaged-")])

                # ...which the next start sends.
                self.stand.set_cookie = None
                restart = self.stand.mark()
                third = self.client(data_home=first.data_home).start()
                third.window()
                self.stand.report("loaded", restart, 30)
                self.assertIn("corv=second", self.stand.navigations(restart)[0]["headers"].get("cookie", ""))
                self.assertNotIn("set aside", third.stderr_text())
                third.stop()
                shutil.rmtree(first.data_home, ignore_errors=True)

    def test_a_data_folder_that_is_a_file_is_fatal(self):
        home = tempfile.mkdtemp(prefix="corvander-data-")
        with open(os.path.join(home, "dev.pelloran.corvander"), "w") as f:
            f.write("not a folder")
        client = self.client(data_home=home).start()
        self.assertNotEqual(client.proc.wait(20), 0)
        lines = [l for l in client.stderr_text().splitlines() if "Failed to setup app" in l]
        self.assertEqual(len(lines), 1, client.stderr_text())
        self.assertIn("dev.pelloran.corvander", lines[0])
        shutil.rmtree(home, ignore_errors=True)

    def test_a_second_start_raises_the_first_and_ends_0(self):
        with SessionBus() as bus:
            env = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
            first = self.client(env=env).start()
            window = first.window()
            desktop.run(["xdotool", "windowminimize", window])
            wait_for(lambda: "IsViewable" not in desktop.run(["xwininfo", "-id", window]), what="the window minimised")
            second = self.client(env=env, data_home=first.data_home).start()
            self.assertEqual(second.proc.wait(20), 0)
            wait_for(lambda: "IsViewable" in desktop.run(["xwininfo", "-id", window]), what="the window restored")
            wait_for(lambda: desktop.run(["xdotool", "getactivewindow"]).strip() == window, what="the window raised")
            self.assertEqual([int(w, 16) for w in desktop.windows(first.proc.pid)], [int(window)])
            self.assertTrue(first.alive())

    def test_sighup_ends_with_0(self):
        client = self.client().start()
        client.window()
        client.proc.send_signal(1)
        self.assertEqual(client.proc.wait(20), 0)

    def test_data_folder_that_cannot_be_made_is_fatal(self):
        blocker = tempfile.NamedTemporaryFile(prefix="corvander-file-")
        client = self.client(data_home=blocker.name).start()
        code = client.proc.wait(20)
        self.assertNotEqual(code, 0)
        err = client.stderr_text()
        self.assertIn("Failed to setup app: cannot create the data folder", err)
        self.assertEqual(len([l for l in err.splitlines() if "Failed to setup app" in l]), 1)
        blocker.close()


# A game that saves as the Page Lifecycle advises: on visibilitychange to
# hidden and on pagehide, each with a beacon; what it kept shows on load.
SAVING_GAME = """
    addEventListener('visibilitychange', () => {
      if (document.visibilityState !== 'hidden') return;
      localStorage.hidden = 'saved on hidden';
      navigator.sendBeacon('/ov/beacon?on=hidden', 'progress');
    });
    addEventListener('pagehide', () => {
      localStorage.pagehide = 'saved on pagehide';
      navigator.sendBeacon('/ov/beacon?on=pagehide', 'progress');
      %s
    });
    report({kind: 'loaded', hidden: localStorage.hidden || null, pagehide: localStorage.pagehide || null});"""
# A handler that spins for 10 s, then says it finished.
SPIN = ("const until = Date.now() + 10000; while (Date.now() < until) {} "
        "navigator.sendBeacon('/ov/beacon?on=spun', 'late');")


def end_process(pid):
    """Ends a process that is not our child (SIGTERM, then waits for it to go)."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    def gone():
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except FileNotFoundError:
            return True
        return stat[stat.rindex(")") + 2] == "Z"  # ended, its parent (strace) gone too soon to reap it
    wait_for(gone, 20, 0.1, "the process gone")


def child_of(pid):
    """The first child process of `pid`, if it has one yet."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
    except FileNotFoundError:
        return None
    return int(children[0]) if children else None


class Closing(ClientTestCase):
    """The window goes at once and the process ends with 0, and the page is
    told it is hidden and unloaded first, so what a game saves is kept."""

    def beacons(self, since):
        """The beacons that reached the stand (the engine may say hidden twice)."""
        return {r["path"] for r in self.stand.requests_since(since) if r["path"].startswith("/ov/beacon")}

    def start(self, home, **kwargs):
        mark = self.stand.mark()
        client = self.client(data_home=home, **kwargs).start()
        window = client.window()
        return client, window, self.stand.report("loaded", mark)

    def gone_while_running(self, client, window):
        """The window leaves the screen while the process still runs."""
        shown = lambda: int(window) in [int(w, 16) for w in desktop.windows(client.proc.pid)]
        wait_for(lambda: not shown(), 10, 0.05, "the window gone")
        return client.alive()

    def test_saves_on_hidden_and_pagehide_are_kept_whether_closed_or_ended(self):
        self.stand.html = stand_page(script=SAVING_GAME % "")
        for how in ("alt+F4", "SIGTERM"):
            with self.subTest(how):
                home = self.home()
                client, window, loaded = self.start(home)
                self.assertEqual((loaded["hidden"], loaded["pagehide"]), (None, None))
                close = self.stand.mark()
                if how == "SIGTERM":
                    client.proc.send_signal(signal.SIGTERM)
                else:
                    desktop.key(window, how)
                self.assertEqual(client.proc.wait(20), 0)
                self.assertEqual(self.beacons(close), {"/ov/beacon?on=hidden", "/ov/beacon?on=pagehide"})
                client, _, loaded = self.start(home)
                self.assertEqual((loaded["hidden"], loaded["pagehide"]), ("saved on hidden", "saved on pagehide"))
                client.stop()

    def test_a_page_that_spins_on_pagehide_or_asks_to_stay_does_not_hold_the_close(self):
        stay = """
            addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = 'Leave the match?'; });
            addEventListener('keydown', () => report({kind: 'touched'}));"""
        for name, script in (("spins", SAVING_GAME % SPIN), ("asks to stay", SAVING_GAME % "" + stay)):
            with self.subTest(name):
                self.stand.html = stand_page(script=script)
                client, window, _ = self.start(self.home())
                if name == "asks to stay":
                    # beforeunload counts only after the user touched the page.
                    touched = self.stand.mark()
                    desktop.key(window, "space")
                    self.stand.report("touched", touched)
                close = self.stand.mark()
                desktop.key(window, "alt+F4")
                gone_first = self.gone_while_running(client, window)
                if name == "spins":
                    self.assertTrue(gone_first, "the window stayed until the process ended")
                self.assertEqual(client.proc.wait(30), 0)
                # It ended at the bound, before the spinning handler finished.
                self.assertNotIn("/ov/beacon?on=spun", self.beacons(close))
                self.assertIn("/ov/beacon?on=hidden", self.beacons(close))
                self.assertEqual(desktop.windows(client.proc.pid), [], "a dialog was shown")

    def test_a_start_during_the_close_opens_its_own_window_once_the_first_has_let_go(self):
        self.stand.html = stand_page(script=SAVING_GAME % SPIN)
        home = self.home()
        with SessionBus() as bus:
            first, window, _ = self.start(home, env=bus.env())
            desktop.key(window, "alt+F4")
            self.assertTrue(self.gone_while_running(first, window))
            # Started again at once, while the first still says goodbye.
            mark = self.stand.mark()
            second = self.client(data_home=home, env=bus.env()).start()
            own = second.window()
            # Its own window, shown once the first had ended: never the closing one.
            self.assertEqual(first.proc.poll(), 0, "two processes on one profile")
            self.assertNotEqual(own, window)
            self.assertEqual(self.stand.report("loaded", mark)["pagehide"], "saved on pagehide")
            self.assertTrue(second.alive())
            self.assertEqual(desktop.windows(first.proc.pid), [])


    def closed_by_the_window_manager(self, client, window):
        """The window manager's close (as the close box sends it): exit status."""
        desktop.run(["wmctrl", "-i", "-c", window])
        return client.proc.wait(30)

    def test_a_close_with_a_prompt_of_ours_up_goes_ahead_and_answers_it_as_escape(self):
        ask = """
            addEventListener('keydown', (e) => {
              if (e.key === 'n') Notification.requestPermission().then((p) => report({kind: 'asked', permission: p}));
              if (e.key === 's') { const end = Date.now() + 60000; while (Date.now() < end) {} }
            });"""
        self.stand.html = stand_page(script=SAVING_GAME % "" + ask)
        with self.subTest("permission prompt"), SessionBus() as bus:
            home = self.home()
            client, window, _ = self.start(home, env=bus.env())
            desktop.key(window, "n")
            self.prompt(window)
            close = self.stand.mark()
            self.assertEqual(self.closed_by_the_window_manager(client, window), 0)
            self.assertIn("/ov/beacon?on=pagehide", self.beacons(close))
            self.assertEqual(self.kept(home), {}, "the close answered for the user")
        with self.subTest("hang prompt"):
            client, window, _ = self.start(self.home())
            desktop.key(window, "s")
            desktop.key(window, "a")  # input the stuck page cannot answer: the engine notices
            self.prompt(window, timeout=60)
            self.assertEqual(self.closed_by_the_window_manager(client, window), 0)

    def dimmed(self, window):
        """Whether the middle of the page is darker than the page's own white:
        the engine's script dialog dims the view it stands in."""
        x, y, w, h = desktop.geometry(window)
        with tempfile.NamedTemporaryFile(suffix=".png") as shot:
            desktop.screenshot(shot.name)
            mean = subprocess.run(["convert", shot.name, "-crop", f"{w // 4}x{h // 8}+{x + w // 8}+{y + h // 8}",
                                   "-colorspace", "gray", "-format", "%[fx:mean]", "info:"],
                                  capture_output=True, text=True, check=True).stdout
        return float(mean) < 0.9

    def test_a_script_dialog_open_at_the_close_is_answered_and_the_page_says_goodbye(self):
        for kind in ("alert", "confirm"):
            with self.subTest(kind):
                self.stand.html = stand_page(script=SAVING_GAME % "" + f"""
                    addEventListener('keydown', (e) => {{ if (e.key === 'd') {kind}('Leave the match?'); }});""")
                client, window, _ = self.start(self.home())
                wait_for(lambda: not self.dimmed(window), 20, 0.2, "the page drawn")
                desktop.key(window, "d")
                wait_for(lambda: self.dimmed(window), 20, 0.2, f"the {kind} shown")
                close = self.stand.mark()
                self.assertEqual(self.closed_by_the_window_manager(client, window), 0)
                self.assertEqual(self.beacons(close), {"/ov/beacon?on=hidden", "/ov/beacon?on=pagehide"})

    def test_a_goodbye_beacon_over_a_slow_link_leaves_before_the_process_ends(self):
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("a mount namespace of its own needs root")
        # The game's server: https on another origin, 100 ms away each way.
        folder = self.home()
        cert, key = self_signed_certificate(folder)
        server = Stand("https://127.0.0.1:47843/ov/", tls=(cert, key)).start()
        self.addCleanup(server.stop)
        relay = DelayingRelay(("127.0.0.1", 47843), delay=0.1)
        self.addCleanup(relay.stop)
        # The client alone trusts that server's certificate.
        bundle = os.path.join(folder, "ca-certificates.crt")
        with open(bundle, "w") as out, open("/etc/ssl/certs/ca-certificates.crt") as system, open(cert) as own:
            out.write(system.read() + own.read())
        trusting = ["unshare", "-m", "sh", "-c",
                    f'mount --bind {bundle} /etc/ssl/certs/ca-certificates.crt && exec "$@"', "sh"]
        far = f"https://127.0.0.1:{relay.port}/ov/beacon?on=pagehide"
        self.stand.html = stand_page(script=f"""
            addEventListener('pagehide', () => navigator.sendBeacon({json.dumps(far)}, 'progress'));
            report({{kind: 'loaded'}});""")
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                client, window, _ = self.start(self.home(), launcher=trusting)
                close = server.mark()
                desktop.key(window, "alt+F4")
                self.assertEqual(client.proc.wait(30), 0)
                self.assertIn("/ov/beacon?on=pagehide", [r["path"] for r in server.requests_since(close)])

    def test_a_log_out_asks_first_and_the_saves_are_kept_before_the_session_signals(self):
        self.stand.html = stand_page(script=SAVING_GAME % "")
        home = self.home()
        with SessionBus() as bus:
            manager = bus.session_manager()
            client, window, loaded = self.start(home, env=bus.env(), new_session=True)
            self.assertEqual((loaded["hidden"], loaded["pagehide"]), (None, None))
            manager.wait_for_client()
            # Called off: the game goes on.
            self.assertEqual(manager.log_out(cancel=True), ["QueryEndSession answered"])
            self.assertTrue(client.alive())
            self.assertEqual(desktop.window_named("Corvander", client.proc.pid), window)
            # Gone ahead: asked, told, and the session's end waited for; then
            # every process of the session is signalled at once.
            self.assertEqual(manager.log_out(), ["QueryEndSession answered", "EndSession answered"])
            try:
                os.killpg(client.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.assertEqual(client.proc.wait(20), 0)
        client, _, loaded = self.start(home)
        self.assertEqual((loaded["hidden"], loaded["pagehide"]), ("saved on hidden", "saved on pagehide"))

    def test_without_a_session_bus_a_second_start_opens_at_once(self):
        self.stand.html = stand_page(script="report({kind: 'loaded'})")
        home = self.home()
        first, window, _ = self.start(home)
        # The second start's locking, as the system saw it.
        trace = os.path.join(self.home(), "flock")
        tracer = self.client(data_home=home, launcher=["strace", "-e", "trace=flock", "-o", trace]).start()
        second = wait_for(lambda: child_of(tracer.proc.pid), 20, 0.05, "the traced client")
        # strace lets its child run on when it is ended itself: the child is ended first.
        self.addCleanup(end_process, second)
        own = wait_for(lambda: desktop.window_named("Corvander", second), 60, 0.1, "the second window")
        self.assertNotEqual(own, window)
        self.assertTrue(first.alive() and tracer.alive())
        # It asked for the profile once and went on beside the first, which
        # is not closing: no wait.
        with open(trace) as f:
            tries = [line for line in f if line.startswith("flock(")]
        self.assertEqual(len(tries), 1, f"{len(tries)} tries, the first: {tries[:1]}")
        self.assertIn("EAGAIN", tries[0])

    def test_a_start_right_after_the_close_request_opens_its_own_window(self):
        self.stand.html = stand_page(script=SAVING_GAME % SPIN)
        home = self.home()
        with SessionBus() as bus:
            first, window, _ = self.start(home, env=bus.env())
            # Started as soon as the close is asked for, before anything of it
            # shows: the first hears the close first (the start takes longer
            # to ask than the window manager to pass the close on) and hands
            # the start on, which then opens a window of its own.
            desktop.key(window, "alt+F4")
            second = self.client(data_home=home, env=bus.env()).start()
            self.assertEqual(first.proc.wait(30), 0)
            own = second.window(60)
            self.assertNotEqual(own, window)
            self.assertTrue(second.alive())


class Storage(ClientTestCase):
    """What a game keeps in the browser's storage, as WebView2 keeps it."""

    def test_navigator_storage_answers(self):
        self.stand.html = stand_page(script="""
            Promise.all([navigator.storage.estimate(), navigator.storage.persist(), navigator.storage.persisted()])
              .then(([estimate, persist, persisted]) => report({kind: 'storage', quota: estimate.quota,
                                                                 usage: estimate.usage, persist, persisted}),
                    (e) => report({kind: 'storage', error: String(e)}));""")
        start = self.stand.mark()
        self.client().start().window()
        storage = self.stand.report("storage", start)
        self.assertNotIn("error", storage)
        self.assertGreater(storage["quota"], 0, storage)
        self.assertIsInstance(storage["persist"], bool, storage)
