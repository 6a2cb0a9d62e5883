# SPDX-License-Identifier: MIT
"""An event in words, for people: a title and a few lines (a phone's
notification, a mail's subject and body)."""

from __future__ import annotations

import time

from . import events as kinds
from .events import Event


def _utc(seconds: float) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


_TITLES = {
    kinds.FIRST_HEARD: "{flight} heard for the first time",
    kinds.HEARD_AGAIN: "{flight} heard again after {hours:.1f} h",
    kinds.SILENT: "{flight} silent for {parameter}",
    kinds.BELOW: "{flight} below {parameter}",
    kinds.LANDED: "{flight} has landed",
    kinds.ENTERED: "{flight} entered {parameter}",
    kinds.LEFT: "{flight} left {parameter}",
}


def title(event: Event) -> str:
    return _TITLES.get(event.kind, "{flight}: {kind}").format(
        flight=event.flight, parameter=event.parameter, kind=event.kind,
        hours=event.details.get("silent_hours", 0.0))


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
