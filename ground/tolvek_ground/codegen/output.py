# SPDX-License-Identifier: MIT
"""Writing a generated file where its reader finds it whole."""

from __future__ import annotations

import os
import stat
import tempfile


def write_text(path: str, text: str) -> None:
    """Writes ``text`` (ASCII) to ``path``. A regular file, or a new one, is
    written beside itself and renamed into place, so a build never sees half
    a header; a symlink is written through to its target; anything else (a
    device, a pipe) is written directly. A failed write raises ``OSError``."""
    real = os.path.realpath(path)
    try:
        mode = os.stat(real).st_mode
    except FileNotFoundError:
        mode = None
    if mode is not None and not stat.S_ISREG(mode):
        with open(real, "w", encoding="ascii") as file:
            file.write(text)
        return
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(real), prefix=f".{os.path.basename(real)}.",
                                         suffix=".tmp")
    try:
        with os.fdopen(handle, "w", encoding="ascii") as file:
            file.write(text)
        # mkstemp makes the file private; the header gets the mode a new
        # file would have, or keeps the one it had.
        os.chmod(temporary, stat.S_IMODE(mode) if mode is not None else 0o666 & ~_umask())
        os.replace(temporary, real)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask
