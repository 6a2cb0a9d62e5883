# SPDX-License-Identifier: MIT
"""The digests of a run's sources, taken one after the other on a thread of
their own, ahead of the reading.

A thread and a condition, not ``concurrent.futures``: that package and the
``logging`` it loads take about 4 ms of a command's start.
"""

from __future__ import annotations

import threading
from typing import Callable, Optional, Sequence

#: A file's SHA-256 (hex) and its size.
Content = tuple[str, int]


class DigestCancelled(Exception):
    """The digests were closed before this one was taken."""


class Digest:
    """One source's digest: ``done`` once taken (or failed); ``result``
    waits for it, and raises what taking it raised."""

    def __init__(self, changed: threading.Condition) -> None:
        self._changed = changed
        self._done = False
        self._value: Optional[Content] = None
        self._error: Optional[BaseException] = None

    def done(self) -> bool:
        return self._done

    def result(self) -> Content:
        with self._changed:
            while not self._done:
                self._changed.wait()
        if self._error is not None:
            raise self._error
        assert self._value is not None
        return self._value

    def _end(self, value: Optional[Content], error: Optional[BaseException]) -> None:
        self._value, self._error, self._done = value, error, True


class Digests:
    """``take`` of each path, in order, on one thread; ``each`` holds their
    ``Digest``\\ s. ``close`` takes no more: it waits for the one being
    taken, and those not begun are cancelled."""

    def __init__(self, paths: Sequence[str], take: Callable[[str], Content]) -> None:
        self._changed = threading.Condition()
        self.each: list[Digest] = [Digest(self._changed) for _ in paths]
        self._cancelled = False
        self._ended = not paths
        if paths:
            threading.Thread(target=self._take, args=(list(paths), take), name="digest", daemon=True).start()

    def _take(self, paths: list[str], take: Callable[[str], Content]) -> None:
        changed = self._changed
        try:
            for path, each in zip(paths, self.each):
                with changed:
                    if self._cancelled:
                        break
                try:
                    value, error = take(path), None
                except BaseException as raised:  # noqa: BLE001 - raised again by result()
                    value, error = None, raised
                with changed:
                    each._end(value, error)
                    changed.notify_all()
        finally:
            with changed:
                for each in self.each:
                    if not each.done():
                        each._end(None, DigestCancelled())
                self._ended = True
                changed.notify_all()

    def close(self) -> None:
        """Cancels the digests not begun; waits for the thread to end by its
        flag, as ``Prefetch.close`` does."""
        with self._changed:
            self._cancelled = True
            while not self._ended:
                self._changed.wait()
