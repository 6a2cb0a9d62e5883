# SPDX-License-Identifier: MIT
"""What every way of delivering an event has in common."""

from __future__ import annotations

from typing import Optional, Protocol

from .events import Event


class DeliveryFailed(Exception):
    """A delivery that did not succeed. ``transient``: another try may
    (the receiver busy or unreachable); ``retry_after``: seconds the
    receiver asked to be left alone, where it said."""

    def __init__(self, reason: str, transient: bool, retry_after: Optional[float] = None) -> None:
        super().__init__(reason)
        self.reason = reason
        self.transient = transient
        self.retry_after = retry_after


class Channel(Protocol):
    def send(self, event: Event) -> None:
        """Delivers the event once; ``DeliveryFailed`` if it was not."""
