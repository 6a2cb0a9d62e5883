# SPDX-License-Identifier: MIT
"""A source that can be read only once (a pipe, /dev/stdin, a FIFO) is read
once, and gives what the same spots in a regular file give."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import threading
import unittest

import station_fixture as fixture


class ReadOnceTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        # Records first, then well over the 64 KiB the readers look at to
        # recognise a source: what is read twice or lost shows.
        lines = fixture.record_lines(0) + fixture.ordinary_lines(2000) + fixture.record_lines(1)
        self.spots = fixture.write(os.path.join(self.folder, "spots.csv"), lines)
        with open(self.spots, "rb") as source:
            self.content = source.read()
        self.assertGreater(len(self.content), 1 << 17)
        expected = fixture.run("decode", "--schema", fixture.SCHEMA_PATH, self.spots)
        self.assertEqual(expected.returncode, 0, expected.stderr)
        self.expected = expected.stdout
        self.assertEqual(self.expected.count(b'"complete"'), 2)

    def tearDown(self) -> None:
        self._folder.cleanup()

    def _through_pipe(self, *args: str, path: str = "") -> subprocess.CompletedProcess:
        """The program with the spots arriving through a pipe it names by
        ``path``, or /dev/fd/N of the pipe (as a shell's <(...) gives it)."""
        read_end, write_end = os.pipe()
        writer = threading.Thread(target=self._write, args=(write_end,))
        writer.start()
        try:
            name = path or f"/dev/fd/{read_end}"
            return subprocess.run([sys.executable, "-m", "tolvek_ground", *args, name], pass_fds=(read_end,),
                                  stdin=read_end if path == "/dev/stdin" else subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
        finally:
            os.close(read_end)
            writer.join(timeout=60)

    def _write(self, fd: int) -> None:
        with os.fdopen(fd, "wb") as out:
            try:
                out.write(self.content)
            except BrokenPipeError:
                pass

    def test_decode_of_a_pipe_named_by_path(self) -> None:
        for path in ("", "/dev/stdin"):
            with self.subTest(path or "/dev/fd/N"):
                result = self._through_pipe("decode", "--schema", fixture.SCHEMA_PATH, path=path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, self.expected)

    def test_ingest_of_a_pipe_stores_its_records(self) -> None:
        database = os.path.join(self.folder, "station.db")
        result = self._through_pipe("ingest", "--schema", fixture.SCHEMA_PATH, "--db", database)
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = fixture.run("records", "--db", database)
        self.assertEqual(shown.stdout, self.expected)

    def test_a_fifo_is_read_once_and_ends(self) -> None:
        fifo = os.path.join(self.folder, "spots.fifo")
        os.mkfifo(fifo)
        writer = threading.Thread(target=self._write_fifo, args=(fifo,))
        writer.start()
        try:
            result = fixture.run("decode", "--schema", fixture.SCHEMA_PATH, fifo, timeout=60)
        finally:
            writer.join(timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, self.expected)

    def _write_fifo(self, fifo: str) -> None:
        with open(fifo, "wb") as out:
            try:
                out.write(self.content)
            except BrokenPipeError:
                pass


class DigestTest(unittest.TestCase):
    def test_a_source_is_known_by_the_sha256_of_its_content(self) -> None:
        import hashlib
        import mmap
        from unittest import mock

        from tolvek_ground.station import sources

        page = mmap.PAGESIZE
        with tempfile.TemporaryDirectory() as folder, mock.patch.object(sources, "_DIGEST_PIECE", page):
            for content in (b"", b"x", bytes(range(256)) * (page // 100)):  # empty, short, pieces and a rest
                path = os.path.join(folder, "source")
                with open(path, "wb") as out:
                    out.write(content)
                # Hashed by the interpreter's own SHA-256 below the bound, by OpenSSL's above.
                for own_below in (0, 1 << 30):
                    with self.subTest(size=len(content), own_below=own_below), \
                            mock.patch.object(sources, "_OWN_SHA256_BYTES", own_below):
                        self.assertEqual(sources.digest(path), (hashlib.sha256(content).hexdigest(), len(content)))


if __name__ == "__main__":
    unittest.main()
