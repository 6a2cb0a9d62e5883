# SPDX-License-Identifier: MIT
"""Results the archive's server sends are untrusted: a result with the
server's error written into it is refused, and seeded random mutations of
a real result are refused or read, never anything else."""

from __future__ import annotations

import io
import random
import tempfile
import unittest
import urllib.parse
import urllib.request

import archive_fixture as fixture
from tolvek_ground.archive import fetch as archive_fetch, sql as archive_sql
from tolvek_ground.assemble import candidate_frames
from tolvek_ground.spots import open_spots

server: fixture.LocalClickHouse
folder: tempfile.TemporaryDirectory


def setUpModule() -> None:
    global server, folder
    server, folder = fixture.start_loaded(spots=5000)


def tearDownModule() -> None:
    fixture.stop_loaded(server, folder)


def _replying(body: bytes) -> archive_fetch.Fetcher:
    return archive_fetch.Fetcher(url=server.url, table="wspr.rx", band=fixture.BAND, window_seconds=10**6,
                                 retries=0, pause_seconds=0.0, sleep=lambda seconds: None,
                                 get=lambda url, timeout: body)


def _error_written_into_a_result() -> bytes:
    """The last line of a result the server had begun to send when the query failed."""
    sql = "SELECT number, throwIf(number = 200000) FROM system.numbers LIMIT 300000 FORMAT TSV"
    url = server.url + "?" + urllib.parse.urlencode({"query": sql, "max_block_size": "1000"})
    with urllib.request.urlopen(url, timeout=60) as reply:
        status = reply.status
        body = reply.read()
    assert status == 200, status
    return body[body.rindex(b"\n", 0, len(body) - 1) + 1:]


class ResultFuzzTest(unittest.TestCase):
    def setUp(self) -> None:
        self.good = server.query(archive_sql.spots_query("wspr.rx", fixture.SINCE, fixture.UNTIL, fixture.BAND, 10**7))
        self.assertGreater(len(fixture.lines(self.good)), 100)

    def test_an_error_written_into_a_result_is_refused(self) -> None:
        error = _error_written_into_a_result()
        self.assertIn(b"Exception", error)
        cut = self.good.index(b"\n", len(self.good) // 2) + 1
        for name, body in (("after some rows", self.good[:cut] + error), ("after the header", self.good[
                :self.good.index(b"\n") + 1] + error), ("cut mid-row", self.good[:cut + 5])):
            with self.subTest(name):
                with self.assertRaises(archive_fetch.FetchError) as caught:
                    _replying(body).fetch(fixture.SINCE, fixture.UNTIL, io.BytesIO())
                self.assertIn("cut short", caught.exception.reason)

    def test_mutated_results_are_refused_or_read(self) -> None:
        rng = random.Random(20261222)
        path = f"{folder.name}/mutated.tsv"
        read = refused = 0
        for _ in range(300):
            body = bytearray(self.good)
            for _ in range(rng.randint(1, 8)):
                at = rng.randrange(len(body))
                choice = rng.random()
                if choice < 0.4:
                    body[at] = rng.randrange(256)
                elif choice < 0.6:
                    del body[at:at + rng.randint(1, 40)]
                elif choice < 0.8:
                    body[at:at] = rng.choice((b"\t", b"\n", b"\\", b"\x00", b"Code: 1", "é".encode(), b"\xff"))
                else:
                    del body[at:]
            out = io.BytesIO()
            try:
                stats = _replying(bytes(body)).fetch(fixture.SINCE, fixture.UNTIL, out)
            except archive_fetch.FetchError:
                refused += 1
                continue
            read += 1
            self.assertEqual(stats.rows, out.getvalue().count(b"\n") - 1)
            with open(path, "wb") as spooled:
                spooled.write(out.getvalue())
            with open_spots(path, "clickhouse-tsv") as spots:
                for spot in spots:
                    candidate_frames([spot], fixture.SCHEMA)
        self.assertGreater(read, 10)
        self.assertGreater(refused, 10)


if __name__ == "__main__":
    unittest.main()
