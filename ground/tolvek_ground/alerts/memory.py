# SPDX-License-Identifier: MIT
"""Which events each channel has had: remembered once a delivery has
succeeded, so that a restart never makes it again.

The memory is its own small SQLite file, not a table of the station's
database: the station's tables are its store's alone, and alerts may be
kept apart from them (or dropped, to be sent again) without touching it.
"""

from __future__ import annotations

import os
import sqlite3
import threading
import time
from typing import Optional, Protocol

_VERSION = 1
_TABLES = {"deliveries", "kept"}


class Memory(Protocol):
    def seen(self, event_id: str, channel: str) -> bool:
        """Whether the event was delivered through the channel."""

    def remember(self, event_id: str, channel: str) -> None:
        """Keeps that it was, for good."""


class AlertMemoryError(Exception):
    """A memory file that cannot be used: not one, or unreadable."""

    def __init__(self, path: str, reason: str) -> None:
        super().__init__(f"{path}: {reason}")
        self.path = path
        self.reason = reason


class SqliteMemory:
    """The memory in an SQLite file, made if missing. Safe to share among
    threads; each ``remember`` is committed before it returns."""

    def __init__(self, path: str) -> None:
        self.path = path
        self._lock = threading.Lock()
        try:
            self._db = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
            self._prepare()
        except sqlite3.DatabaseError as error:
            raise AlertMemoryError(path, f"not an alert memory: {error}") from None

    def _prepare(self) -> None:
        version = self._db.execute("PRAGMA user_version").fetchone()[0]
        tables = {name for (name,) in self._db.execute("SELECT name FROM sqlite_schema WHERE type = 'table'")}
        if version not in (0, _VERSION) or (tables and tables != _TABLES):
            self._db.close()
            raise AlertMemoryError(self.path, "not an alert memory (another program's file?)")
        self._db.execute("PRAGMA synchronous = FULL")
        self._db.execute("BEGIN IMMEDIATE")
        self._db.execute("CREATE TABLE IF NOT EXISTS deliveries (event TEXT NOT NULL, channel TEXT NOT NULL, "
                         "delivered REAL NOT NULL, PRIMARY KEY (event, channel)) WITHOUT ROWID")
        self._db.execute("CREATE TABLE IF NOT EXISTS kept (since REAL NOT NULL)")
        self._db.execute(f"PRAGMA user_version = {_VERSION}")
        self._db.execute("COMMIT")

    def seen(self, event_id: str, channel: str) -> bool:
        with self._lock:
            return self._db.execute("SELECT 1 FROM deliveries WHERE event = ? AND channel = ?",
                                    (event_id, channel)).fetchone() is not None

    def remember(self, event_id: str, channel: str) -> None:
        with self._lock:
            self._db.execute("INSERT OR IGNORE INTO deliveries VALUES (?, ?, ?)", (event_id, channel, time.time()))

    def kept_since(self, now: float) -> float:
        """When alerts were first kept: ``now`` the first time this is
        asked. Events before it are history, not news, and go unsent."""
        with self._lock:
            row = self._db.execute("SELECT since FROM kept").fetchone()
            if row is not None:
                return float(row[0])
            self._db.execute("INSERT INTO kept VALUES (?)", (now,))
            return now

    def close(self) -> None:
        with self._lock:
            self._db.close()

    def __enter__(self) -> "SqliteMemory":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def memory_path(database: str, given: Optional[str] = None) -> str:
    """Where the memory of a station database's alerts is kept: ``given``,
    or beside the database (station.sqlite: station.alerts.sqlite)."""
    if given is not None:
        return given
    stem, suffix = os.path.splitext(database)
    return f"{stem}.alerts{suffix or '.sqlite'}"
