# SPDX-License-Identifier: MIT
"""An event in words, for people: a title and a few lines (a phone's
notification, a mail's subject and body)."""

from __future__ import annotations

import time

from . import events as kinds
from .events import Event


def _utc(seconds: float) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


def title(event: Event) -> str:
    details = event.details
    if event.kind == kinds.FIRST_HEARD:
        return f"{event.flight} heard for the first time"
    if event.kind == kinds.HEARD_AGAIN:
        return f"{event.flight} heard again after {details.get('silent_hours', 0):.1f} h"
    if event.kind == kinds.SILENT:
        return f"{event.flight} silent for {event.parameter}"
    if event.kind == kinds.BELOW:
        return f"{event.flight} below {event.parameter}"
    if event.kind == kinds.LANDED:
        return f"{event.flight} has landed"
    if event.kind == kinds.ENTERED:
        return f"{event.flight} entered {event.parameter}"
    if event.kind == kinds.LEFT:
        return f"{event.flight} left {event.parameter}"
    return f"{event.flight}: {event.kind}"


def body(event: Event) -> str:
    details = event.details
    lines = [f"{title(event)}, {_utc(event.time)}."]
    if event.kind == kinds.SILENT:
        lines.append(f"Last heard {_utc(details['last_heard'])}.")
    latitude, longitude, altitude = details.get("latitude"), details.get("longitude"), details.get("altitude")
    if latitude is not None and longitude is not None:
        height = f", {altitude:.0f} m" if altitude is not None else ""
        lines.append(f"At {latitude:.5f}, {longitude:.5f}{height}: "
                     f"https://www.openstreetmap.org/?mlat={latitude:.5f}&mlon={longitude:.5f}#map=10/"
                     f"{latitude:.5f}/{longitude:.5f}")
    lines.append(f"Event {event.id}")
    return "\n".join(lines)
