# SPDX-License-Identifier: MIT
"""wsprd's wspr_spots.txt and ALL_WSPR.TXT.

wsprd writes one decode a line, in one of these layouts:

  wspr_spots.txt, and ALL_WSPR.TXT before WSJT-X 2.0:
    "%6s %4s %3d %3.0f %4.1f %10.6f  %-22s %2d %5u %4d"
    date time sync*10 snr dt MHz message drift cycles jitter
  ALL_WSPR.TXT since WSJT-X 2.0:
    "%6s %4s %3.0f %5.2f %11.7f  %-22s %2d %5.2f %2d %2d %4d %2d %3d %5u %5d"
    date time snr dt MHz message drift sync pass blocksize jitter decodetype
    hard-errors cycles metric
  ALL_WSPR.TXT of early wsprd (message words printed one by one):
    "%6s %4s %3.0f %3.0f %4.1f %10.6f  %-s %4s %2d          %2.0f     %lu"
    date time sync snr dt MHz call grid power drift cycles

The date is yymmdd and the time hhmm of the slot's start, UTC. ALL_WSPR.TXT is
appended to for years, across program versions, so every line is read in the
layout its own shape shows. The message has one to three words: see
wspr_message. The programs also note their own transmissions in ALL_WSPR.TXT,
each in a shape of its own (see transmissions); those are skipped as such.
"""
from __future__ import annotations

from typing import Optional, Union

from . import wspr_message
from .fields import frequency, has_junk, integer_text, number, snr, yymmdd_hhmm
from .model import Spot
from .reading import Keep, LineParser, line_reader
from .transmissions import ALL_WSPR, own_transmission, written_to

# Numbers before and after the message in each layout.
SPOTS_LAYOUT = (4, 3)  # sync snr dt MHz | drift cycles jitter
ALL_LAYOUT = (3, 9)  # snr dt MHz | drift sync pass blocksize jitter type hard cycles metric
EARLY_LAYOUT = (4, 2)  # sync snr dt MHz | drift cycles


def layout(words: list) -> Optional[tuple[int, int]]:
    """Which layout a line's words are in, or None if in none of them."""
    n = len(words) - 2  # after the date and time
    if sum(ALL_LAYOUT) + 2 <= n <= sum(ALL_LAYOUT) + 3:  # messages have two or three words
        return ALL_LAYOUT
    if sum(SPOTS_LAYOUT) + 2 <= n <= sum(SPOTS_LAYOUT) + 3:
        # Every WSPR message ends in its power; where that word is no number,
        # the line is early wsprd's, whose last three words were different.
        # A number too long for any field is still one here, so that it makes
        # the line no spot rather than a locator of an early line.
        if n == sum(EARLY_LAYOUT) + 3 and not integer_text(words[-4]):
            return EARLY_LAYOUT
        return SPOTS_LAYOUT
    return None


def parse(line: str, n: int) -> tuple[Optional[Spot], str]:
    words = line.split()
    if not words:
        return None, "blank line"
    if own_transmission(words):
        return None, "own transmission"
    shape = layout(words)
    if shape is None:
        return None, "not a wsprd line"
    lead, trail = shape
    time = yymmdd_hhmm(words[0], words[1])
    if time is None:
        return None, "bad date or time"
    numbers = words[2:2 + lead]
    tail = words[len(words) - trail:]
    if any(number(w) is None for w in numbers + tail):
        return None, "bad number"
    value = snr(numbers[-3])
    if value is None:
        return None, "bad snr"
    hz = frequency(numbers[-1], "e6")
    if hz is None:
        return None, "bad frequency"
    message_words = words[2 + lead:len(words) - trail]
    fields = wspr_message.split(message_words)
    if fields is None:
        return None, "not a WSPR message"
    message = " ".join(message_words)
    if has_junk(message):
        return None, "bytes not UTF-8 in message"
    call, locator, power = fields
    return Spot(time, "wspr", hz, value, "", "", call, locator, power, message, n), ""


def parser(keep: Optional[Keep]) -> LineParser:
    def parse_line(line: str, n: int) -> Union[Spot, str, None]:
        spot, reason = parse(line, n)
        if spot is None:
            return reason
        return spot if keep is None or keep(spot.callsign) else None

    return parse_line


def _sniff(line: str, shapes: tuple) -> bool:
    words = line.split()
    written = written_to(words)
    if written is not None:
        return ALL_LAYOUT in shapes and written == ALL_WSPR
    if len(words) < 2 or yymmdd_hhmm(words[0], words[1]) is None:
        return False
    return layout(words) in shapes and parse(line, 1)[0] is not None


spots_reader = line_reader(parser, sniff=lambda line: _sniff(line, (SPOTS_LAYOUT, EARLY_LAYOUT)))
all_reader = line_reader(parser, sniff=lambda line: _sniff(line, (ALL_LAYOUT,)))
