# SPDX-License-Identifier: MIT
"""Every command's output file (``header -o``, ``export -o``) is written the
same way: a regular file replaced whole, a symlink written through, a FIFO
and a device written into and left what they are."""

from __future__ import annotations

import os
import stat
import tempfile
import threading
import unittest

from station_fixture import SCHEMA_PATH, ingest, record_lines, run, write


def device(path: str, minor: int) -> bool:
    """A character device of the kernel's memory devices (3: null, 7: full)
    of the test's own, where the machine lets it make one."""
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, minor))
        return True
    except (PermissionError, OSError):
        return False


class OutputFilesTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        self.database = os.path.join(self.folder, "station.db")
        spots = write(os.path.join(self.folder, "spots.csv"), [line for n in range(3) for line in record_lines(n)])
        made = ingest(self.database, spots)
        self.assertEqual(made.returncode, 0, made.stderr)
        os.unlink(spots)
        self.commands = {
            "header": lambda path: ("header", SCHEMA_PATH, "-o", path),
            "export": lambda path: ("export", "--db", self.database, "--format", "jsonl", "-o", path),
        }
        # What each writes to standard output, as the file must hold.
        self.expected = {name: run(*command("-")[:-2]).stdout for name, command in self.commands.items()}
        self.assertTrue(all(self.expected.values()))

    def tearDown(self) -> None:
        self._folder.cleanup()

    def read(self, path: str) -> bytes:
        with open(path, "rb") as file:
            return file.read()

    def test_regular_files_and_symlinks_are_replaced_whole(self) -> None:
        for name, command in self.commands.items():
            with self.subTest(name):
                folder = os.path.join(self.folder, name)
                os.makedirs(os.path.join(folder, "real"))
                old = os.path.join(folder, "old.txt")
                with open(old, "w") as file:
                    file.write("an older and much longer text than any output\n" * 1000)
                os.chmod(old, 0o640)
                target = os.path.join(folder, "real", "out.txt")
                link = os.path.join(folder, "link.txt")
                os.symlink(os.path.join("real", "out.txt"), link)     # dangling until written
                for path in (old, link, link):
                    done = run(*command(path))
                    self.assertEqual((done.returncode, done.stdout), (0, b""), done.stderr)
                self.assertEqual(self.read(old), self.expected[name])
                self.assertEqual(stat.S_IMODE(os.stat(old).st_mode), 0o640)
                self.assertTrue(os.path.islink(link))
                self.assertEqual(self.read(target), self.expected[name])
                # Nothing left beside them.
                self.assertEqual(sorted(os.listdir(folder)), ["link.txt", "old.txt", "real"])
                self.assertEqual(os.listdir(os.path.join(folder, "real")), ["out.txt"])

    def test_fifos_and_devices_are_written_into_and_stay_what_they_are(self) -> None:
        null, full = os.path.join(self.folder, "null"), os.path.join(self.folder, "full")
        devices = device(null, 3) and device(full, 7)
        fifo = os.path.join(self.folder, "fifo")
        os.mkfifo(fifo)
        for name, command in self.commands.items():
            with self.subTest(name):
                read: list[bytes] = []
                reader = threading.Thread(target=lambda: read.append(self.read(fifo)), daemon=True)
                reader.start()
                done = run(*command(fifo))
                reader.join(timeout=30)
                if reader.is_alive():
                    # Nothing opened the FIFO: the reader is let go.
                    os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                self.assertEqual((done.returncode, done.stdout), (0, b""), done.stderr)
                self.assertEqual(read, [self.expected[name]])
                self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
                if not devices:
                    continue
                cases = [(null, 0, b""), (full, 2, b"No space left on device")]
                for path, status, words in cases:
                    done = run(*command(path))
                    self.assertEqual((done.returncode, done.stdout), (status, b""), done.stderr)
                    self.assertIn(words, done.stderr)
                    self.assertNotIn(b"Traceback", done.stderr)
                    self.assertTrue(stat.S_ISCHR(os.stat(path).st_mode))
                    self.assertEqual(os.stat(path).st_rdev, os.makedev(1, 3 if path == null else 7))
        left = [name for name in os.listdir(self.folder) if not name.startswith("station.db")]
        self.assertEqual(sorted(left), sorted(["fifo"] + (["null", "full"] if devices else [])))


if __name__ == "__main__":
    unittest.main()
