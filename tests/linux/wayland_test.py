"""The window in a Wayland session: the real Linux client under weston's
headless back end, read from the client's own protocol log and the
compositor's screenshots."""

from client_case import ClientTestCase, stand_page, setUpModule, tearDownModule
from harness import WaylandSession, protocol_requests, wait_for


class Wayland(ClientTestCase):
    """The window in a Wayland session (weston, headless), read from the
    client's own protocol log and the compositor's screenshots. With no
    input devices there, what needs a key or a user gesture (full screen,
    the hang prompt) is checked under X11 only."""
    start_stand = False
    page_colour = (8, 10, 17)
    desktop_id = "dev.pelloran.corvander"

    def test_page_colour_stops_at_the_page_and_limits_app_id_and_start_page_hold_at_each_scale(self):
        for scale in (1, 2):
            with self.subTest(scale=scale):
                session = WaylandSession(1280 * scale, 1024 * scale, scale).start()
                try:
                    self._check_session(session, scale)
                finally:
                    session.stop()

    def _check_session(self, session, scale):
        client = self.client(env={"WAYLAND_DEBUG": "client"})
        client.desktop = session
        client.start()
        # The offline start page, its retry button drawn: the page is up.
        shot = wait_for(lambda: self._page_area(session.screenshot()), 30, 0.5, "the offline start page")
        (left, top, width, height), gold, above = shot
        self.assertEqual((width, height), (480 * scale, 860 * scale), "the page's colour reaches past the page")
        self.assertTrue(gold, "the start page's retry button")
        self.assertNotEqual(above, self.page_colour, "the header bar above the page")

        log = client.stderr_text()
        app_ids = protocol_requests(log, "set_app_id")
        self.assertEqual({args[0] for _, args in app_ids}, {self.desktop_id})
        toplevel = app_ids[0][0]
        geometry = [args for obj, args in protocol_requests(log, "set_window_geometry")][-1]
        header = int(geometry[3]) - 860
        self.assertGreater(header, 0, geometry)
        limits = [args for obj, args in protocol_requests(log, "set_min_size") if obj == toplevel]
        self.assertTrue(limits)
        for args in limits:
            w, h = map(int, args)
            self.assertGreaterEqual(w, 360, f"minimum {w} x {h}")
            self.assertGreaterEqual(h - header, 600, f"minimum {w} x {h} with a {header} px header")
        self.assertTrue(client.alive())
        client.stop()

    def test_a_permission_prompt_is_a_child_of_the_window(self):
        self.stand.html = stand_page(script="navigator.mediaDevices.getUserMedia({audio: true})")
        self.stand.start()
        session = WaylandSession().start()
        self.addCleanup(session.stop)
        client = self.client(env={"WAYLAND_DEBUG": "client"})
        client.desktop = session
        client.start()

        def parents():
            return [args[0] for _, args in protocol_requests(client.stderr_text(), "set_parent") if args != ["nil"]]
        found = wait_for(parents, 30, 0.5, "the prompt's toplevel")
        main = protocol_requests(client.stderr_text(), "set_app_id")[0][0]
        self.assertEqual(found, [main])

    def _page_area(self, screenshot):
        """The box of the page's colour, whether the retry button's gold is
        inside it, and the colour just above it; None before the page."""
        width, height, rgb = screenshot
        colour = bytes(self.page_colour)
        xs, ys, gold = [], [], False
        for y in range(height):
            row = rgb[y * width * 3:(y + 1) * width * 3]
            first = -1
            x = row.find(colour)
            while x != -1:
                if x % 3 == 0:
                    if first < 0:
                        first = x // 3
                    last = x // 3
                x = row.find(colour, x + 1)
            if first >= 0:
                xs += [first, last]
                ys.append(y)
        if not ys:
            return None
        left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
        for y in range(top, bottom + 1, 2):
            for x in range(left, right + 1, 2):
                i = (y * width + x) * 3
                r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
                if r > 220 and 150 <= g <= 220 and b < 140:
                    gold = True
                    break
            if gold:
                break
        if not gold:
            return None
        i = ((top - 2) * width + (left + right) // 2) * 3
        above = tuple(rgb[i:i + 3]) if top >= 2 else None
        return (left, top, right - left + 1, bottom - top + 1), gold, above
