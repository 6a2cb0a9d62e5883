# SPDX-License-Identifier: MIT
"""Times as the station writes and reads them: ISO 8601, UTC."""

from __future__ import annotations

import datetime
import re


def iso_time(seconds: float) -> str:
    """``2026-12-25T09:11:37Z``, with the fraction where there is one
    (FT4's slots start at half seconds: ``09:11:37.5Z``)."""
    whole = int(seconds // 1)
    moment = datetime.datetime.fromtimestamp(whole, datetime.timezone.utc)
    text = moment.strftime("%Y-%m-%dT%H:%M:%S")
    fraction = seconds - whole
    if fraction:
        text += f"{fraction:.3f}".rstrip("0")[1:]
    return text + "Z"


def parse_time(text: str) -> float:
    """Unix seconds of an ISO 8601 date or date-time (UTC unless it names a
    zone) or of a number of Unix seconds; ``ValueError`` for anything else."""
    stripped = text.strip()
    if re.fullmatch(r"[+-]?\d{1,15}(\.\d{1,9})?", stripped):
        return float(stripped)
    moment = datetime.datetime.fromisoformat(stripped)
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=datetime.timezone.utc)
    return moment.timestamp()
