# SPDX-License-Identifier: MIT
"""The service's log: one line per event on standard error.

Under systemd (standard error is the journal's stream, as
``JOURNAL_STREAM`` says) each line begins with its syslog priority, as
``<4>``, which the journal keeps as the line's level, and no time: the
journal stamps each line itself. Elsewhere a line begins with its UTC
time and its level. Outside text is escaped, so an event is always one
line; a log that cannot be written stops nothing.
"""

from __future__ import annotations

import os
import sys
import threading
import time
from typing import Callable, Optional, TextIO

from ..cli.text import shown

ERROR, WARNING, INFO = 3, 4, 6
_NAMES = {ERROR: "error", WARNING: "warning", INFO: "info"}


def writing_to_journal(stream: TextIO, environment: Optional[dict] = None) -> bool:
    """Whether ``stream`` is the journal's: its device and inode are those
    ``JOURNAL_STREAM`` names."""
    value = (os.environ if environment is None else environment).get("JOURNAL_STREAM", "")
    device, sep, inode = value.partition(":")
    try:
        status = os.fstat(stream.fileno())
        return bool(sep) and status.st_dev == int(device) and status.st_ino == int(inode)
    except (OSError, ValueError, AttributeError):
        return False


class Log:
    def __init__(self, stream: Optional[TextIO] = None, *, journal: Optional[bool] = None,
                 clock: Callable[[], float] = time.time) -> None:
        self._stream = stream
        self._journal = journal
        self._clock = clock
        self._lock = threading.Lock()

    def write(self, level: int, text: str) -> None:
        stream = self._stream if self._stream is not None else sys.stderr
        if stream is None:
            return
        if self._journal is None:
            self._journal = writing_to_journal(stream)
        if self._journal:
            line = f"<{level}>{shown(text)}\n"
        else:
            stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(self._clock()))
            line = f"{stamp} {_NAMES.get(level, 'info')}: {shown(text)}\n"
        with self._lock:
            try:
                stream.write(line)
                stream.flush()
            except (OSError, ValueError):
                pass

    def info(self, text: str) -> None:
        self.write(INFO, text)

    def warning(self, text: str) -> None:
        self.write(WARNING, text)

    def error(self, text: str) -> None:
        self.write(ERROR, text)
