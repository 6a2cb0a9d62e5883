# SPDX-License-Identifier: MIT
"""Records as they are heard, from WSJT-X's UDP messages.

Each decode becomes a spot of the station's own receiver (reporter "", as in
its ALL.TXT), dated by the receiving clock, and goes down the pipeline as a
spot from a file does: its candidate frames are stored and the records of the
windows they touch are made again. A record that a decode completes is due
at once; one still partial (or rejected) once its last slot and the grace
time after it have passed, and only once. Only records holding a frame heard
in this run are due; all are stored.

An FT4 or JT9 decode reports its audio offset; its RF frequency is the dial
frequency of its sender's latest Status plus that offset. A sender's decodes
that come before its first Status wait for it (WSJT-X sends one when it
starts and at the end of every decoding pass), and are counted as skipped if
none has come when listening stops.
"""

from __future__ import annotations

import collections
from dataclasses import dataclass, field
from typing import Callable, NamedTuple

from ..spots import Spot
from ..spots.wsjtx_text import LOW_CONFIDENCE, decoded_text
from ..station import Feed, Pipeline, RecordRow
from .clock import time_of_day
from .live_feed import LiveFeed, Tally
from .messages import BadDatagram, Clear, Decode, Ignored, Status, WsprDecode, read_message

#: How a run of the listener is known as a source.
SOURCE_KIND = "wsjtx-udp"

# The decoder's mode character in a Decode message, for the modes that are spots.
MODES = {"+": "ft4", "@": "jt9"}

# Decodes kept for senders whose first Status has not come yet, and senders
# whose dial frequency is remembered (the least recently heard go first).
_HELD_LIMIT = 10_000
_SENDER_LIMIT = 1000


class _Held(NamedTuple):
    """What a decode waiting for its sender's Status needs, and no more:
    its message may have come padded to any length."""

    time_ms: int
    snr: int
    delta_hz: int
    mode: str
    text: str
    received: float
    line: int


@dataclass
class Counts:
    datagrams: int = 0
    messages: collections.Counter = field(default_factory=collections.Counter)   # status, decode, ...
    used: int = 0                                    # decodes that became spots
    skipped: collections.Counter = field(default_factory=collections.Counter)    # reason -> count
    dropped: collections.Counter = field(default_factory=collections.Counter)    # datagrams, by reason


class Listener(LiveFeed):
    """Turns messages into spots for the pipeline, and hands on the records
    that are due (``emit``) to ``show``."""

    def __init__(self, pipeline: Pipeline, feed: Feed, grace: float, show: Callable[[RecordRow], None]) -> None:
        super().__init__(pipeline, feed, grace, show)
        self.counts = Counts()
        self._dial: dict[str, int] = {}
        self._held: dict[str, list[_Held]] = collections.defaultdict(list)
        self._held_count = 0
        #: The call sign and locator the latest Status gave as the station's own ("" where none did).
        self.station = ("", "")

    # Datagrams to spots.

    def take(self, data: bytes, now: float) -> None:
        self.counts.datagrams += 1
        line = self.counts.datagrams
        try:
            message = read_message(data)
        except BadDatagram as error:
            self.counts.dropped[error.reason] += 1
            return
        if isinstance(message, Ignored):
            self.counts.skipped[message.reason] += 1
            return
        if isinstance(message, Status):
            self.counts.messages["status"] += 1
            if message.de_call:
                self.station = (message.de_call, message.de_grid or "")
            self._dial.pop(message.id, None)
            self._dial[message.id] = message.dial_hz
            if len(self._dial) > _SENDER_LIMIT:
                del self._dial[next(iter(self._dial))]
            for held in self._held.pop(message.id, []):
                self._held_count -= 1
                self._decode_spot(held, message.dial_hz)
        elif isinstance(message, Clear):
            # The sender's window was erased; what it decoded stays heard.
            self.counts.messages["clear"] += 1
        elif isinstance(message, WsprDecode):
            self.counts.messages["wspr decode"] += 1
            self._wspr_spot(message, now, line)
        else:
            self.counts.messages["decode"] += 1
            self._take_decode(message, now, line)

    def _take_decode(self, message: Decode, now: float, line: int) -> None:
        mode = MODES.get(message.mode)
        text, doubtful = decoded_text(message.message)
        if mode is None or not self.pipeline.keeps(mode):
            self.counts.skipped["other mode"] += 1
        elif message.off_air:
            self.counts.skipped["off air (a played back recording)"] += 1
        elif message.low_confidence or doubtful:
            self.counts.skipped[LOW_CONFIDENCE] += 1
        elif not self._keep(text, mode):
            self.counts.used += 1          # an ordinary station's spot: no frame, nothing to store
        else:
            held = _Held(message.time_ms, message.snr, message.delta_hz, message.mode, text, now, line)
            if message.id in self._dial:
                self._decode_spot(held, self._dial[message.id])
            elif self._held_count >= _HELD_LIMIT:
                self.counts.skipped["no Status from its sender"] += 1
            else:
                self._held[message.id].append(held)
                self._held_count += 1

    def _decode_spot(self, decode: _Held, dial_hz: int) -> None:
        frequency = dial_hz + decode.delta_hz
        if frequency >= 10**12:
            self.counts.skipped["bad frequency"] += 1
            return
        self._add(Spot(time_of_day(decode.time_ms, decode.received), MODES[decode.mode], float(frequency),
                       decode.snr, "", "", "", "", None, decode.text, decode.line))

    def _wspr_spot(self, decode: WsprDecode, now: float, line: int) -> None:
        if not self.pipeline.keeps("wspr"):
            self.counts.skipped["other mode"] += 1
        elif decode.off_air:
            self.counts.skipped["off air (a played back recording)"] += 1
        elif not self._keep(decode.callsign.strip(), "wspr"):
            self.counts.used += 1
        else:
            callsign, grid = decode.callsign.strip(), decode.grid.strip()
            self._add(Spot(time_of_day(decode.time_ms, now), "wspr", float(decode.frequency_hz), decode.snr,
                           "", "", callsign, grid, decode.power_dbm, f"{callsign} {grid} {decode.power_dbm}",
                           line))

    def _add(self, spot: Spot) -> None:
        self.counts.used += 1
        self.add(spot)

    def tally(self) -> Tally:
        counts = self.counts
        return Tally(counts.datagrams, counts.used, counts.skipped + counts.dropped)

    def finish(self) -> None:
        """Decodes still waiting for their sender's Status are skipped."""
        for decodes in self._held.values():
            self.counts.skipped["no Status from its sender"] += len(decodes)
        self._held.clear()
        self._held_count = 0
