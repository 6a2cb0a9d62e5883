# SPDX-License-Identifier: MIT
"""The transmit log a tracker program writes: a line a frame, the time it
went out (ISO 8601 UTC with milliseconds) and the frame, separated by a tab;
lines starting with '#' are notes ("# saturated 0x..." names a record's
saturated fields, bit i for field i)."""

from __future__ import annotations

import calendar
import re
from dataclasses import dataclass, field
from typing import List

_LINE = re.compile(r"(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})Z\t(.{13})\Z")


class LogError(Exception):
    pass


@dataclass
class TransmitLog:
    frames: List[tuple[int, str]] = field(default_factory=list)  # (Unix ms, frame)
    saturated: List[int] = field(default_factory=list)  # the mask of each record that saturated


def read_log(text: str, source: str) -> TransmitLog:
    log = TransmitLog()
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("#"):
            if line.startswith("# saturated 0x"):
                log.saturated.append(int(line[len("# saturated 0x"):], 16))
            continue
        m = _LINE.match(line)
        if not m:
            raise LogError(f"{source}, line {number}: not a transmit log line: {line[:80]!r}")
        y, mo, d, h, mi, s, ms = (int(v) for v in m.groups()[:7])
        log.frames.append(((calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0))) * 1000 + ms, m.group(8)))
    return log
