# SPDX-License-Identifier: MIT
"""Text from outside (paths, call signs, reasons read from files), made safe to show."""

from __future__ import annotations


def shown(text: str) -> str:
    """``text`` with every character a terminal would act on escaped as in
    Python's string literals: ``\\n``, ``\\x1b``, ``\\u202e``."""
    return "".join(ch if ch.isprintable() else ch.encode("unicode_escape", "backslashreplace").decode("ascii")
                   for ch in text)
