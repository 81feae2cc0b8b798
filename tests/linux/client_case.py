"""The pieces every end-to-end test module shares: the desktop (Xvfb and
openbox) for the module, a page that reports to the stand, and the test
case that starts clients and reads their prompts."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import Client, Desktop, Stand, wait_for

REPORT = """<script>
function report(data) {
  return fetch('/report', { method: 'POST', body: JSON.stringify(data) });
}
</script>"""


def stand_page(body="", script=""):
    return f"<!doctype html><html><head><title>Stand</title>{REPORT}</head><body>{body}<script>{script}</script></body></html>"


class SharedDesktop:
    """The test module's desktop (Xvfb and openbox), under one name that
    every module imports before setUpModule has started it."""
    running = None

    def __getattr__(self, name):
        return getattr(SharedDesktop.running, name)


desktop = SharedDesktop()


def setUpModule():
    SharedDesktop.running = Desktop().start()


def tearDownModule():
    SharedDesktop.running.stop()


class ClientTestCase(unittest.TestCase):
    start_stand = True

    def setUp(self):
        self.stand = Stand()
        if self.start_stand:
            self.stand.start()
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            client.stop()
        self.stand.stop()

    def client(self, **kwargs):
        client = Client(desktop, **kwargs)
        self.clients.append(client)
        return client

    prompt_timeout = 40

    @staticmethod
    def other_windows(window):
        """The client's other visible windows (its prompts share its title)."""
        out = desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^Corvander$"])
        return [w for w in out.split() if w != window]

    def prompt(self, window, present=True, timeout=None):
        """The prompt's window, modal to the main window; None once gone."""
        timeout = timeout or self.prompt_timeout
        find = lambda: (self.other_windows(window) or [None])[0]
        if not present:
            wait_for(lambda: find() is None, timeout, 0.3, "the prompt gone")
            return None
        prompt = wait_for(find, timeout, 0.3, "the prompt")
        transient = desktop.run(["xprop", "-id", prompt, "WM_TRANSIENT_FOR"])
        self.assertEqual(int(transient.rsplit("#", 1)[1], 16), int(window), transient)
        return prompt

    def answer(self, window, prompt, key, timeout=None):
        """Answers a permission prompt by keyboard. It takes no input in its
        first moment, so the key is pressed again until the prompt goes."""
        deadline = time.monotonic() + (timeout or self.prompt_timeout)
        while prompt in self.other_windows(window):
            if time.monotonic() > deadline:
                raise AssertionError(f"the prompt did not take {key}")
            desktop.key(prompt, key)
            time.sleep(0.7)

    def gold_pixels(self, window, top_fraction=0.62):
        """Gold (the retry button's colours) in the lower part of the client area."""
        x, y, w, h = desktop.geometry(window)
        top = int(h * top_fraction)
        with tempfile.NamedTemporaryFile(suffix=".png") as shot:
            desktop.screenshot(shot.name)
            ppm = subprocess.run(["convert", shot.name, "-crop", f"{w}x{h - top}+{x}+{y + top}", "+repage", "ppm:-"],
                                 capture_output=True, check=True).stdout
        header, width, height, data = self._ppm(ppm)
        found = []
        for i in range(0, len(data), 3):
            r, g, b = data[i], data[i + 1], data[i + 2]
            if r > 220 and 150 <= g <= 220 and b < 140:
                p = i // 3
                found.append((p % width, top + p // width))
        return found

    @staticmethod
    def _ppm(blob):
        parts = blob.split(maxsplit=4)
        width, height = int(parts[1]), int(parts[2])
        data = parts[4]
        return parts[0], width, height, data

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


def told(nodes, one_by_one, summed_as):
    """How many downloads the showing notices tell of in one way: each notice
    that says `one_by_one`, and the summary's "N `summed_as`"; and those notices."""
    shown = [n for n in nodes if n["role"] == "notification" and n["showing"]]
    each = sum(1 for n in shown if one_by_one in n["name"])
    summed = sum(int(m.group(1)) for n in shown for m in [re.search(rf"(\d+) {summed_as}", n["name"])] if m)
    return each + summed, shown


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0
