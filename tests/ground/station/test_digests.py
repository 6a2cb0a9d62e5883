# SPDX-License-Identifier: MIT
"""The digests of a run's sources, taken on their own thread: each result or
failure reaches the one who asks for it, and closing takes no more."""

from __future__ import annotations

import threading
import unittest

from tolvek_ground.station.digests import DigestCancelled, Digests


class DigestsTest(unittest.TestCase):
    def test_each_digest_or_its_failure_in_the_order_given(self) -> None:
        vanished = FileNotFoundError(2, "No such file or directory", "b")

        def take(path: str) -> tuple[str, int]:
            if path == "b":
                raise vanished
            return path * 2, len(path)

        digests = Digests(["a", "b", "cc"], take)
        try:
            self.assertEqual(digests.each[0].result(), ("aa", 1))
            with self.assertRaises(FileNotFoundError) as raised:
                digests.each[1].result()
            self.assertIs(raised.exception, vanished)
            self.assertEqual(digests.each[2].result(), ("cccc", 2))   # a failure stops none after it
            self.assertTrue(all(each.done() for each in digests.each))
        finally:
            digests.close()

    def test_close_waits_for_the_digest_being_taken_and_cancels_the_rest(self) -> None:
        started, release = threading.Event(), threading.Event()
        taken: list[str] = []

        def take(path: str) -> tuple[str, int]:
            started.set()
            release.wait(10)
            taken.append(path)
            return path, 0

        digests = Digests(["first", "second"], take)
        self.assertTrue(started.wait(10))
        self.assertFalse(digests.each[0].done())
        closing = threading.Thread(target=digests.close)
        closing.start()
        closing.join(0.2)
        self.assertTrue(closing.is_alive())                 # the digest being taken is waited for
        release.set()
        closing.join(10)
        self.assertFalse(closing.is_alive())
        self.assertEqual(taken, ["first"])
        self.assertEqual(digests.each[0].result(), ("first", 0))
        with self.assertRaises(DigestCancelled):
            digests.each[1].result()


if __name__ == "__main__":
    unittest.main()
