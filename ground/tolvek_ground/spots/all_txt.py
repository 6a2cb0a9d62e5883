# SPDX-License-Identifier: MIT
"""WSJT-X's ALL.TXT: every decode (and transmission) of every mode.

Since WSJT-X 2.0 a line is (MainWindow::write_all)
    yyMMdd_hhmmss  dial-MHz  Rx|Tx  MODE  snr  dt  audio-Hz  message
with the time of the slot's start, UTC; the RF frequency is dial + audio.
Decodes of a recorded file carry the file's time instead, yyMMdd_hhmm for
modes of a minute or more. Before 2.0 (1.x) the file had a header line at each
start or band change,
    yyyy-MMM-dd hh:mm  dial MHz  MODE     (or yyyy-MM-dd)
and decode lines as the decoder printed them,
    hhmm  snr  dt  audio-Hz  @  message   (@ JT9, # JT65)
which take their date and dial frequency from the header above them.

FT4 and JT9 decodes are spots; transmissions (Tx lines, "Transmitting" notes
of every version: see transmissions) and other modes are skipped as such. After the message WSJT-X notes how the
decoder got it, after the message's column of 37 characters (a1 ... for a
priori help; "?" for low confidence, the column's last character): see
wsjtx_text. The message is kept as reported,
without its outer white space and those notes, and a decode of low confidence
is skipped, as the live listener skips it.
"""
from __future__ import annotations

import re
from typing import Optional, Union

from .fields import MAX_HZ, digits, frequency, has_junk, integer, number, plausible_time, snr, utc
from .model import Spot
from .reading import Keep, LineParser, line_reader
from .transmissions import ALL_TXT, is_stamp, own_transmission, written_to
from .wsjtx_text import LOW_CONFIDENCE, column_text, decoded_text

MODES = {"FT4": "ft4", "JT9": "jt9"}

# The 1.x decoder's mode character, for the modes that are spots.
OLD_MODE_CHARS = {"@": "jt9"}
_MONTHS = {m: i for i, m in enumerate(
    ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"), 1)}
_OLD_HEADER = re.compile(r"(\d{4})-(\d{2}|[A-Z][a-z]{2})-(\d{2}) (\d{2}):(\d{2})\s+(\S+) MHz\s+(\S+)\s*\Z", re.ASCII)
_OLD_DECODE = re.compile(r"(\d{4})\s+(\S+)\s+(\S+)\s+(\S+)\s+([@#$:&*~+`])\s+(.*\S)\s*\Z", re.ASCII)


def _stamp(text: str) -> Optional[int]:
    """yyMMdd_hhmmss (or yyMMdd_hhmm) as Unix seconds."""
    if len(text) not in (11, 13) or text[6] != "_" or not (digits(text[:6], 6) and digits(text[7:], len(text) - 7)):
        return None
    return utc(2000 + int(text[:2]), int(text[2:4]), int(text[4:6]),
               int(text[7:9]), int(text[9:11]), int(text[11:] or 0))


class _OldContext:
    """What a 1.x header line says about the decode lines after it."""

    def __init__(self) -> None:
        self.day: Optional[int] = None  # Unix seconds of the header's midnight
        self.minutes = 0  # minute of the day of the latest line
        self.dial: Optional[float] = None
        self.mode = ""

    def header(self, m: re.Match) -> bool:
        year, month, day, hour, minute, dial, mode = m.groups()
        month_number = _MONTHS.get(month) if not month.isdigit() else int(month)
        start = utc(int(year), month_number or 0, int(day), 0, 0, 0)
        hz = frequency(dial, "e6")
        if start is None or hz is None or not (hour.isdigit() and int(hour) < 24 and int(minute) < 60):
            self.day = None
            return False
        self.day, self.minutes, self.dial, self.mode = start, int(hour) * 60 + int(minute), hz, mode
        return True

    def time(self, hhmm: str) -> Optional[int]:
        hour, minute = int(hhmm[:2]), int(hhmm[2:])
        if self.day is None or hour > 23 or minute > 59:
            return None
        minutes = hour * 60 + minute
        if minutes < self.minutes:  # past midnight since the header
            self.day += 86400
        self.minutes = minutes
        return plausible_time(self.day + minutes * 60)


def _spot(time: int, mode: str, dial_hz: float, audio: str, snr_text: str, dt: str,
          message: str, n: int, in_column: bool) -> tuple[Optional[Spot], str]:
    value = snr(snr_text)
    if value is None:
        return None, "bad snr"
    offset = integer(audio)
    if offset is None or number(dt) is None:
        return None, "bad number"
    hz = dial_hz + offset
    if not 0 < hz < MAX_HZ:  # the bounds fields.frequency sets every other reader
        return None, "bad frequency"
    text, doubtful = column_text(message) if in_column else decoded_text(message)
    if doubtful:
        return None, LOW_CONFIDENCE
    if has_junk(text):
        return None, "bytes not UTF-8 in message"
    return Spot(time, mode, hz, value, "", "", "", "", None, text, n), ""


def parser(keep: Optional[Keep]) -> LineParser:
    old = _OldContext()  # what the latest 1.x header said

    def parse(line: str, n: int) -> Union[Spot, str, None]:
        words = line.split(None, 7)
        if not words:
            return "blank line"
        if own_transmission(words):
            return "own transmission"
        if is_stamp(words[0]):
            if len(words) < 8:
                return "truncated line"
            stamp, dial, direction, mode_name, snr_text, dt, audio, message = words
            mode = MODES.get(mode_name)
            if direction != "Rx":
                return "not an ALL.TXT line"
            if mode is None:
                return "other mode"
            time = _stamp(stamp)
            if time is None:
                return "bad date or time"
            dial_hz = frequency(dial, "e6")
            if dial_hz is None:
                return "bad frequency"
            spot, reason = _spot(time, mode, dial_hz, audio, snr_text, dt, message, n, True)
        else:
            m = _OLD_HEADER.match(line.strip())
            if m is not None:
                return "header" if old.header(m) else "bad header"
            m = _OLD_DECODE.match(line.strip())
            if m is None:
                return "not an ALL.TXT line"
            hhmm, snr_text, dt, audio, mark, message = m.groups()
            mode = OLD_MODE_CHARS.get(mark)
            if old.day is None or old.dial is None:
                return "no header before it"
            if mode is None:
                return "other mode"
            time = old.time(hhmm)
            if time is None:
                return "bad date or time"
            spot, reason = _spot(time, mode, old.dial, audio, snr_text, dt, message, n, False)
        if spot is None:
            return reason
        # A spot keep refuses counts, but is not given.
        return spot if keep is None or keep(spot.message) else None

    return parse


def sniff(line: str) -> bool:
    words = line.split(None, 7)
    if len(words) >= 4 and _stamp(words[0]) is not None:
        return words[2] in ("Rx", "Tx") and words[3] != "WSPR" and frequency(words[1], "e6") is not None
    return _OLD_HEADER.match(line.strip()) is not None or written_to(words) == ALL_TXT


reader = line_reader(parser, sniff=sniff)
