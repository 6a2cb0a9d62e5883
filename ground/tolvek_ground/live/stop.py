# SPDX-License-Identifier: MIT
"""The request that ends a live run."""

from __future__ import annotations

import time

# How often a wait looks whether it was asked to end.
_LOOK_SECONDS = 0.2


class Stop:
    """Set by whoever ends a run: a signal handler at the program's edge, a
    service ending one source among several, the run itself. A plain flag
    its loop looks at: setting it takes no lock, so a signal handler may
    set it whatever the thread it interrupts was holding."""

    def __init__(self) -> None:
        self._set = False

    def set(self) -> None:
        self._set = True

    def is_set(self) -> bool:
        return self._set

    def wait(self, seconds: float) -> bool:
        """Sleeps ``seconds``, less once set; whether it is set."""
        end = time.monotonic() + seconds
        while not self._set:
            left = end - time.monotonic()
            if left <= 0:
                break
            time.sleep(min(_LOOK_SECONDS, left))
        return self._set
