# SPDX-License-Identifier: MIT
"""Items of an iterator taken on a thread of their own, a bounded way ahead.

The thread takes items while the consumer works on those before them,
holding at most about ``limit`` (by each item's weight) that the consumer
has not taken; then it waits. ``close`` cancels: the thread stops at its
next item and closes the iterator there, and what it held is dropped. An
error on the thread reaches the consumer where the item it broke off before
would have. Only the thread touches the iterator.
"""

from __future__ import annotations

import collections
import threading
from typing import Callable, Generic, Iterator, Optional, TypeVar

T = TypeVar("T")


class Prefetch(Generic[T]):
    def __init__(self, items: Iterator[T], weight: Callable[[T], int], limit: int, name: str) -> None:
        self._items = items
        self._weight = weight
        self._limit = limit
        self._held: collections.deque[tuple[T, int]] = collections.deque()
        self._held_weight = 0
        self._changed = threading.Condition()
        self._cancelled = False
        self._ended = False
        self._error: Optional[BaseException] = None
        self._thread = threading.Thread(target=self._take, name=name, daemon=True)
        self._thread.start()

    def _take(self) -> None:
        changed = self._changed
        try:
            for item in self._items:
                weight = self._weight(item)
                with changed:
                    while self._held_weight >= self._limit and not self._cancelled:
                        changed.wait()
                    if self._cancelled:
                        break
                    self._held.append((item, weight))
                    self._held_weight += weight
                    changed.notify_all()
        except BaseException as error:  # noqa: BLE001 - raised again in the consumer
            self._error = error
        finally:
            try:
                close = getattr(self._items, "close", None)
                if close is not None:
                    close()
            except BaseException as error:  # noqa: BLE001
                self._error = self._error or error
            with changed:
                self._ended = True
                changed.notify_all()

    def __iter__(self) -> Prefetch[T]:
        return self

    def __next__(self) -> T:
        changed = self._changed
        with changed:
            while not self._held and not self._ended:
                changed.wait()
            if self._held:
                item, weight = self._held.popleft()
                self._held_weight -= weight
                changed.notify_all()
                return item
            if self._error is not None and not self._cancelled:
                error, self._error = self._error, None
                raise error
            raise StopIteration

    def close(self) -> None:
        """Cancels the taking of items and waits for the thread to end (its
        own flag, not a join: a join that Ctrl-C interrupted may take the
        thread as ended when it is not)."""
        changed = self._changed
        with changed:
            self._cancelled = True
            self._held.clear()
            self._held_weight = 0
            changed.notify_all()
            while not self._ended:
                changed.wait()

    def __enter__(self) -> Prefetch[T]:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
