# SPDX-License-Identifier: MIT
"""Ordinary stations on the band, sending in the same slots as the trackers."""

from __future__ import annotations

import random
from typing import Iterable, List

from .signals import Signal

CALLS = ("K1ABC", "W9XYZ", "F5DEF", "DK2GH", "G0IJK", "JA1LMN", "VK2OP", "PY2QR", "ON4ST", "I2UVW", "OZ1XY",
         "SM5ZA")
GRIDS = ("FN42", "EN61", "JN18", "JO62", "IO91", "PM95", "QF56", "GG66", "JO20", "JN45", "JO55", "JO89")
POWERS = (23, 30, 33, 37, 20, 27)


def messages(format_name: str, rng: random.Random) -> str:
    i, j = rng.randrange(len(CALLS)), rng.randrange(len(CALLS))
    if format_name == "wspr":
        return f"{CALLS[i]} {GRIDS[i]} {rng.choice(POWERS)}"
    return rng.choice((f"CQ {CALLS[i]} {GRIDS[i]}", f"{CALLS[j]} {CALLS[i]} {GRIDS[i]}",
                       f"{CALLS[j]} {CALLS[i]} R-{rng.randint(1, 20):02d}", f"{CALLS[j]} {CALLS[i]} RR73"))


def ordinary(format_name: str, busy: Iterable[float], rng: random.Random, low: float, high: float,
             apart: float, fewest: int = 2, most: int = 5) -> List[Signal]:
    """``fewest`` ... ``most`` ordinary stations' signals, ``apart`` Hz clear
    of the trackers' frequencies and of each other (as many as fit)."""
    taken = list(busy)
    signals = []
    for _ in range(rng.randint(fewest, most)):
        for _try in range(20):
            hz = rng.uniform(low, high)
            if all(abs(hz - other) >= apart for other in taken):
                taken.append(hz)
                signals.append(Signal(messages(format_name, rng), hz, rng.randint(-26, 0), 0))
                break
    return signals
