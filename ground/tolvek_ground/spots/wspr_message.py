# SPDX-License-Identifier: MIT
"""The fields of a decoded WSPR message, as far as its type carries them.

Type 1 "K1ABC FN42 37" has all three; type 2 "PJ4/K1ABC 37" has no locator;
type 3 "<PJ4/K1ABC> FK52UD 37" carries a hashed call (shown in angle brackets,
"<...>" when the hash is unknown) and a six-character locator. Every type ends
in the power, so a message whose last word is no number is not WSPR.
"""
from __future__ import annotations

from typing import Optional

from .fields import integer


def split(words: list) -> Optional[tuple[str, str, Optional[int]]]:
    """(callsign, locator, power) of a message's words, or None if it is none."""
    if not 1 < len(words) <= 3:
        return None
    power = integer(words[-1])
    if power is None or not 0 <= power <= 99:
        return None
    call = words[0]
    if call.startswith("<") and call.endswith(">"):
        call = call[1:-1]
        if call == "...":
            call = ""
    locator = words[1] if len(words) == 3 else ""
    return call, locator, power
