# SPDX-License-Identifier: MIT
"""Watching the database for records that other processes store.

One read-only connection is kept open and asked for SQLite's data_version a
few times a second; the number changes whenever another connection (an
ingest, a listener, a query) commits. That costs a read of the WAL index,
nothing like a query, however many pages are open. The file's identity is
asked as often (a stat), so a database deleted and made again is followed.
"""

from __future__ import annotations

import asyncio
import sqlite3
from typing import Optional

from ..station import Store, StoreError

#: How often the database is asked, in seconds.
POLL_SECONDS = 0.25


class Watcher:
    """Counts the commits seen; ``changed`` is set at the next one. A
    database deleted, or replaced by another file, is a change too, and so
    is one made again where it was: the connection follows the path."""

    def __init__(self, path: str, poll_seconds: float = POLL_SECONDS) -> None:
        self._path = path
        self._store: Optional[Store] = Store(path, read_only=True)
        self._poll_seconds = poll_seconds
        self._seen = self._store.data_version()
        self.version = 0
        self.changed = asyncio.Event()
        self._task: Optional[asyncio.Task] = None

    def start(self) -> None:
        self._task = asyncio.get_running_loop().create_task(self._run())

    def _changed(self) -> None:
        self.version += 1
        changed, self.changed = self.changed, asyncio.Event()
        changed.set()

    def _reopen(self) -> bool:
        """Opens the file now at the path; whether the watcher had a store or has one now."""
        had = self._store is not None
        if self._store is not None:
            self._store.close()
            self._store = None
        try:
            self._store = Store(self._path, read_only=True)
            self._seen = self._store.data_version()
        except (StoreError, sqlite3.Error):
            if self._store is not None:
                self._store.close()
            self._store = None
        return had or self._store is not None

    async def _run(self) -> None:
        while True:
            await asyncio.sleep(self._poll_seconds)
            if self._store is None or not self._store.unchanged():
                if self._reopen():
                    self._changed()
                continue
            try:
                seen = self._store.data_version()
            except sqlite3.Error:
                # A database busy past the wait, or on its way: asked again at the next poll.
                continue
            if seen != self._seen:
                self._seen = seen
                self._changed()

    async def stop(self) -> None:
        if self._task is not None:
            self._task.cancel()
            try:
                await self._task
            except asyncio.CancelledError:
                pass
        if self._store is not None:
            self._store.close()
