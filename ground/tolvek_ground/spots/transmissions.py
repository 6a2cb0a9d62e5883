# SPDX-License-Identifier: MIT
"""The lines in which a program notes its own transmissions, in ALL.TXT and
ALL_WSPR.TXT: no spots, and skipped as such by every reader that may see
them. Each program has written its own shape:

  WSJT-X 2.x, write_all (to ALL_WSPR.TXT in WSPR mode, else ALL.TXT):
    "240301_120022    14.080 Tx FT4      0  0.0 1500 CQ K9AN EN50"
  WSJT-X, also, to either file:
    "240301_140000  Transmitting 14.0971 MHz  WSPR:  K1ABC FN42 37"
  WSJT-X 1.x, to ALL.TXT in every mode, with or without a header before it:
    "0432  Transmitting 21.076 MHz  JT65:  CQ K1ABC FN42         "
  WSJT-X 1.x, to ALL_WSPR.TXT:
    "150620 0432  Transmitting 10.1387 MHz:  K1ABC FN42 37           WSPR-2"
  The WSPR 4.0 program, to ALL_WSPR.TXT
  ("a6,1x,a4,f11.6,2x,'Transmitting on ',i4,' m: ',a22"):
    "130120 0916  10.140282  Transmitting on   30 m: K1ABC FN42 37         "

Which file a shape belongs to is a hint to detection: WSJT-X 1.x wrote the
same note of a WSPR transmission to both files, in different shapes.
"""
from __future__ import annotations

from typing import Optional

from .fields import digits

ALL_TXT = "ALL.TXT"
ALL_WSPR = "ALL_WSPR.TXT"
EITHER = "either"


def is_stamp(word: str) -> bool:
    """WSJT-X's yyMMdd_hhmmss (or yyMMdd_hhmm), by its shape."""
    return len(word) in (11, 13) and word[6:7] == "_"


def written_to(words: list) -> Optional[str]:
    """The file a line's words are a note of a transmission in (ALL_TXT,
    ALL_WSPR or EITHER), or None when they are none."""
    n = len(words)
    if n > 2 and is_stamp(words[0]) and (words[1] == "Transmitting" or words[2] == "Tx"):
        return ALL_WSPR if "WSPR" in " ".join(words[1:5]) else EITHER
    if n > 1 and words[1] == "Transmitting" and digits(words[0], 4):
        return ALL_TXT
    if (n > 4 and digits(words[0], 6) and digits(words[1], 4)
            and (words[2] == "Transmitting" or words[3:5] == ["Transmitting", "on"])):
        return ALL_WSPR
    return None


def own_transmission(words: list) -> bool:
    return written_to(words) is not None
