# SPDX-License-Identifier: MIT
"""``tolvek-ground query`` against a real ClickHouse server: the same
records as ingesting the same rows from a file, nothing twice, hostile
input refused before anything is sent, and a failing server reported."""

from __future__ import annotations

import collections
import os
import socket
import tempfile
import unittest

import archive_fixture as fixture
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
    return server.logged_queries("FROM wspr.rx WHERE")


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
        self.assertEqual(printed.stdout, records[0])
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


if __name__ == "__main__":
    unittest.main()
