# SPDX-License-Identifier: MIT
"""``tolvek-ground query`` against a real ClickHouse server: the same
records as ingesting the same rows from a file, nothing twice, hostile
input refused before anything is sent, a failing server reported, no
redirect followed off the server named, and a password sent as basic
authentication and never shown."""

from __future__ import annotations

import base64
import collections
import json
import os
import socket
import subprocess
import tempfile
import unittest
from typing import Callable

import archive_fixture as fixture
import local_clickhouse
import local_http

server: fixture.LocalClickHouse
folder: tempfile.TemporaryDirectory


def setUpModule() -> None:
    global server, folder
    server, folder = fixture.start_loaded()


def tearDownModule() -> None:
    fixture.stop_loaded(server, folder)


def _path(name: str) -> str:
    return os.path.join(folder.name, name)


def _sent() -> list[str]:
    """The spot queries the server has run so far."""
    return server.logged_queries("FROM wspr.rx PREWHERE")


class QueryCommandTest(unittest.TestCase):
    def test_the_same_records_as_ingesting_the_rows_from_a_file(self) -> None:
        queried, ingested = _path("queried.db"), _path("ingested.db")
        result = fixture.run(*fixture.query_args(server, "--db", queried, "--limit", "400",
                                                 "--window-seconds", "3600"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"split as full", result.stderr)
        # Every row of the band, as the server writes a table's rows.
        dump = _path("band.tsv")
        with open(dump, "wb") as out:
            out.write(server.query(f"SELECT * FROM wspr.rx WHERE band = {fixture.BAND} FORMAT TSVWithNames"))
        self.assertEqual(fixture.run("ingest", "--schema", fixture.SCHEMA_PATH, "--db", ingested,
                                     dump).returncode, 0)
        records = [fixture.run("records", "--db", db).stdout for db in (queried, ingested)]
        self.assertEqual(records[0], records[1])
        self.assertIn(b'"status": "complete"', records[0])
        # Without a database: printed as decode prints the file's records.
        printed = fixture.run(*fixture.query_args(server))
        self.assertEqual(printed.returncode, 0, printed.stderr)
        self.assertEqual(printed.stdout, fixture.run("decode", "--schema", fixture.SCHEMA_PATH, dump).stdout)
        # The same records; only ``records`` follows the flight's track and marks those off it.
        unmarked = [{**json.loads(line), "mark": None} for line in records[0].splitlines()]
        self.assertEqual([json.loads(line) for line in printed.stdout.splitlines()], unmarked)
        # The same query again, cut otherwise, adds nothing.
        again = fixture.run(*fixture.query_args(server, "--db", queried, "--window-seconds", "600"))
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(b"already in the database", again.stderr)

    def test_hostile_input_is_refused_before_anything_is_sent(self) -> None:
        port = server.url.rsplit(":", 1)[1].strip("/")
        prose = _path("notes.txt")
        with open(prose, "w", encoding="ascii") as out:
            out.write("Dear diary,\nno spots today.\n")
        cases = {
            "--since with SQL": ("--since", "2026-12-23' OR '1'='1"),
            "--since with a statement": ("--since", "1798000000; DROP TABLE wspr.rx"),
            "--until with SQL": ("--until", "1798020000) OR (1=1"),
            "--since beyond DateTime": ("--since", "2200-01-01"),
            "--band with SQL": ("--band", "14 OR 1=1"),
            "--band in other digits": ("--band", "١٤"),
            "--band beyond Int16": ("--band", "99999"),
            "--table with a statement": ("--table", "wspr.rx; DROP TABLE wspr.rx"),
            "--table with a condition": ("--table", "wspr.rx WHERE 1"),
            "--table quoted": ("--table", "`wspr`.`rx`"),
            "--table without a database": ("--table", "rx"),
            "--url of a file": ("--url", "file:///spots.tsv"),
            "--url of ftp": ("--url", "ftp://127.0.0.1/"),
            "--url with its own query": ("--url", f"http://127.0.0.1:{port}/?query=DROP+TABLE+wspr.rx"),
            "--url with a blank": ("--url", f"http://127.0.0.1:{port}/ x"),
            "--limit not a number": ("--limit", "10 OFFSET 5"),
            "--db that is no database": ("--db", prose),
        }
        before = _sent()
        for name, (option, value) in cases.items():
            with self.subTest(name):
                result = fixture.run(*fixture.query_args(server), option, value)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertTrue(result.stderr.startswith(b"tolvek-ground"), result.stderr)
        self.assertEqual(_sent(), before)

    def test_every_bad_value_is_refused_before_a_request(self) -> None:
        with local_http.LocalHttp(local_http.whole(local_http.COLUMNS)) as counting:
            port = counting.port
            cases = {
                "--url with a letter beyond ASCII": ("--url", f"http://127.0.0.1:{port}/é"),
                "--url with a bidi control": ("--url", f"http://127.0.0.1:{port}/?database=\u202e"),
                "--url with a host label of 64": ("--url", f"http://{'a' * 64}.example:{port}/"),
                "--url with a host of 304": ("--url", "http://" + ".".join(["a" * 60] * 5) + f":{port}/"),
                "--url with an empty label": ("--url", f"http://a..example:{port}/"),
                "--url with a host that maps to nothing": ("--url", f"http://\ufeff:{port}/"),
                "--url with a host of no name": ("--url", f"http://a%41:{port}/"),
                "--url with no IPv6 address in brackets": ("--url", f"http://[v1.x]:{port}/"),
                "--url of port 0": ("--url", "http://127.0.0.1:0/"),
                "--url with a user of ':'": ("--url", f"http://a%3Ab:c@127.0.0.1:{port}/"),
                "--limit of 2^40": ("--limit", "1099511627776"),
                "--limit above ten million": ("--limit", "10000001"),
                "--limit of 0": ("--limit", "0"),
                "--window-seconds of 2^31": ("--window-seconds", "2147483648"),
                "--timeout-seconds of 1e300": ("--timeout-seconds", "1e300"),
                "--timeout-seconds of 0": ("--timeout-seconds", "0"),
                "--timeout-seconds not a number": ("--timeout-seconds", "nan"),
                "--pause-seconds of 1e300": ("--pause-seconds", "1e300"),
                "--pause-seconds below 0": ("--pause-seconds", "-1"),
                "--backoff-seconds of 1e300": ("--backoff-seconds", "1e300"),
                "--backoff-seconds of inf": ("--backoff-seconds", "inf"),
                "--retries of 1000": ("--retries", "1000"),
                "--retries below 0": ("--retries", "-1"),
                "--output unknown": ("--output", "xml"),
                "--frequency-window-hz of inf": ("--frequency-window-hz", "inf"),
                "--co-reception-hz not a number": ("--co-reception-hz", "nan"),
                "--max-combinations of 2^31": ("--max-combinations", "2147483648"),
                "--min-frames of 0": ("--min-frames", "0"),
                "--schema missing": ("--schema", _path("absent.json")),
                "--until of 1e300": ("--until", "1e300"),
            }
            for name, (option, value) in cases.items():
                with self.subTest(name):
                    result = fixture.run("query", "--schema", fixture.SCHEMA_PATH, "--url", counting.url,
                                         "--since", str(fixture.SINCE), "--until", str(fixture.UNTIL),
                                         option, value)
                    self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
                    self.assertTrue(result.stderr.startswith(b"tolvek-ground"), result.stderr)
                    # Refused, not failed on the way: no summary of requests.
                    self.assertNotIn(b"requests (", result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
            # A refused URL's password is not shown.
            result = fixture.run("query", "--schema", fixture.SCHEMA_PATH, "--url",
                                 "http://reader:hush-7Qv@127.0.0.1:99999/?password=hush-7Qv")
            self.assertEqual(result.returncode, 2)
            self.assertIn(b"Port out of range", result.stderr)
            self.assertNotIn(b"hush-7Qv", result.stderr)
            self.assertEqual(counting.requests, [])

    def test_spellings_of_a_time_send_the_same_query(self) -> None:
        since = fixture.SINCE
        spellings = [str(since), f"{since}.0", "2026-12-23T03:28:00Z", "2026-12-23 03:28:00+00:00",
                     "2026-12-23T04:28:00+01:00"]
        self.assertEqual(since, 1797996480)
        sent = []
        for spelling in spellings:
            before = collections.Counter(_sent())
            result = fixture.run(*fixture.query_args(server, since=spelling))
            self.assertEqual(result.returncode, 0, result.stderr)
            sent.append(collections.Counter(_sent()) - before)
        self.assertTrue(sent[0])
        for queries in sent[1:]:
            self.assertEqual(queries, sent[0])
        self.assertIn(f"time >= toDateTime({since})", min(sent[0]))

    def test_refusals_of_the_schema_and_the_server(self) -> None:
        ft4 = _path("ft4.json")
        with open(fixture.SCHEMA_PATH, encoding="utf-8") as source:
            text = source.read().replace('"format": "wspr"', '"format": "ft4"')
        with open(ft4, "w", encoding="utf-8") as out:
            out.write(text)
        other = fixture.run("query", "--schema", ft4, "--url", server.url)
        self.assertEqual((other.returncode, other.stdout), (2, b""))
        self.assertIn(b"WSPR spots only", other.stderr)
        backwards = fixture.run(*fixture.query_args(server, since=str(fixture.UNTIL), until=str(fixture.SINCE)))
        self.assertEqual((backwards.returncode, backwards.stdout), (2, b""))
        # No server: tried again, then reported; status 2, nothing stored or printed.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        database = _path("unreachable.db")
        gone = fixture.run("query", "--schema", fixture.SCHEMA_PATH, "--url", f"http://127.0.0.1:{port}/",
                           "--since", str(fixture.SINCE), "--until", str(fixture.UNTIL), "--retries", "2",
                           "--backoff-seconds", "0.01", "--db", database)
        self.assertEqual((gone.returncode, gone.stdout), (2, b""))
        self.assertIn(b"no answer", gone.stderr)
        self.assertIn(b"tried 3 times", gone.stderr)
        self.assertEqual(fixture.run("records", "--db", database).stdout, b"")


def _relay(http: local_http.LocalHttp, connection: socket.socket, head: bytes) -> None:
    """The archive's answer to the query, from the server on another port."""
    body = server.query(local_http.target(head)[1]["query"][0])
    connection.sendall(local_http.response(200, (), len(body)) + body)


def _redirect(location: Callable[[local_http.LocalHttp, str], str], status: int = 302) -> local_http.Reply:
    def reply(http: local_http.LocalHttp, connection: socket.socket, head: bytes) -> None:
        asked = head.split(b" ", 2)[1].decode("ascii")
        connection.sendall(local_http.response(status, (f"Location: {location(http, asked)}",), 0))
    return reply


def _hops(http: local_http.LocalHttp, connection: socket.socket, head: bytes) -> None:
    """Two redirects on this server, then the archive's answer."""
    asked = head.split(b" ", 2)[1].decode("ascii")
    path, _, query = asked.partition("?")
    if path == "/two":
        _relay(http, connection, head)
        return
    status, to = (302, f"/one?{query}") if path == "/" else (307, f"http://127.0.0.1:{http.port}/two?{query}")
    connection.sendall(local_http.response(status, (f"Location: {to}",), 0))


class ServerTest(unittest.TestCase):
    """Where requests go, and what they carry."""

    def _query(self, url: str, database: str, *more: str) -> subprocess.CompletedProcess:
        return fixture.run("query", "--schema", fixture.SCHEMA_PATH, "--url", url, "--since", str(fixture.SINCE),
                           "--until", str(fixture.UNTIL), "--band", str(fixture.BAND), "--pause-seconds", "0",
                           "--backoff-seconds", "0", "--retries", "2", "--db", database, *more)

    def test_a_redirect_off_the_server_named_is_refused(self) -> None:
        archive = server.url.rstrip("/")
        port = archive.rsplit(":", 1)[1]
        cases = {
            "another port": (_redirect(lambda http, asked: archive + asked), "127.0.0.1:" + port),
            "another host": (_redirect(lambda http, asked: f"http://localhost:{port}{asked}", 307),
                             "localhost:" + port),
            "another host, scheme relative": (_redirect(lambda http, asked: f"//localhost:{port}{asked}", 301),
                                              "localhost:" + port),
            "another scheme": (_redirect(lambda http, asked: f"https://127.0.0.1:{http.port}{asked}", 308),
                               "https://127.0.0.1:"),
        }
        for name, (reply, where) in cases.items():
            with self.subTest(name):
                database = _path(f"redirected {name}.db")
                before = collections.Counter(_sent())
                with local_http.LocalHttp(reply) as http:
                    result = self._query(http.url, database)
                    asked = len(http.requests)
                self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
                self.assertIn(b"to another server", result.stderr)
                self.assertIn(where.encode(), result.stderr)
                self.assertIn(b"not followed (tried 1 times)", result.stderr)
                self.assertEqual(asked, 1)
                self.assertEqual(collections.Counter(_sent()), before)
                self.assertEqual(fixture.run("records", "--db", database).stdout, b"")

    def test_redirects_on_the_server_named_are_followed_a_few_times(self) -> None:
        one_window = fixture.query_args(server, "--window-seconds", "1000000")
        direct = fixture.run(*one_window)
        self.assertEqual(direct.returncode, 0, direct.stderr)
        self.assertIn(b'"status": "complete"', direct.stdout)
        with local_http.LocalHttp(_hops) as http:
            followed = fixture.run(*one_window, "--url", http.url)
            paths = [local_http.target(head)[0] for head in http.requests]
        self.assertEqual(followed.returncode, 0, followed.stderr)
        self.assertEqual(followed.stdout, direct.stdout)
        self.assertEqual(paths, ["/", "/one", "/two"])
        # A server sending the request round and round.
        with local_http.LocalHttp(_redirect(lambda http, asked: asked)) as http:
            result = self._query(http.url, _path("round.db"))
            asked = len(http.requests)
        self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
        self.assertIn(b"redirected more than 3 times (tried 1 times)", result.stderr)
        self.assertEqual(asked, 4)

    def test_a_password_goes_as_basic_authentication_and_is_never_shown(self) -> None:
        user, password = local_clickhouse.READER
        host = server.url.split("//", 1)[1]
        # The archive asks for the password: with it the spots come, without it none.
        for name, given, status in (("right", password, 0), ("wrong", password[::-1], 2),
                                    ("percent-encoded", password.replace("-", "%2D"), 0)):
            with self.subTest(name):
                database = _path(f"password {name}.db")
                result = self._query(f"http://{user}:{given}@{host}", database)
                self.assertEqual(result.returncode, status, result.stderr)
                records = fixture.run("records", "--db", database).stdout
                if status == 0:
                    self.assertIn(b'"status": "complete"', records)
                else:
                    self.assertIn(b"HTTP 401", result.stderr)
                    self.assertIn(b"(tried 1 times)", result.stderr)
                    self.assertEqual(records, b"")
                with open(database, "rb") as stored:
                    outputs = result.stdout + result.stderr + records + stored.read()
                for secret in (password, given, password[::-1]):
                    self.assertNotIn(secret.encode(), outputs)
        # As the header the server receives, with a user, a password or both.
        encoded = "p%40ss:w%C3%B6rd"
        for name, userinfo, sent in (("both", f"{user}:{encoded}", f"{user}:p@ss:wörd"),
                                     ("a user alone", user, f"{user}:"), ("no user", "", None)):
            with self.subTest(name):
                with local_http.LocalHttp(_relay) as http:
                    at = f"{userinfo}@" if userinfo else ""
                    result = self._query(f"http://{at}127.0.0.1:{http.port}/", _path(f"header {name}.db"))
                    headers = [http.header("Authorization", number) for number in range(len(http.requests))]
                self.assertEqual(result.returncode, 0, result.stderr)
                expected = None if sent is None else "Basic " + base64.b64encode(sent.encode()).decode("ascii")
                self.assertEqual(headers, [expected] * 2)  # a request a window
                self.assertNotIn(b"p@ss", result.stderr)
                self.assertNotIn(encoded.encode(), result.stderr)


if __name__ == "__main__":
    unittest.main()
