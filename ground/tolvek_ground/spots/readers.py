# SPDX-License-Identifier: MIT
"""The reader module of each kind of source."""
from __future__ import annotations

from . import wsprnet

# Bytes of the (decompressed) start of a source that detection looks at.
HEAD_BYTES = 1 << 16

READERS = {
    "wsprnet": wsprnet,
}

# Kinds recognised by a header in their first line, then kinds recognised by
# the shape of their lines, in the order ties between them go.
HEADED: tuple[str, ...] = ()
LINED: tuple[str, ...] = ("wsprnet",)
