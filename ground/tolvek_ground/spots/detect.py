# SPDX-License-Identifier: MIT
"""Which kind of spot source some bytes are, from their first lines."""
from __future__ import annotations

from typing import Optional

from . import readers

# How many non-empty lines the guess looks at.
SAMPLE_LINES = 20


def detect(head: bytes, complete: bool = True) -> Optional[str]:
    """The kind the first bytes of a (decompressed) source show, or None.

    complete: head is the whole source, so its last line is whole too.
    """
    text = head.decode("utf-8", "replace")
    if text.startswith("\ufeff"):
        text = text[1:]
    lines = [line.strip("\r") for line in text.split("\n")]
    if not complete and len(lines) > 1:
        lines.pop()  # may be cut short
    sample = [line for line in lines if line.strip()][:SAMPLE_LINES]
    if not sample:
        return None
    # Sources with a header say what they are in their first line.
    for kind in readers.HEADED:
        if readers.READERS[kind].sniff_header(sample[0]):
            return kind
    scores = {kind: sum(1 for line in sample if readers.READERS[kind].sniff(line))
              for kind in readers.LINED}
    if scores.get("all-wspr") and "wsprd-spots" in scores:
        # ALL_WSPR.TXT grows across program versions and holds the older
        # layout too, which is the one wspr_spots.txt has.
        scores["all-wspr"] += scores["wsprd-spots"]
    best = max(scores, key=lambda kind: scores[kind])
    return best if scores[best] > 0 else None
