# SPDX-License-Identifier: MIT
"""A request's reading of the database, bounded and cancelled.

Each kind of work (the exports, the page's data) has threads of its own, a
few at once, and a short queue; a request past the queue is refused at once
(``Busy``: the app answers 503 with Retry-After), so one slow crowd cannot
hold every thread, and a new request of another kind never waits behind it.
Work whose client has gone, or that the server stops, is cancelled: taken
from the queue if it waits, and if it runs, its queries interrupted
(``Cancel`` is asked by SQLite's progress handler) and its writing stopped.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import threading
from typing import Any, Callable, Optional

from aiohttp import web

# How often a waiting request looks whether its client is still there.
_LOOK_SECONDS = 0.1


class Busy(Exception):
    """The queue of this kind of work is full."""


class Gone(Exception):
    """The client went, or the server stops: the work was given up."""


class Cancel:
    """Whether a request's work is to stop: its own flag or the server's."""

    def __init__(self, stopping: threading.Event) -> None:
        self._own = threading.Event()
        self._stopping = stopping

    def set(self) -> None:
        self._own.set()

    def __call__(self) -> bool:
        return self._own.is_set() or self._stopping.is_set()


def client_gone(request: web.Request) -> bool:
    transport = request.transport
    return transport is None or transport.is_closing()


class Bounded:
    """``at_once`` runs of ``work(cancel)`` in threads, ``waiting`` more queued."""

    def __init__(self, name: str, at_once: int, waiting: int, stopping: threading.Event) -> None:
        self.name = name
        self.at_once = at_once
        self.waiting = waiting
        self._stopping = stopping
        self._executor = concurrent.futures.ThreadPoolExecutor(at_once, thread_name_prefix=f"serve {name}")
        self._slots: Optional[asyncio.Semaphore] = None
        self._admitted = 0
        self.refused = 0
        self.abandoned = 0

    async def run(self, request: web.Request, work: Callable[[Cancel], Any]) -> Any:
        if self._admitted >= self.at_once + self.waiting:
            self.refused += 1
            raise Busy(self.name)
        if self._slots is None:
            self._slots = asyncio.Semaphore(self.at_once)
        self._admitted += 1
        try:
            await self._until_gone(request, asyncio.ensure_future(self._slots.acquire()), None)
            try:
                if client_gone(request) or self._stopping.is_set():
                    self.abandoned += 1
                    raise Gone()
                cancel = Cancel(self._stopping)
                future = asyncio.get_running_loop().run_in_executor(self._executor, work, cancel)
                return await self._until_gone(request, future, cancel)
            finally:
                self._slots.release()
        finally:
            self._admitted -= 1

    async def _until_gone(self, request: web.Request, future: asyncio.Future, cancel: Optional[Cancel]) -> Any:
        while True:
            done, _ = await asyncio.wait({future}, timeout=_LOOK_SECONDS)
            if done:
                if cancel is not None and cancel():
                    future.exception()      # interrupted on its way: given up
                    self.abandoned += 1
                    raise Gone()
                return future.result()
            if client_gone(request) or self._stopping.is_set():
                self.abandoned += 1
                if cancel is None:
                    future.cancel()
                    if not future.cancelled() and future.done():
                        self._slots.release()   # acquired as it was given up
                    raise Gone()
                # The thread stops at its next step; its slot is free only then.
                cancel.set()
                await asyncio.wait({future})
                future.exception()
                raise Gone()

    def close(self) -> None:
        self._executor.shutdown(wait=True, cancel_futures=True)
