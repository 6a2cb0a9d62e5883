# SPDX-License-Identifier: MIT
"""The service's state on the page, small, in headless Chromium: "station
ok", or the parts in trouble with each part's state and why in its title;
nothing of it where the page is served alone."""

from __future__ import annotations

import threading
import unittest

from served_page import ServedPage
from tolvek_ground.web.server import serve

HEALTH = {"status": "degraded", "troubled": ["pskreporter"], "parts": [
    {"name": "wsjtx", "kind": "wsjtx", "state": "running", "reason": None, "last_spot": 1767225600.0},
    {"name": "pskreporter", "kind": "pskreporter", "state": "waiting", "reason": "127.0.0.1:1883: the connection "
     "was lost", "last_spot": None}]}


class HealthShownTest(ServedPage, unittest.TestCase):
    def test_shown_only_by_the_service(self) -> None:
        # The page served alone: no health of a service to show.
        self.browser.open(self.server.url)
        self.assertIsNone(self.browser.run("return document.getElementById('health')"))

        stop = threading.Event()
        ready: list[str] = []
        thread = threading.Thread(target=serve, args=(self.database, "127.0.0.1", 0), daemon=True,
                                  kwargs=dict(ready=ready.append, stop=stop.is_set, health=lambda: HEALTH))
        thread.start()
        self.addCleanup(thread.join, 10)
        self.addCleanup(stop.set)
        self.browser.wait(lambda: ready, 20, "the server")
        for path in ("", "flight/tracker"):
            with self.subTest(page=path or "overview"):
                self.browser.driver.get(ready[0] + path)
                shown = self.browser.wait(lambda: self.browser.run(
                    "const n = document.getElementById('health'); return n && !n.hidden && [n.textContent, n.title]"),
                    20, "the health shown")
                self.assertEqual(shown[0], "station: pskreporter waiting")
                self.assertIn("pskreporter: waiting: 127.0.0.1:1883: the connection was lost", shown[1])
                self.assertIn("wsjtx: running, last spot 2026-01-01T00:00:00Z", shown[1])
        self.assertEqual(self.browser.errors(), [])


if __name__ == "__main__":
    unittest.main()
