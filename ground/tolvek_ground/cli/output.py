# SPDX-License-Identifier: MIT
"""What the commands write to standard output: records as JSON Lines or CSV.

Standard output is written only once a command's input has passed every
check. A reader that has gone (a closed pipe) ends the program quietly with
``READER_GONE``; any other failed write is trouble.
"""

from __future__ import annotations

import os
import sys
from typing import Any, Callable, TextIO

from .errors import READER_GONE, TROUBLE, BadInput

__all__ = ["csv_columns", "quiet_stdout", "record_line", "record_object", "standard_output", "to_stdout",
           "write_records"]

# The record formats live with the exports; the commands print them from
# here, importing them (and the exports) only when a command prints records.
_RECORD_FORMATS = ("csv_columns", "record_line", "record_object", "write_records")


def __getattr__(name: str) -> Any:
    if name in _RECORD_FORMATS:
        from ..export import records

        return getattr(records, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def standard_output() -> TextIO:
    """Standard output, or ``BadInput`` when there is none (closed before
    the program started), found before any work."""
    if sys.stdout is None:
        raise BadInput("standard output is closed")
    return sys.stdout


def to_stdout(write: Callable[[TextIO], None], program: str) -> int:
    """Runs ``write`` on standard output and flushes it: the command's status."""
    out = standard_output()
    try:
        write(out)
        out.flush()
        return 0
    except BrokenPipeError:
        quiet_stdout()
        return READER_GONE
    except OSError as error:
        quiet_stdout()
        print(f"{program}: cannot write standard output: {error.strerror or error}", file=sys.stderr)
        return TROUBLE


def quiet_stdout() -> None:
    """Points standard output at /dev/null, so that the interpreter's last
    flush of what could not be written stays quiet."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, AttributeError, ValueError):
        pass
