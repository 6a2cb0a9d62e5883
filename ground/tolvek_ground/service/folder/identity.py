# SPDX-License-Identifier: MIT
"""Which followed file is which: known by its folder and its first line,
not its name or inode, so that a file renamed by a rotation is the file
it was, a file copied aside before its original is truncated is the same
file too, and a file begun afresh under the old name is another.

The identity goes where a spot file's content hash goes in the store, with
a size no file has (``FOLLOWED_SIZE``), so it can never be taken for a
file ingested whole.
"""

from __future__ import annotations

import hashlib
import os
from typing import Optional

#: The size under which a followed file is kept among the sources.
FOLLOWED_SIZE = -1
#: A first line longer than this is known by this many of its bytes.
FINGERPRINT_BYTES = 4096

#: The files each kind of folder source follows, by name (any case), as
#: their programs write them; a rotated copy adds a suffix (``.1``, ``-20270102``).
KIND_NAMES = {"all-wspr": "all_wspr.txt", "all-txt": "all.txt", "wsprd-spots": "wspr_spots.txt"}
# A rotated file compressed is left alone: it was read before it was.
_COMPRESSED = (".gz", ".bz2", ".xz", ".zst", ".lz4", ".zip", ".z")


def kind_of_name(name: str, only: Optional[str] = None) -> Optional[str]:
    """The kind of the file called ``name`` (``only``: that kind or none)."""
    lowered = name.lower()
    if lowered.endswith(_COMPRESSED):
        return None
    for kind, base in KIND_NAMES.items():
        if only is not None and kind != only:
            continue
        if lowered == base or (lowered.startswith(base) and lowered[len(base)] in ".-_"):
            return kind
    return None


def fingerprint(fd: int, folder: str) -> Optional[str]:
    """The identity of the open file ``fd`` in ``folder``; None while it has
    no whole first line yet (empty, or its first line still being written)."""
    head = os.pread(fd, FINGERPRINT_BYTES, 0)
    end = head.find(b"\n")
    if end < 0 and len(head) < FINGERPRINT_BYTES:
        return None
    first = head if end < 0 else head[:end + 1]
    digest = hashlib.sha256(b"followed file\0")
    digest.update(os.path.realpath(folder).encode("utf-8", "surrogateescape") + b"\0")
    digest.update(first)
    return digest.hexdigest()
