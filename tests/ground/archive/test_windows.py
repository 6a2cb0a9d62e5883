# SPDX-License-Identifier: MIT
"""Fetching in windows: every row once however the span is cut, full
windows split, failed requests tried again and then reported with what came
before kept."""

from __future__ import annotations

import io
import socket
import tempfile
import unittest

import archive_fixture as fixture
from tolvek_ground.archive import fetch as archive_fetch, sql as archive_sql

server: fixture.LocalClickHouse
folder: tempfile.TemporaryDirectory


def setUpModule() -> None:
    global server, folder
    server, folder = fixture.start_loaded()


def tearDownModule() -> None:
    fixture.stop_loaded(server, folder)


def _fetcher(url: str, **options: object) -> archive_fetch.Fetcher:
    options.setdefault("pause_seconds", 0.0)
    return archive_fetch.Fetcher(url=url, table="wspr.rx", band=fixture.BAND, **options)  # type: ignore[arg-type]


def _closed_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WindowTest(unittest.TestCase):
    def test_every_row_once_however_the_span_is_cut(self) -> None:
        whole = server.query(archive_sql.spots_query("wspr.rx", fixture.SINCE, fixture.UNTIL, fixture.BAND, 10**7))
        rows = len(fixture.lines(whole)) - 1
        self.assertGreater(rows, 1000)
        # A limit below one slot's frames is refused, never cut.
        cases = [
            ("one window, limit above the rows", dict(limit=10**7, window_seconds=10**6)),
            ("windows of a slot", dict(limit=10**7, window_seconds=120)),
            ("windows of odd length", dict(limit=10**7, window_seconds=7 * 60 + 13)),
            ("small limit: windows split", dict(limit=400, window_seconds=10**6)),
            ("small limit and small windows", dict(limit=400, window_seconds=1800)),
        ]
        for name, options in cases:
            with self.subTest(name):
                out = io.BytesIO()
                stats = _fetcher(server.url, **options).fetch(fixture.SINCE, fixture.UNTIL, out)
                self.assertEqual(out.getvalue(), whole)
                self.assertEqual(stats.rows, rows)
                if options["limit"] < rows:
                    self.assertGreater(stats.splits, 0)
                    self.assertEqual(stats.requests, stats.windows + stats.splits)

    def test_a_second_with_more_spots_than_the_limit_is_reported(self) -> None:
        out = io.BytesIO()
        with self.assertRaises(archive_fetch.FetchError) as caught:
            _fetcher(server.url, limit=20, window_seconds=3600).fetch(fixture.SINCE, fixture.UNTIL, out)
        self.assertEqual(caught.exception.until - caught.exception.since, 1)
        self.assertIn("more than 20 spots in one second", caught.exception.reason)

    def test_failed_requests_are_tried_again_with_growing_pauses_then_reported(self) -> None:
        waits: list[float] = []
        fetcher = _fetcher(f"http://127.0.0.1:{_closed_port()}/", retries=3, backoff_seconds=0.5,
                           pause_seconds=0.25, sleep=waits.append)
        with self.assertRaises(archive_fetch.FetchError) as caught:
            fetcher.fetch(fixture.SINCE, fixture.UNTIL, io.BytesIO())
        self.assertEqual(caught.exception.attempts, 4)
        self.assertIn("no answer", caught.exception.reason)
        # A pause before every request but the first, a growing wait after each failure.
        self.assertEqual(waits, [0.5, 0.25, 1.0, 0.25, 2.0, 0.25])

    def test_what_came_before_a_failure_is_kept(self) -> None:
        with fixture.LocalClickHouse() as other:
            fixture.load(other, folder.name, spots=5000)
            first_window = other.query(archive_sql.spots_query(
                "wspr.rx", fixture.SINCE, fixture.SINCE + 7200, fixture.BAND, 10**7))
            self.assertGreater(len(fixture.lines(first_window)), 100)

            def pause(seconds: float) -> None:
                other.stop()  # the server goes away after the first window

            out = io.BytesIO()
            with self.assertRaises(archive_fetch.FetchError) as caught:
                _fetcher(other.url, window_seconds=7200, retries=1, sleep=pause).fetch(
                    fixture.SINCE, fixture.UNTIL, out)
            self.assertEqual(caught.exception.since, fixture.SINCE + 7200)
            self.assertEqual(out.getvalue(), first_window)

    def test_an_error_the_server_writes_is_reported_in_its_words(self) -> None:
        out = io.BytesIO()
        with self.assertRaises(archive_fetch.FetchError) as caught:
            archive_fetch.Fetcher(url=server.url, table="wspr.absent", band=None, pause_seconds=0.0,
                                  sleep=lambda s: None).fetch(fixture.SINCE, fixture.UNTIL, out)
        self.assertIn("wspr.absent", caught.exception.reason)
        self.assertIn("HTTP", caught.exception.reason)


if __name__ == "__main__":
    unittest.main()
