"""Downloads end to end: the real Linux client saves what a page downloads
into the user's folder, under safe names that replace nothing, says what
happened in notices that a flood cannot bury, and asks before a site
downloads by itself; under Xvfb and openbox against a loopback stand."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import urllib.parse

from client_case import ClientTestCase, desktop, rss_kib, setUpModule, stand_page, tearDownModule, told
from harness import SessionBus, wait_for

class Downloads(ClientTestCase):
    """Files that land whole and say so, and a site that downloads by itself."""

    prompt_timeout = 30
    SITE = "http://127.0.0.1:47801"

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
            # Three notices at most, besides the line that sums up the rest.
            self.assertLessEqual(len([n for n in settled if not re.match(r"\d+ more downloads", n["name"])]), 3,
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

    def kept_block(self, home):
        """A profile whose site the user already refused automatic downloads."""
        profile = os.path.join(home, "dev.pelloran.corvander")
        os.makedirs(profile)
        with open(os.path.join(profile, "permissions.json"), "w") as f:
            f.write('{"version": 1, "sites": {"%s": {"automatic-downloads": "block"}}}' % self.SITE)

    def test_a_page_that_reloads_itself_earns_no_download_under_a_kept_block(self):
        self.stand.extra_pages["/ov/auto"] = b"auto"
        self.stand.extra_headers["/ov/auto"] = [("Content-Disposition", 'attachment; filename="auto.bin"')]
        # Each load downloads, then reloads itself (and once moves to a new
        # address of its own), five times, with no input of the user's.
        self.stand.html = stand_page(script="""
            const round = Number(sessionStorage.round || 0);
            if (round < 5) {
              sessionStorage.round = round + 1;
              const frame = document.createElement('iframe');
              frame.hidden = true;
              frame.src = '/ov/auto?round=' + round;
              document.body.appendChild(frame);
              setTimeout(() => round === 2 ? location.href = '/ov/?moved' : location.reload(), 1000);
            } else {
              report({kind: 'done'});
            }""")
        home = self.home()
        self.kept_block(home)
        folder = os.path.join(home, "Downloads")
        with SessionBus() as bus:
            start = self.stand.mark()
            client = self.client(data_home=home, env=bus.env()).start()
            client.window()
            self.stand.report("done", start, 60)
            wait_for(lambda: told(bus.accessible(desktop), "was not downloaded", "blocked")[0] == 4, 30, 0.5,
                     "four refusals told")
            landed = [f for f in os.listdir(folder) if not f.endswith(".wkdownload")] if os.path.isdir(folder) else []
            self.assertEqual(landed, ["auto.bin"])
            self.assertEqual(self.other_windows(client.window()), [])

    def test_a_thousand_refused_downloads_keep_the_client_small_and_answering(self):
        self.stand.extra_pages["/ov/auto"] = b"auto"
        self.stand.extra_headers["/ov/auto"] = [("Content-Disposition", 'attachment; filename="auto.bin"')]
        self.stand.html = stand_page(script="""
            const download = (i) => {
              const frame = document.createElement('iframe');
              frame.hidden = true;
              frame.src = '/ov/auto?n=' + i;
              document.body.appendChild(frame);
            };
            const burst = async (from, count) => {
              for (let i = from; i < from + count; i++) {
                download(i);
                if (i % 25 === 24) await new Promise((r) => setTimeout(r, 50));
              }
            };
            addEventListener('keydown', async (e) => {
              if (e.key === 'w') { await burst(0, 200); report({kind: 'warmed'}); }
              if (e.key === 'f') {
                // A page holds a thousand frames at most: the first burst's go.
                document.querySelectorAll('iframe').forEach((f) => f.remove());
                await burst(200, 900);
                report({kind: 'flooded'});
              }
              if (e.key === 'h') report({kind: 'here'});
            });
            report({kind: 'loaded'});""")
        home = self.home()
        self.kept_block(home)
        with SessionBus() as bus:
            start = self.stand.mark()
            client = self.client(data_home=home, env=bus.env()).start()
            window = client.window()
            self.stand.report("loaded", start)
            refused = lambda: told(bus.accessible(desktop), "was not downloaded", "blocked")[0]
            # The key press lets the first through; the rest are refused.
            warm = self.stand.mark()
            desktop.key(window, "w")
            self.stand.report("warmed", warm, 60)
            wait_for(lambda: refused() == 199, 120, 1, "the first refusals told")
            before = rss_kib(client.proc.pid)
            flood = self.stand.mark()
            desktop.key(window, "f")
            self.stand.report("flooded", flood, 300)
            wait_for(lambda: refused() == 199 + 899, 300, 1, "every refusal told")
            after = rss_kib(client.proc.pid)
            # About 5 KiB a refusal when each was kept: 4.5 MiB over these.
            self.assertLess(after - before, 2048, (before, after))
            here = self.stand.mark()
            desktop.key(window, "h")
            self.stand.report("here", here)
            self.assertEqual(len([f for f in os.listdir(os.path.join(home, "Downloads"))
                                  if not f.endswith(".wkdownload")]), 2)
