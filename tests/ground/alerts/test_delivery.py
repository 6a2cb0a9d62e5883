# SPDX-License-Identifier: MIT
"""Delivery through webhooks (a JSON body, and ntfy's form) to real HTTP
servers on loopback: retried after growing waits or the wait the server
asks for, given up on a refusal, remembered once sent so that a restart
never sends again; and the memory itself."""

from __future__ import annotations

import json
import os
import socket
import sqlite3
import tempfile
import threading
import unittest

from receivers import HookServer, decoded_header

from tolvek_ground.alerts import (AlertMemoryError, Dispatcher, Event, Retrying, Secret, SqliteMemory, Webhook,
                                  WebhookSettings, deliver)
from tolvek_ground.alerts.delivery import ALREADY, FAILED, SENT, STOPPED

LANDED = Event("landed", "VK3ABC-11", 1_700_000_000.0, 4205, None,
               {"latitude": -37.81234, "longitude": 145.5, "altitude": 410.0, "highest": 12020.0})
FIRST = Event("first-heard", "Ballon-Ü", 1_700_000_000.0, 12, None, {"latitude": None, "longitude": None,
                                                                        "altitude": None})


class Notes:
    def __init__(self) -> None:
        self.lines: list[tuple[str, str]] = []

    def info(self, text: str) -> None:
        self.lines.append(("info", text))

    def warning(self, text: str) -> None:
        self.lines.append(("warning", text))

    def error(self, text: str) -> None:
        self.lines.append(("error", text))


def closed_port() -> int:
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class WebhookTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.memory = SqliteMemory(os.path.join(self.folder.name, "station.alerts.sqlite"))
        self.waits: list[float] = []

    def tearDown(self):
        self.memory.close()
        self.folder.cleanup()

    def server(self, ntfy: bool = False) -> HookServer:
        server = HookServer(ntfy)
        self.addCleanup(server.close)
        return server

    def wait(self, seconds: float) -> bool:
        self.waits.append(seconds)
        return True

    def test_json_body_once(self):
        server = self.server()
        hook = Webhook(WebhookSettings(server.url + "/hooks/balloon", token=Secret("test", "s3cret")))
        self.assertEqual(deliver(LANDED, "hook", hook, self.memory, wait=self.wait), SENT)
        self.assertEqual(deliver(LANDED, "hook", hook, self.memory, wait=self.wait), ALREADY)
        [request] = server.requests
        self.assertEqual(request.path, "/hooks/balloon")
        self.assertEqual(request.headers["Content-Type"], "application/json")
        self.assertEqual(request.headers["Idempotency-Key"], "landed:VK3ABC-11:4205")
        self.assertEqual(request.headers["Authorization"], "Bearer s3cret")
        body = json.loads(request.body)
        self.assertEqual(body, {"id": "landed:VK3ABC-11:4205", "kind": "landed", "flight": "VK3ABC-11",
                                "time": 1_700_000_000.0, "slot": 4205, "parameter": None, "latitude": -37.81234,
                                "longitude": 145.5, "altitude": 410.0, "highest": 12020.0})
        # Another channel's delivery is its own.
        self.assertFalse(self.memory.seen(LANDED.id, "other"))

    def test_ntfy_form(self):
        server = self.server(ntfy=True)
        hook = Webhook(WebhookSettings(server.url + "/balloon_alerts", "ntfy", "high", ("balloon", "warning")))
        for event in (LANDED, FIRST):
            self.assertEqual(deliver(event, "phone", hook, self.memory, wait=self.wait), SENT)
        landed, first = server.requests
        self.assertEqual(landed.headers["Title"], "VK3ABC-11 has landed")
        self.assertEqual((landed.headers["Priority"], landed.headers["Tags"]), ("high", "balloon,warning"))
        text = landed.body.decode("utf-8")
        self.assertIn("-37.81234, 145.50000, 410 m", text)
        self.assertIn("openstreetmap.org/?mlat=-37.81234&mlon=145.50000", text)
        self.assertIn("Event landed:VK3ABC-11:4205", text)
        # A title beyond ASCII travels as an encoded word, read back whole.
        self.assertTrue(first.headers["Title"].isascii())
        self.assertEqual(decoded_header(first.headers["Title"]), "Ballon-Ü heard for the first time")
        # A priority ntfy refuses is refused for good, not tried again.
        notes = Notes()
        bad = Webhook(WebhookSettings(server.url + "/balloon_alerts", "ntfy", "loud"))
        self.assertEqual(deliver(LANDED, "bad", bad, self.memory, wait=self.wait, notes=notes), FAILED)
        self.assertFalse(self.memory.seen(LANDED.id, "bad"))
        self.assertEqual(notes.lines[-1][0], "error")
        self.assertIn("HTTP 400", notes.lines[-1][1])

    def test_retried_with_growing_waits_and_retry_after(self):
        server = self.server()
        server.plan = [(503, {}, "busy"), (502, {}, ""), (429, {"Retry-After": "120"}, "slow down"),
                       (503, {"Retry-After": "Wed, 21 Oct 2015 07:28:00 GMT"}, "")]
        notes = Notes()
        hook = Webhook(WebhookSettings(server.url + "/h"))
        retrying = Retrying(first_wait_seconds=10, most_wait_seconds=100, tries=6)
        outcome = deliver(LANDED, "hook", hook, self.memory, retrying=retrying, wait=self.wait, notes=notes)
        self.assertEqual(outcome, SENT)
        # 10, 20, then the 120 s asked for (above 40), then 80 (a date gone by asks for nothing more).
        self.assertEqual(self.waits, [10, 20, 120, 80])
        self.assertEqual(len(server.requests), 5)
        self.assertTrue(all(request.headers["Idempotency-Key"] == LANDED.id for request in server.requests))
        self.assertIn("HTTP 429: slow down; trying again in 120 s", notes.lines[2][1])
        self.assertTrue(self.memory.seen(LANDED.id, "hook"))

    def test_refusals_and_giving_up(self):
        server = self.server()
        cases = [
            ("a refusal", [(404, {}, "no such hook")], 1, "HTTP 404: no such hook; not tried again"),
            ("a redirect", [(307, {"Location": "/elsewhere"}, "")], 1, "a redirect, not followed"),
            ("every try failing", [(500, {}, "down")] * 3, 3, "gave up after 3 tries"),
        ]
        for name, plan, tries, reason in cases:
            with self.subTest(name):
                server.requests.clear()
                server.plan = list(plan)
                notes = Notes()
                outcome = deliver(LANDED, name, Webhook(WebhookSettings(server.url + "/h")), self.memory,
                                  retrying=Retrying(1, 1, 3), wait=self.wait, notes=notes)
                self.assertEqual((outcome, len(server.requests)), (FAILED, tries))
                self.assertIn(reason, notes.lines[-1][1])
                self.assertFalse(self.memory.seen(LANDED.id, name))
        # Nobody listening: tried again; a wait told to stop stops.
        hook = Webhook(WebhookSettings(f"http://127.0.0.1:{closed_port()}/h", timeout_seconds=2))
        self.assertEqual(deliver(LANDED, "gone", hook, self.memory, wait=lambda seconds: False), STOPPED)


class DispatcherTest(unittest.TestCase):
    def test_each_event_once_through_restarts_and_a_channel_down(self):
        up, later = HookServer(), HookServer()
        self.addCleanup(up.close)
        self.addCleanup(later.close)
        later.plan = [(503, {}, "")] * 2
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "alerts.sqlite")
            events = [Event("silent", "F", 1e9 + n, n, "6h", {"last_heard": 1e9}) for n in range(3)]
            done: list[tuple[str, str, str]] = []
            lock = threading.Lock()

            def record(event, channel, outcome):
                with lock:
                    done.append((event.id, channel, outcome))

            channels = {"up": Webhook(WebhookSettings(up.url + "/a")), "later": Webhook(WebhookSettings(later.url + "/b"))}
            with SqliteMemory(path) as memory:
                dispatcher = Dispatcher(channels, memory, retrying=Retrying(0.05, 0.1, 5), done=record)
                for event in events:
                    dispatcher.submit(event)
                dispatcher.submit(events[0])          # found again while queued: not queued twice
                dispatcher.idle()
                dispatcher.stop()
            self.assertEqual(len(up.requests), 3)
            self.assertEqual(len(later.requests), 5)  # two failures, then three
            self.assertEqual(sorted(done), sorted((event.id, name, SENT) for event in events for name in channels))
            # A restart finds the same events again, and sends none of them.
            with SqliteMemory(path) as memory:
                dispatcher = Dispatcher(channels, memory, retrying=Retrying(0.05, 0.1, 5))
                for event in events:
                    dispatcher.submit(event, ["up"])
                dispatcher.idle()
                dispatcher.stop()
            self.assertEqual((len(up.requests), len(later.requests)), (3, 5))

    def test_memory_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "alerts.sqlite")
            with SqliteMemory(path) as memory:
                self.assertEqual(memory.kept_since(100.0), 100.0)
                memory.remember("e", "c")
            with SqliteMemory(path) as memory:
                self.assertEqual(memory.kept_since(200.0), 100.0)
                self.assertTrue(memory.seen("e", "c"))
            # Another program's database is not taken for a memory, nor is it touched.
            other = os.path.join(folder, "station.sqlite")
            with sqlite3.connect(other) as db:
                db.execute("CREATE TABLE records (slot INTEGER)")
            with self.assertRaises(AlertMemoryError):
                SqliteMemory(other)
            with sqlite3.connect(other) as db:
                self.assertEqual([name for (name,) in db.execute("SELECT name FROM sqlite_schema")], ["records"])


if __name__ == "__main__":
    unittest.main()
