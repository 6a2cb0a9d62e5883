# SPDX-License-Identifier: MIT
"""The server on its own: what it serves and refuses, its headers, that it
only reads the database and serves several clients at once while a writer
writes, and the ``serve`` command's bad input."""

from __future__ import annotations

import concurrent.futures
import hashlib
import http.client
import json
import os
import re
import shutil
import socket
import sqlite3
import tempfile
import threading
import time
import unittest
import urllib.parse

import flight_fixture as fixture
from served import Served, folder_database
from tolvek_ground.station import Store
from tolvek_ground.station.predictions import store_prediction


def digest(path: str) -> str:
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = tempfile.mkdtemp(prefix="tolvek-server-")
        cls.database, cls.flight = folder_database(cls.folder)

    @classmethod
    def tearDownClass(cls) -> None:
        shutil.rmtree(cls.folder)

    def raw_get(self, url: str, path: str) -> tuple[int, bytes]:
        """A GET of ``path`` exactly as written, dots and all."""
        parts = urllib.parse.urlsplit(url)
        connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
        try:
            connection.putrequest("GET", path, skip_accept_encoding=True)
            connection.endheaders()
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def test_files_come_only_from_the_page_and_the_libraries(self) -> None:
        with Served(self.database) as server:
            status, headers, page = server.get("/")
            self.assertEqual(status, 200)
            policy = headers["Content-Security-Policy"]
            self.assertIn("script-src 'self'", policy)
            self.assertNotIn("unsafe-inline", policy)
            self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
            # No inline script: every script element names its file on this server.
            scripts = re.findall(rb"<script([^>]*)>(.*?)</script>", page, re.S)
            self.assertTrue(scripts)
            for attributes, body in scripts:
                self.assertEqual(body.strip(), b"")
                self.assertRegex(attributes, rb'src="/(static|lib)/')
            for path in ("/static/page.js", "/static/world-110m.geojson", "/lib/leaflet/leaflet.js",
                         "/lib/leaflet/leaflet.css", "/lib/leaflet/images/layers.png", "/lib/chart.js/chart.min.js"):
                with self.subTest(path):
                    self.assertEqual(server.get(path)[0], 200)
            for path in ("/static/../app.py", "/static/%2e%2e/app.py", "/static/..%2fapp.py", "/static/README.md",
                         "/static/.hidden", "/lib/leaflet/../../../../etc/passwd", "/lib/leaflet/%2e%2e%2fpasswd",
                         "/lib/chart.js/..%2f..%2f..%2f..%2fetc%2fpasswd", "/lib/other/x.js", "/etc/passwd",
                         "/static//etc/passwd"):
                with self.subTest(path):
                    status, body = self.raw_get(server.url, path)
                    self.assertIn(status, (400, 404))
                    self.assertNotIn(b"root:", body)
                    self.assertNotIn(b"import", body)
            status, stderr = server.stop()
            self.assertEqual(status, 0, stderr)

    def test_every_response_carries_the_security_headers(self) -> None:
        with Served(self.database) as server:
            parts = urllib.parse.urlsplit(server.url)
            for path, status in (("/", 200), ("/flight/tracker", 200), ("/flight/nothing", 404),
                                 ("/static/page.js", 200), ("/api/flight", 200),
                                 ("/export?format=gpx", 200), ("/api/flight?since=x", 400), ("/nothing", 404),
                                 ("/api/events", 200)):
                with self.subTest(path):
                    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
                    try:
                        connection.request("GET", path)
                        response = connection.getresponse()
                        self.assertEqual(response.status, status)
                        self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff")
                        self.assertEqual(response.getheader("Referrer-Policy"), "no-referrer")
                        self.assertIn("default-src 'none'", response.getheader("Content-Security-Policy"))
                    finally:
                        connection.close()
            status, stderr = server.stop()
        self.assertEqual(status, 0, stderr)

    def test_a_damaged_database_is_a_500_that_says_so(self) -> None:
        cases = [
            ("fields = '{\"latitude_e4\": 5'", ("/api/flight", "/export?format=geojson")),
            ("frames = '[\"x'", ("/api/flight", "/export?format=kml")),
            ("slot = 100000000000000000", ("/api/flights", "/api/flight", "/export?format=gpx")),
        ]
        for number, (change, paths) in enumerate(cases):
            database = os.path.join(self.folder, f"damaged-{number}.db")
            shutil.copyfile(self.database, database)
            with sqlite3.connect(database) as db:
                db.execute(f"UPDATE records SET {change} WHERE id = (SELECT max(id) FROM records)")
            db.close()
            with Served(database) as server:
                for path in paths:
                    with self.subTest(change, path=path):
                        status, headers, body = server.get(path)
                        self.assertEqual((status, body), (500, b"the database is damaged: it cannot be read\n"))
                        self.assertNotIn("Retry-After", headers)
                status, stderr = server.stop()
            self.assertEqual(status, 0)
            self.assertIn(f"damaged-{number}.db: damaged:", stderr)
            self.assertNotIn("Traceback", stderr)

    def test_a_bad_parameter_is_a_400_with_a_message(self) -> None:
        cases = [
            ("/api/flight?since=yesterday", b"since: 'yesterday' is neither"),
            ("/api/flight?until=1e999", b"until:"),
            ("/api/flight?status=lost", b"status: 'lost' is not a list"),
            ("/api/flight?flight=nothing", b"no flight named 'nothing'"),
            ("/api/flight?schema=nothing", b"no flight named 'nothing'"),
            ("/api/record?flight=tracker", b"start: the record's start is needed"),
            ("/api/record?flight=tracker&start=noon", b"start: 'noon' is neither"),
            ("/api/flight?colour=red", b"unknown parameter 'colour'"),
            ("/export?format=svg", b"format: 'svg' is not one of"),
            ("/export", b"format: '' is not one of"),
            ("/api/flight?since=%ff%fe", b"since:"),
        ]
        with Served(self.database) as server:
            for path, words in cases:
                with self.subTest(path):
                    status, headers, body = server.get(path)
                    self.assertEqual(status, 400, body)
                    self.assertIn(words, body)
                    self.assertNotIn(b"Traceback", body)
                    self.assertTrue(headers["Content-Type"].startswith("text/plain"))
            status, stderr = server.stop()
        self.assertEqual(status, 0)
        self.assertNotIn("Traceback", stderr)

    def test_the_receivers_places_are_their_locators_centres_within_the_span(self) -> None:
        with Served(self.database) as server:
            places = json.loads(server.get("/api/flight")[2])["places"]
            # JO62qm: field J O (0°, 50°), square 6 2, subsquare q m, and half a subsquare.
            self.assertEqual(places["DL1ABC"], [52.520833, 13.375])
            self.assertEqual(set(places), {"DL1ABC", "K1XYZ", "VK2QQ", fixture.HOSTILE_STORED})
            # A span that ends before the record the hostile receiver heard leaves it out.
            until = int(self.flight.start(fixture.HOSTILE_RECORD))
            places = json.loads(server.get(f"/api/flight?until={until}")[2])["places"]
            self.assertEqual(set(places), {"DL1ABC", "K1XYZ", "VK2QQ"})

    def test_the_flights_a_flight_and_a_records_reports_are_what_the_page_reads(self) -> None:
        # A database of its own: other tests here add records to the shared one.
        folder = tempfile.mkdtemp(prefix="tolvek-api-", dir=self.folder)
        database, _ = folder_database(folder)
        with Served(database) as server:
            listed = json.loads(server.get("/api/flights")[2])
            [flight] = listed["flights"]
            last = self.flight.positioned()[-1]
            expected = fixture.values(last)
            self.assertEqual(listed["latest"], "tracker")
            self.assertEqual({key: flight[key] for key in ("name", "schema", "format", "records", "first", "last")},
                             {"name": "tracker", "schema": "tracker", "format": "wspr", "records": fixture.RECORDS,
                              "first": self.flight.start(0), "last": self.flight.start(fixture.RECORDS - 1)})
            self.assertRegex(flight["colour"], r"^#[0-9a-f]{6}$")
            self.assertEqual(flight["position"], {
                "start": self.flight.start(last), "latitude": expected["latitude_e4"] / 1e4,
                "longitude": expected["longitude_e4"] / 1e4, "altitude": expected["altitude_m"]})
            page = json.loads(server.get("/api/flight?flight=tracker")[2])
            self.assertEqual(page["flight"]["colour"], flight["colour"])
            labels = {field["name"]: field["label"] for field in page["schema"]["fields"]}
            self.assertEqual({name: labels[name] for name in ("latitude_e4", "voltage_mv", "gps_fix", "counter")},
                             {"latitude_e4": "Latitude", "voltage_mv": "Battery", "gps_fix": "GPS fix",
                              "counter": "Counter"})
            # Record 5 lost frame 1: its reports are of frames 0 and 2, by every receiver, with the line read.
            start = self.flight.start(5)
            [record] = json.loads(server.get(f"/api/record?flight=tracker&start={start}")[2])["records"]
            self.assertEqual([frame["text"] is None for frame in record["frames"]], [False, True, False])
            self.assertEqual(record["frames"][2]["start"], start + 2 * fixture.SCHEMA.interval_slots * 120)
            reports = record["frames"][0]["reports"]
            self.assertEqual([(r["receiver"], r["locator"], r["snr"], r["source"]) for r in reports],
                             [(name, grid, -18, "spots.csv") for name, grid, _ in sorted(fixture.RECEIVERS)])
            self.assertAlmostEqual(reports[0]["frequency_hz"], 14_097_100, delta=1)  # the archive gives whole hertz
            with open(os.path.join(folder, "spots.csv"), encoding="utf-8") as file:
                line = file.read().splitlines()[reports[0]["line"] - 1]
            self.assertIn(f",{reports[0]['receiver']},", line)
            self.assertEqual(json.loads(server.get("/api/record?flight=tracker&start=1")[2])["records"], [])
            # No prediction was stored: the database has no table of them, and the page none to draw.
            self.assertIsNone(page["prediction_made"])
            self.assertEqual(json.loads(server.get("/api/prediction?flight=tracker")[2]),
                             {"flight": "tracker", "prediction": None})
            self.assertEqual(server.get("/api/prediction?flight=nothing")[0], 400)
            # A row that is no prediction (edited by hand) is said, not a failure of the page.
            with Store(database) as store:
                store_prediction(store, "tracker", {"form": 1, "run": 0, "start": {"time": 0}}, 1000.0, 1.0)
                store.execute("UPDATE predictions SET prediction = '{\"lines\": 5' WHERE flight = 'tracker'")
            status, _, body = server.get("/api/prediction?flight=tracker")
            self.assertEqual((status, json.loads(body)["prediction"]), (200, None))
            self.assertIn("the prediction of 'tracker' cannot be read", json.loads(body)["note"])
            self.assertEqual(json.loads(server.get("/api/flight?flight=tracker")[2])["prediction_made"], 1.0)
            # An address saved before flights had pages leads to the flight's.
            status, _, _ = server.get("/?schema=tracker&since=1")
            self.assertEqual(status, 200)
            server.stop()

    def test_it_only_reads_and_serves_many_clients_while_a_writer_writes(self) -> None:
        before = {name: digest(os.path.join(self.folder, name)) for name in os.listdir(self.folder)
                  if name.endswith((".db", ".db-wal"))}
        with Served(self.database) as server:
            # An event stream stays open meanwhile, as every open page's does.
            events = http.client.HTTPConnection(urllib.parse.urlsplit(server.url).hostname,
                                                urllib.parse.urlsplit(server.url).port, timeout=30)
            events.request("GET", "/api/events")
            stream = events.getresponse()
            self.assertEqual(stream.getheader("Content-Type"), "text/event-stream")
            self.assertTrue(stream.readline().startswith(b"retry:"))
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                answers = list(pool.map(lambda _: server.get("/api/flight"), range(16)))
            self.assertEqual({status for status, _, _ in answers}, {200})
            records = {len(json.loads(body)["records"]) for _, _, body in answers}
            self.assertEqual(records, {fixture.RECORDS})
            after = {name: digest(os.path.join(self.folder, name)) for name in before}
            self.assertEqual(after, before, "the server wrote to the database")
            # A writer adds a record while pages read; the stream says so.
            source = fixture.write(os.path.join(self.folder, "more.csv"),
                                   fixture.spot_lines(fixture.SCHEMA.encode(fixture.values(40)),
                                                      self.flight.slot + 40 * fixture.SCHEMA.start_every, (0, 1, 2)))
            writer = threading.Thread(target=fixture.ingest, args=(self.database, source))
            writer.start()
            while writer.is_alive():
                self.assertEqual(server.get("/api/flight")[0], 200)
            writer.join()
            lines = []
            while not any(line.startswith(b"event: change") for line in lines):
                lines.append(stream.readline())
            events.close()
            self.assertEqual(len(json.loads(server.get("/api/flight")[2])["records"]), fixture.RECORDS + 1)
            status, stderr = server.stop()
        self.assertEqual(status, 0, stderr)
        self.assertRegex(stderr, r"serve: stopped after \d+ requests")

    def stream(self, url: str) -> tuple[http.client.HTTPConnection, http.client.HTTPResponse]:
        parts = urllib.parse.urlsplit(url)
        connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
        connection.request("GET", "/api/events")
        response = connection.getresponse()
        self.assertTrue(response.readline().startswith(b"retry:"))
        return connection, response

    def next_change(self, stream: http.client.HTTPResponse, seconds: float = 20.0) -> None:
        """Reads the stream until its next change, a keep-alive or two at most."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if stream.readline().startswith(b"event: change"):
                return
        self.fail(f"no change on the stream within {seconds:.0f} s")

    def store_one_more(self, database: str, folder: str, server: Served, stream: http.client.HTTPResponse) -> None:
        """A writer stores one record after the flight: the stream says so, and the page's data holds it."""
        more = fixture.write(os.path.join(folder, "more.csv"),
                             fixture.spot_lines(fixture.SCHEMA.encode(fixture.values(40)),
                                                self.flight.slot + 40 * fixture.SCHEMA.start_every, (0, 1, 2)))
        fixture.ingest(database, more)
        self.next_change(stream)
        self.assertEqual(len(json.loads(server.get("/api/flight")[2])["records"]), fixture.RECORDS + 1)

    def test_the_stream_follows_a_database_deleted_and_made_again(self) -> None:
        folder = tempfile.mkdtemp(prefix="tolvek-remade-", dir=self.folder)
        database, _ = folder_database(folder)
        with Served(database) as server:
            connection, stream = self.stream(server.url)
            for name in os.listdir(folder):
                if name.startswith("station.db"):
                    os.unlink(os.path.join(folder, name))
            self.next_change(stream)
            self.assertEqual(server.get("/api/flight")[0], 503)
            fixture.ingest(database, os.path.join(folder, "spots.csv"))
            self.next_change(stream)
            self.assertEqual(len(json.loads(server.get("/api/flight")[2])["records"]), fixture.RECORDS)
            # And it goes on following the new file's commits.
            self.store_one_more(database, folder, server, stream)
            connection.close()
            status, stderr = server.stop()
        self.assertEqual(status, 0, stderr)

    def test_a_user_who_cannot_write_the_folder_serves_it_live(self) -> None:
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to serve as another user")
        folder = tempfile.mkdtemp(prefix="tolvek-other-user-", dir=self.folder)
        database, _ = folder_database(folder)
        # Only the station's own user writes the folder; the page's user reads.
        for name in (self.folder, folder):
            os.chmod(name, 0o755)
        os.chmod(database, 0o644)
        closing = sqlite3.connect(database)              # the last writer to close takes the WAL's files
        closing.execute("SELECT 1").fetchone()
        closing.close()
        self.assertEqual(sorted(os.listdir(folder)), ["spots.csv", "station.db"])
        with Served(database, prefix=("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")) as server:
            status, _, body = server.get("/api/flight")
            self.assertEqual(status, 200, body)
            self.assertEqual(len(json.loads(body)["records"]), fixture.RECORDS)
            connection, stream = self.stream(server.url)
            self.store_one_more(database, folder, server, stream)
            connection.close()
            status, stderr = server.stop()
        self.assertEqual(status, 0, stderr)

    def test_serve_refuses_bad_input_and_says_when_it_is_open_to_the_network(self) -> None:
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        fifo = os.path.join(self.folder, "fifo.db")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        other = os.path.join(self.folder, "other.db")
        with open(other, "wb") as file:
            file.write(b"not a database at all, just text" * 10)
        cases = [
            (("--db", os.path.join(self.folder, "none.db")), "no such database"),
            (("--db", other), "other.db"),
            (("--db", self.database, "--schema", "nothing"), "no records of a schema named 'nothing'"),
            (("--db", self.database, "--port", "70000"), "not a port from 0 to 65535"),
            (("--db", self.database, "--port", str(taken.getsockname()[1])), "cannot listen on"),
            (("--db", self.database, "--host", "192.0.2.1"), "cannot listen on"),
            (("--db", self.database, "--tiles", "ftp://tiles/{z}/{x}/{y}.png"), "not an XYZ tile URL"),
            (("--db", self.database, "--tiles", "https://tiles.example/a.png"), "not an XYZ tile URL"),
            (("--db", self.database, "--tiles", "https://tiles.example:99999/{z}/{x}/{y}.png"), "Port out of range"),
            (("--db", self.database, "--tiles", "https://tiles.example:x/{z}/{x}/{y}.png"), "not an XYZ tile URL"),
            (("--db", self.database, "--tiles", "https://[::1/{z}/{x}/{y}.png"), "Invalid IPv6 URL"),
            (("--db", self.database, "--tiles", "https:///{z}/{x}/{y}.png"), "names no host"),
            (("--db", fifo), "not a regular file"),
        ]
        try:
            for args, words in cases:
                with self.subTest(args=args):
                    done = fixture.program("serve", *args, timeout=60)
                    self.assertEqual((done.returncode, done.stdout), (2, b""), done.stderr)
                    self.assertIn(words, done.stderr.decode())
                    self.assertNotIn(b"Traceback", done.stderr)
        finally:
            taken.close()
        with Served(self.database, "--host", "0.0.0.0") as server:
            self.assertEqual(server.get("/api/config")[0], 200)
            status, stderr = server.stop()
        self.assertEqual(status, 0)
        self.assertIn("listening on 0.0.0.0: other machines can reach the page", stderr)
        with Served(self.database, "--tiles", "https://{s}.tiles.example/{z}/{x}/{y}.png",
                    "--tiles-attribution", "<b>Tiles</b> & co") as server:
            status, headers, body = server.get("/api/config")
            self.assertIn("img-src 'self' data: https://*.tiles.example", headers["Content-Security-Policy"])
            self.assertEqual(json.loads(body)["tiles_attribution"], "<b>Tiles</b> & co")
            server.stop()


if __name__ == "__main__":
    unittest.main()
