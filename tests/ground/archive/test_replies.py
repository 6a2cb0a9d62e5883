# SPDX-License-Identifier: MIT
"""Replies a hostile or broken server sends, from real servers on loopback:
a request ends at its deadline however slowly the bytes come, a result
larger than its rows may take is refused and not read on, a body far
larger than memory goes through a flat peak, a lying Content-Length is
caught, and the checks of a result hold wherever its chunks are cut."""

from __future__ import annotations

import io
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from typing import Iterator
from unittest import mock

import archive_fixture as fixture
import local_http
from local_http import COLUMNS, LocalHttp, chunked, response
from tolvek_ground.archive import fetch as archive_fetch

ROW = b"1797996480\tQ01ABC\tFN30\t23\t14097000\t-12\tDL1ABC\n"
ERROR = b"Code: 241. DB::Exception: Memory limit (total) exceeded. (MEMORY_LIMIT_EXCEEDED)\n"


def _fetcher(url: str, **options: object) -> archive_fetch.Fetcher:
    options.setdefault("retries", 1)
    return archive_fetch.Fetcher(url=url, table="wspr.rx", band=fixture.BAND, window_seconds=10**6,
                                 pause_seconds=0.0, sleep=lambda seconds: None, **options)  # type: ignore[arg-type]


def _failure(fetcher: archive_fetch.Fetcher) -> archive_fetch.FetchError:
    try:
        fetcher.fetch(fixture.SINCE, fixture.UNTIL, io.BytesIO())
    except archive_fetch.FetchError as error:
        return error
    raise AssertionError("the fetch did not fail")


def _drip(data: bytes, then: bytes = b"", every: float = 0.05):
    """A reply sending ``then`` at once after ``data`` a byte at a time
    (5 s for 100 bytes), as long as the client listens."""
    def reply(server: LocalHttp, connection: socket.socket, head: bytes) -> None:
        for byte in data:
            if server.stopping.wait(every):
                return
            connection.sendall(bytes([byte]))
        connection.sendall(then)
    return reply


def _silent(server: LocalHttp, connection: socket.socket, head: bytes) -> None:
    server.stopping.wait(20)


def _raw(data: bytes):
    """A reply of these bytes, the connection closed after them."""
    def reply(server: LocalHttp, connection: socket.socket, head: bytes) -> None:
        connection.sendall(data)
    return reply


class DeadlineTest(unittest.TestCase):
    def test_a_request_ends_at_its_deadline_however_the_bytes_come(self) -> None:
        padding = "".join(f"X-Pad-{n}: {'a' * 10}\r\n" for n in range(8))
        rows = COLUMNS + ROW * 3
        released = threading.Event()

        def hanging_lookup(host: object, *args: object, **kwargs: object) -> list:
            released.wait(20)
            raise socket.gaierror(socket.EAI_AGAIN, "the name server did not answer")

        cases = {
            "nothing said": (_silent, None),
            "the headers dripped": (_drip(f"HTTP/1.1 200 OK\r\n{padding}".encode()), None),
            "the body dripped": (_drip(rows[:100], then=rows[100:]), response(200, (), len(rows))),
            "the body with no length dripped": (_drip(rows[:100]), response(200)),
            "chunks of a byte dripped": (_drip(b"".join(b"1\r\n%s\r\n" % rows[n:n + 1] for n in range(20))),
                                         response(200, ("Transfer-Encoding: chunked",))),
            "the name never looked up": (None, None),
        }
        for number, (name, (drip, head)) in enumerate(cases.items()):
            # A deadline overrun is worth another try; once is shown enough.
            retries = 1 if number == 0 else 0
            with self.subTest(name):
                reply = drip if head is None else self._after(head, drip)
                with LocalHttp(reply) as server:
                    url = server.url
                    lookup = mock.patch("socket.getaddrinfo", hanging_lookup) if drip is None else None
                    if lookup is not None:
                        url = f"http://archive.invalid:{server.port}/"
                        lookup.start()
                    try:
                        began = time.monotonic()
                        failure = _failure(_fetcher(url, timeout_seconds=0.5, retries=retries))
                        took = time.monotonic() - began
                    finally:
                        if lookup is not None:
                            lookup.stop()
                            released.set()
                # Tries of 0.5 s, each some ten bytes; the server would go on for 5 s a try.
                self.assertLess(took, 2 * (retries + 1))
                self.assertEqual(failure.attempts, retries + 1)
                self.assertEqual(failure.reason, "no whole answer within 0.5 seconds")

    @staticmethod
    def _after(head: bytes, drip: local_http.Reply) -> local_http.Reply:
        def reply(server: LocalHttp, connection: socket.socket, request: bytes) -> None:
            connection.sendall(head)
            drip(server, connection, request)
        return reply

    def test_the_program_keeps_its_timeout(self) -> None:
        rows = COLUMNS + ROW * 3
        with LocalHttp(self._after(response(200, (), len(rows)), _drip(rows))) as server:
            began = time.monotonic()
            result = fixture.run("query", "--schema", fixture.SCHEMA_PATH, "--url", server.url, "--since",
                                 str(fixture.SINCE), "--until", str(fixture.UNTIL), "--window-seconds", "1000000",
                                 "--retries", "0", "--timeout-seconds", "1")
            took = time.monotonic() - began
        self.assertLess(took, 6)
        self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
        self.assertIn(b"no whole answer within 1 seconds (tried 1 times)", result.stderr)


class _Endless:
    """Bytes without end, made as they are sent: ``first`` and then ``unit`` again and again."""

    def __init__(self, first: bytes, unit: bytes, most: int) -> None:
        self.first, self.unit, self.most = first, unit * max(1, 65536 // len(unit)), most

    def __iter__(self) -> Iterator[bytes]:
        yield self.first
        sent = len(self.first)
        while sent < self.most:
            yield self.unit
            sent += len(self.unit)


def _stream(pieces: _Endless, head: bytes, chunks: bool):
    def reply(server: LocalHttp, connection: socket.socket, request: bytes) -> None:
        connection.sendall(head)
        for piece in pieces:
            if server.stopping.is_set():
                return
            connection.sendall(b"%x\r\n%s\r\n" % (len(piece), piece) if chunks else piece)
    return reply


class SizeTest(unittest.TestCase):
    def test_a_result_past_its_rows_bytes_is_refused_and_not_read_on(self) -> None:
        limit = 100
        most = archive_fetch.result_bytes(limit)
        self.assertEqual(most, len(COLUMNS) + limit * archive_fetch.BYTES_PER_ROW)
        one_row = _Endless(COLUMNS + b"1797996480\t", b"x", 50 << 20)
        cases = {
            "a Content-Length past it": (_raw(response(200, (), 10**12) + COLUMNS + ROW), "would take", 0),
            "a chunked row without end": (_stream(one_row, response(200, ("Transfer-Encoding: chunked",)),
                                                  True), "runs past", most),
            "a row without end and no length": (_stream(one_row, response(200), False), "runs past", most),
        }
        for name, (reply, reason, read) in cases.items():
            with self.subTest(name):
                with LocalHttp(reply) as server:
                    failure = _failure(_fetcher(server.url, limit=limit, retries=3))
                self.assertIn(reason, failure.reason)
                self.assertIn(f"{archive_fetch.BYTES_PER_ROW} a row asked for", failure.reason)
                self.assertEqual(failure.attempts, 1)  # not tried again: no try gives a smaller result
                self.assertGreaterEqual(failure.stats.bytes, read)
                self.assertLess(failure.stats.bytes, read + (1 << 17))

    def test_rows_without_end_are_read_to_the_limit_only(self) -> None:
        limit = 100
        rows = _Endless(COLUMNS, ROW, 8 << 20)
        with LocalHttp(_stream(rows, response(200), False)) as server:
            failure = _failure(_fetcher(server.url, limit=limit))
        # A full window is split down to a second, every request read no
        # further than its limit of rows.
        self.assertIn(f"more than {limit} spots in one second", failure.reason)
        self.assertGreater(failure.stats.requests, 10)
        self.assertLess(failure.stats.bytes, failure.stats.requests * ((limit + 1) * len(ROW) + (1 << 17)))

    def test_a_body_far_larger_than_memory_goes_through_a_flat_peak(self) -> None:
        row = b"1797996480\tQ01ABC\tFN30\t23\t14097000\t-12\t" + b"R" * 400 + b"\n"
        body = _Endless(COLUMNS, row, 300 << 20)
        size = sum(len(piece) for piece in body)
        ending = ERROR  # nothing decoded: what is measured is the fetch

        def reply(server: LocalHttp, connection: socket.socket, request: bytes) -> None:
            _stream(body, response(200), False)(server, connection, request)
            connection.sendall(ending)

        with LocalHttp(reply) as server, tempfile.TemporaryFile() as err:
            process = subprocess.Popen(
                [sys.executable, "-m", "tolvek_ground", "query", "--schema", fixture.SCHEMA_PATH, "--url",
                 server.url, "--since", str(fixture.SINCE), "--until", str(fixture.UNTIL), "--window-seconds",
                 "1000000", "--retries", "0", "--limit", "1000000"],
                stdout=subprocess.DEVNULL, stderr=err)
            _, status, usage = os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
            err.seek(0)
            stderr = err.read()
        self.assertEqual(process.returncode, 2, stderr)
        self.assertIn(b"cut short by an error", stderr)
        # Every byte was read, and the peak stayed far below them.
        self.assertIn(f" {size + len(ending)} bytes".encode(), stderr)
        peak = usage.ru_maxrss * 1024
        self.assertLess(peak, size / 4, f"peak {peak >> 20} MiB for {size >> 20} MiB")


class LengthTest(unittest.TestCase):
    def test_a_content_length_that_lies_is_caught(self) -> None:
        rows = COLUMNS + ROW * 4
        cut = len(COLUMNS) + len(ROW) * 2
        cases = {
            "longer than the body": (response(200, (), len(rows) + 10) + rows, "cut short"),
            "shorter, inside a row": (response(200, (), cut + 5) + rows, "cut short"),
            "shorter, inside the header": (response(200, (), 10) + rows, "does not begin with the columns"),
            "not a number": (response(200, ("Content-Length: 12abc",)) + rows, "Content-Length is no length"),
            "below 0": (response(200, ("Content-Length: -1",)) + rows, "Content-Length is no length"),
            "given twice otherwise": (response(200, (f"Content-Length: {len(rows)}",), len(rows) - 1) + rows,
                                      "Content-Length is no length"),
            "chunks cut": (response(200, ("Transfer-Encoding: chunked",)) + chunked([rows])[:-10], "cut short"),
            "a chunk size no number": (response(200, ("Transfer-Encoding: chunked",)) + b"zz\r\n" + rows,
                                       "cut short"),
            "shorter, at a row's end": (response(200, (), cut) + rows, None),
        }
        for name, (data, reason) in cases.items():
            with self.subTest(name):
                with LocalHttp(_raw(data)) as server:
                    fetcher = _fetcher(server.url)
                    out = io.BytesIO()
                    if reason is None:
                        # The server said where the body ends: what follows is not read.
                        stats = fetcher.fetch(fixture.SINCE, fixture.UNTIL, out)
                        self.assertEqual(out.getvalue(), rows[:cut])
                        self.assertEqual(stats.bytes, cut)
                        continue
                    failure = _failure(fetcher)
                self.assertIn(reason, failure.reason)
                self.assertEqual(failure.attempts, 2)  # a broken reply may come whole next time


class NoHttpTest(unittest.TestCase):
    def test_a_reply_that_is_no_http_is_tried_again_and_quoted_short(self) -> None:
        cases = {
            "a status line of no HTTP": b"FOO BAR\r\n\r\n",
            "rows without a status line": COLUMNS + ROW,
            "a first line of 60 000": b"a" * 60_000 + b"\r\n\r\n",
            "a status line of 70 000": b"HTTP/1.1 200 " + b"a" * 70_000 + b"\r\n\r\n",
            "a header line of 70 000": b"HTTP/1.1 200 OK\r\nX: " + b"a" * 70_000 + b"\r\n\r\n",
            "101 headers": b"HTTP/1.1 200 OK\r\n" + b"".join(b"X-%d: a\r\n" % n for n in range(101)) + b"\r\n",
        }
        for name, data in cases.items():
            with self.subTest(name):
                with LocalHttp(_raw(data)) as server:
                    failure = _failure(_fetcher(server.url))
                self.assertTrue(failure.reason.startswith("no answer: "), failure.reason[:400])
                self.assertLess(len(failure.reason), 400)
                self.assertEqual(failure.attempts, 2)


class ChunkingTest(unittest.TestCase):
    def test_a_result_is_judged_the_same_however_its_chunks_are_cut(self) -> None:
        rows = COLUMNS + ROW * 3
        bodies = {
            "whole": (rows, None),
            "the header alone": (COLUMNS, None),
            "an error after rows": (rows + ERROR, "cut short by an error"),
            "an error after the header": (COLUMNS + ERROR, "cut short by an error"),
            "an empty line": (rows + b"\n", "cut short by an error"),
            "a row of its time alone": (rows + b"1797996480\n", "cut short by an error"),
            "cut inside a row": (rows[:-5], "cut short"),
            "cut inside a time": (rows + b"17979", "cut short"),
            "cut inside the header": (COLUMNS[:-3], "does not begin with the columns"),
            "another header": (COLUMNS.replace(b"snr", b"SNR") + ROW, "does not begin with the columns"),
            "nothing": (b"", "does not begin with the columns"),
        }
        for size in (1, 7, 1 << 16):
            for name, (body, reason) in bodies.items():
                with self.subTest(f"{name}, chunks of {size}"):
                    pieces = [body[at:at + size] for at in range(0, len(body), size)]
                    data = response(200, ("Transfer-Encoding: chunked",)) + chunked(pieces)
                    with LocalHttp(_raw(data)) as server:
                        fetcher = _fetcher(server.url, retries=0)
                        out = io.BytesIO()
                        if reason is None:
                            stats = fetcher.fetch(fixture.SINCE, fixture.UNTIL, out)
                            self.assertEqual(out.getvalue(), body)
                            self.assertEqual(stats.rows, body.count(b"\n") - 1)
                            continue
                        self.assertIn(reason, _failure(fetcher).reason)


if __name__ == "__main__":
    unittest.main()
