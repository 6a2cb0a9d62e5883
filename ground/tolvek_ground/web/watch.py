# SPDX-License-Identifier: MIT
"""Watching the database for records that other processes store.

One read-only connection is kept open and asked for SQLite's data_version a
few times a second; the number changes whenever another connection (an
ingest, a listener, a query) commits. That costs a read of the WAL index,
nothing like a query, however many pages are open.
"""

from __future__ import annotations

import asyncio
import sqlite3
from typing import Optional

from ..station import Store

#: How often the database is asked, in seconds.
POLL_SECONDS = 0.25


class Watcher:
    """Counts the commits seen; ``changed`` is set at the next one."""

    def __init__(self, path: str, poll_seconds: float = POLL_SECONDS) -> None:
        self._store = Store(path, read_only=True)
        self._poll_seconds = poll_seconds
        self._seen = self._store.data_version()
        self.version = 0
        self.changed = asyncio.Event()
        self._task: Optional[asyncio.Task] = None

    def start(self) -> None:
        self._task = asyncio.get_running_loop().create_task(self._run())

    async def _run(self) -> None:
        while True:
            await asyncio.sleep(self._poll_seconds)
            try:
                seen = self._store.data_version()
            except sqlite3.Error:
                # A database busy past the wait, or on its way: asked again at the next poll.
                continue
            if seen != self._seen:
                self._seen = seen
                self.version += 1
                changed, self.changed = self.changed, asyncio.Event()
                changed.set()

    async def stop(self) -> None:
        if self._task is not None:
            self._task.cancel()
            try:
                await self._task
            except asyncio.CancelledError:
                pass
        self._store.close()
