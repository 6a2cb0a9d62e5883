# SPDX-License-Identifier: MIT
"""The server against clients that mean it harm or have gone: hosts it is
not reached by (DNS rebinding), heads never finished, more connections than
it has files for, a crowd of exports, exports whose clients went at once,
and Ctrl-C with requests queued. Small and quick: the floods are the
benchmark's (bench/web_hostile.py)."""

from __future__ import annotations

import http.client
import os
import shutil
import socket
import tempfile
import time
import unittest
import urllib.parse

import flight_fixture as fixture
from served import Served, folder_database

# A month of records, a record every ten minutes: an export takes a core for a while.
MONTH_RECORDS = 30 * 144


def month_database(folder: str) -> str:
    slot = fixture.first_slot() - MONTH_RECORDS * fixture.SCHEMA.start_every
    lines = []
    for number in range(MONTH_RECORDS):
        frames = fixture.SCHEMA.encode(fixture.values(number % fixture.RECORDS))
        lines += fixture.spot_lines(frames, slot + number * fixture.SCHEMA.start_every, (0, 1, 2))
    database = os.path.join(folder, "month.db")
    fixture.ingest(database, fixture.write(os.path.join(folder, "month.csv"), lines))
    return database


def address(server: Served) -> tuple[str, int]:
    parts = urllib.parse.urlsplit(server.url)
    return parts.hostname, parts.port


def send(server: Served, path: str) -> socket.socket:
    """A request sent whole on a connection of its own, its answer not read yet."""
    connection = socket.create_connection(address(server), timeout=60)
    host, port = address(server)
    connection.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
    return connection


def status_of(connection: socket.socket) -> tuple[int, bytes]:
    """The status of the answer on a connection, and its head."""
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = connection.recv(65536)
        if not chunk:
            break
        head += chunk
    connection.close()
    return (int(head.split(b" ")[1]) if head else 0), head.split(b"\r\n\r\n")[0]


def closed_within(connection: socket.socket, seconds: float) -> bool:
    connection.settimeout(seconds)
    try:
        while connection.recv(4096):
            pass
        return True
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


class HostileClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = tempfile.mkdtemp(prefix="tolvek-hostile-")
        cls.database, _ = folder_database(cls.folder)
        # A month's records, only read by the tests that crowd its exports.
        cls.month = month_database(tempfile.mkdtemp(prefix="month-", dir=cls.folder))

    @classmethod
    def tearDownClass(cls) -> None:
        shutil.rmtree(cls.folder)

    def stopped(self, server: Served) -> str:
        status, stderr = server.stop()
        self.assertEqual(status, 0, stderr)
        self.assertNotIn("Traceback", stderr)
        return stderr

    def test_only_the_hosts_it_is_reached_by_are_answered(self) -> None:
        with Served(self.database, "--allow-host", "Station.LAN") as server:
            host, port = address(server)
            cases = [
                (f"127.0.0.1:{port}", 200), (f"localhost:{port}", 200), ("LOCALHOST.", 200), ("[::1]:8000", 200),
                ("page.localhost", 200), ("station.lan:8000", 200), ("10.1.2.3", 200),
                ("evil.example", 421), (f"evil.example:{port}", 421), ("127.0.0.1.evil.example", 421),
                ("localhost.evil.example", 421), ("station.lan.evil.example", 421), ("", 421), (None, 421),
            ]
            for header, expected in cases:
                for path in ("/api/flights", "/export?format=gpx", "/"):
                    with self.subTest(header, path=path):
                        connection = http.client.HTTPConnection(host, port, timeout=30)
                        connection.putrequest("GET", path, skip_host=True)
                        if header is not None:
                            connection.putheader("Host", header)
                        connection.endheaders()
                        response = connection.getresponse()
                        body = response.read()
                        connection.close()
                        self.assertEqual(response.status, expected, body)
                        if expected == 421:
                            self.assertIn(b"--allow-host" if header else b"must name its host", body)
            stderr = self.stopped(server)
        self.assertIn("naming another host (421)", stderr)
        done = fixture.program("serve", "--db", self.database, "--allow-host", "not a name", timeout=60)
        self.assertEqual((done.returncode, done.stdout), (2, b""))
        self.assertIn(b"is not a host name", done.stderr)

    def test_heads_never_finished_are_closed_and_others_served_meanwhile(self) -> None:
        with Served(self.database, "--request-timeout-seconds", "1") as server:
            host, port = address(server)
            stalled = []
            for number in range(20):
                connection = socket.create_connection((host, port), timeout=30)
                # Half a head, or nothing at all.
                if number % 2:
                    connection.sendall(f"GET /api/flights HTTP/1.1\r\nHost: {host}".encode())
                stalled.append(connection)
            self.assertEqual(server.get("/api/flights")[0], 200)
            for connection in stalled:
                self.assertTrue(closed_within(connection, 10), "a stalled connection stayed open")
                connection.close()
            self.assertEqual(server.get("/api/flights")[0], 200)
            stderr = self.stopped(server)
        self.assertIn("20 connections closed for a request not sent in time", stderr)

    def test_more_connections_than_files_are_turned_away_and_said_once(self) -> None:
        if not shutil.which("prlimit"):
            self.skipTest("needs prlimit to lower the file limit")
        with Served(self.database, prefix=("prlimit", "--nofile=48:48")) as server:
            host, port = address(server)
            crowd = [socket.create_connection((host, port), timeout=30) for _ in range(80)]
            time.sleep(1.5)
            for connection in crowd:
                connection.close()
            time.sleep(1.5)
            # Served again once the crowd has gone.
            self.assertEqual(server.get("/api/flights")[0], 200)
            stderr = self.stopped(server)
        self.assertIn("connections turned away, too many being open", stderr)
        self.assertLessEqual(stderr.count("cannot accept connections"), 1, stderr)

    def test_a_crowd_of_exports_is_bounded_and_the_gone_given_up(self) -> None:
        path = "/export?format=geojson&since=0"
        with Served(self.month) as server:
            crowd = [send(server, path) for _ in range(30)]
            # The page's own data is not held up behind the exports.
            self.assertEqual(server.get("/api/flights")[0], 200)
            answers = [status_of(connection) for connection in crowd]
            statuses = sorted(status for status, _ in answers)
            self.assertEqual(set(statuses), {200, 503}, statuses)
            self.assertLessEqual(statuses.count(200), 10)
            self.assertTrue(all(b"Retry-After: 5" in head for status, head in answers if status == 503))
            # Clients that go at once: their work is given up.
            for _ in range(6):
                send(server, path).close()
            time.sleep(1.0)
            self.assertEqual(server.get("/api/flights")[0], 200)
            stderr = self.stopped(server)
        self.assertRegex(stderr, r"\d+ refused as busy \(503\)")
        self.assertRegex(stderr, r"\d+ given up")

    def test_ctrl_c_with_requests_queued_stops(self) -> None:
        with Served(self.month) as server:
            crowd = [send(server, "/export?format=kml&since=0") for _ in range(10)]
            # Answered after the exports were read: most of them still wait.
            self.assertEqual(server.get("/api/flights")[0], 200)
            stderr = self.stopped(server)
            for connection in crowd:
                connection.close()
        self.assertRegex(stderr, r"\d+ given up")


if __name__ == "__main__":
    unittest.main()
