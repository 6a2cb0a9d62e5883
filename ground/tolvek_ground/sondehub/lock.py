# SPDX-License-Identifier: MIT
"""One upload per database and payload at a time.

Two uploads at once (a cron job overlapping the last one, or beside a
``listen --upload-sondehub``) would each read the same packets as not sent
and both send them. So an upload holds a lock while it reads what is not
sent, sends it and remembers it: a byte of the lock file beside the
database (``station.db.sondehub-lock``), the byte a hash of the payload
names, so that uploads of other payloads go on. The lock is the kernel's
(``lockf``): a process that dies lets go of it. The file is left in place,
as removing a lock file races with those opening it.
"""

from __future__ import annotations

import fcntl
import hashlib
import os
from typing import Callable, Optional

from .client import Stopped

# How often a waiting upload tries the lock.
_POLL_SECONDS = 0.2


def lock_path(database: str) -> str:
    return database + ".sondehub-lock"


class UploadLock:
    """Held from ``acquire`` to ``release``; a context manager once acquired."""

    def __init__(self, database: str, payload: str) -> None:
        self.path = lock_path(database)
        # Locking a byte past the end of a file does not make it longer.
        self._offset = int.from_bytes(hashlib.sha256(payload.encode("utf-8")).digest()[:5], "big")
        self._fd: Optional[int] = None

    def acquire(self, wait: Callable[[float], bool], waiting: Optional[Callable[[], None]] = None) -> UploadLock:
        """Takes the lock, waiting through ``wait(seconds)`` (False: stop,
        ``Stopped``) while another upload holds it; ``waiting`` hears once
        that it waits. ``OSError`` where the lock file cannot be opened."""
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        told = False
        try:
            while True:
                try:
                    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, self._offset)
                    break
                except (BlockingIOError, PermissionError):
                    if not told and waiting is not None:
                        waiting()
                        told = True
                    if not wait(_POLL_SECONDS):
                        raise Stopped() from None
        except BaseException:
            os.close(fd)
            raise
        self._fd = fd
        return self

    def release(self) -> None:
        if self._fd is not None:
            os.close(self._fd)          # closing lets go of the lock
            self._fd = None

    def __enter__(self) -> UploadLock:
        return self

    def __exit__(self, *exc: object) -> None:
        self.release()
