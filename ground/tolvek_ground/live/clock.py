# SPDX-License-Identifier: MIT
"""The receiving clock, and the day a decode's time of day belongs to."""

from __future__ import annotations

import math
import os
import time
from typing import Callable

# Seconds added to the receiving clock, so that tests date WSJT-X's fixed
# times of day where they want them; unset, the clock is the system's.
_CLOCK_VARIABLE = "TOLVEK_GROUND_CLOCK_OFFSET"


def receiving_clock() -> Callable[[], float]:
    """The clock decodes are dated by: Unix seconds, UTC."""
    text = os.environ.get(_CLOCK_VARIABLE, "")
    try:
        offset = float(text) if text else 0.0
    except ValueError:
        offset = 0.0
    if not math.isfinite(offset):
        offset = 0.0
    return lambda: time.time() + offset


def time_of_day(time_ms: int, now: float) -> int:
    """Unix seconds of the time of day ``time_ms`` (milliseconds, UTC) on
    the day that puts it nearest to ``now``: a decode from just before
    midnight, received just after, is of the day before, and the reverse."""
    midnight = int(now // 86_400) * 86_400
    seconds = time_ms // 1000
    candidates = (midnight - 86_400 + seconds, midnight + seconds, midnight + 86_400 + seconds)
    return min(candidates, key=lambda moment: abs(moment - now))
