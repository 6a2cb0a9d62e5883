# SPDX-License-Identifier: MIT
"""Writing a command's output file (``header -o``, ``export -o``) where its
reader finds it whole, without replacing what the name stands for.

A regular file, or a new one, is written beside itself and renamed into
place, so no reader sees half of it and a failed write leaves the old one;
a symlink is followed and its target written the same way (the link stays a
link); anything else (a device such as /dev/stdout or /dev/full, a FIFO) is
opened and written directly, since a rename would put a regular file in the
place of the system's device or of the pipe a reader waits on. Needs nothing
beyond the standard library: the header generator uses it too.
"""

from __future__ import annotations

import os
import stat
import tempfile
from typing import Callable, TextIO


def write_output(path: str, write: Callable[[TextIO], None], *, encoding: str = "utf-8") -> None:
    """Calls ``write`` with the file ``path`` open as text, as above. A
    failed write raises ``OSError`` (``filename`` is ``path``)."""
    real = os.path.realpath(path)
    try:
        mode = os.stat(real).st_mode
    except FileNotFoundError:
        mode = None
    except OSError as error:
        raise _named(error, path) from None
    try:
        if mode is not None and not stat.S_ISREG(mode):
            with open(real, "w", encoding=encoding, newline="\n") as file:
                write(file)
            return
        _replace(real, mode, write, encoding)
    except OSError as error:
        raise _named(error, path) from None


def _replace(real: str, mode: "int | None", write: Callable[[TextIO], None], encoding: str) -> None:
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(real), prefix=f".{os.path.basename(real)}.",
                                         suffix=".tmp")
    try:
        with os.fdopen(handle, "w", encoding=encoding, newline="\n") as file:
            write(file)
        # mkstemp makes the file private; the output gets the mode a new
        # file would have, or keeps the one it had.
        os.chmod(temporary, stat.S_IMODE(mode) if mode is not None else 0o666 & ~_umask())
        os.replace(temporary, real)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _named(error: OSError, path: str) -> OSError:
    """The error with the name the user gave (not a temporary file's)."""
    return OSError(error.errno, error.strerror or str(error), path)


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask
