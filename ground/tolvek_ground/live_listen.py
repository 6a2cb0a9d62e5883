# SPDX-License-Identifier: MIT
"""``tolvek-ground listen``: records as they are heard, from WSJT-X's UDP messages.

Each decode becomes a spot of the station's own receiver (reporter "", as in
its ALL.TXT), dated by the receiving clock, and goes the way a spot from a
file goes: its candidate frames are stored and the records of the windows
they touch are made again. A record that a decode completes is printed at
once; one still partial (or rejected) once its last slot and the grace time
after it have passed, and only once. Only records holding a frame heard in
this run are printed; all are stored.

An FT4 or JT9 decode reports its audio offset; its RF frequency is the dial
frequency of its sender's latest Status plus that offset. A sender's decodes
that come before its first Status wait for it (WSJT-X sends one when it
starts and at the end of every decoding pass), and are counted as skipped if
none has come when listening stops.
"""

from __future__ import annotations

import collections
import ipaddress
import json
import math
import os
import re
import select
import socket
import sys
import time
from dataclasses import dataclass, field
from typing import Callable, Optional, TextIO

from .assemble_types import Tolerances
from .ingest import keep_for
from .live_messages import BadDatagram, Clear, Decode, Ignored, Status, WsprDecode, read_message
from .schema import Schema
from .spots import Spot
from .station_commands import record_object
from .store import RecordRow, Store

SOURCE_KIND = "wsjtx-udp"

# The decoder's mode character in a Decode message, for the modes that are spots.
MODES = {"+": "ft4", "@": "jt9"}

# What WSJT-X appends to a decoded message, after the message's own columns:
# "?" for low confidence, "aN" / "qN" for a priori decodes.
_ANNOTATION = re.compile(r"\?|[aq][0-9]{1,2}")
_FRAME_LEN = 13

# Decodes kept for senders whose first Status has not come yet, and senders
# whose dial frequency is remembered (the least recently heard go first).
_HELD_LIMIT = 10_000
_SENDER_LIMIT = 1000
# Datagrams read between two commits, at most.
_BATCH = 1000
# How long records are remembered (printed, in memory) after their slot.
_MEMORY_SECONDS = 2 * 86_400
_TICK_SECONDS = 0.5
_PROGRESS_SECONDS = 60.0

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


def frame_text(message: str) -> str:
    """A decoded message without its outer blanks and the annotations
    WSJT-X puts after it; annotations are taken off only past a frame's
    length, so that a frame's own characters are never cut."""
    text = message.strip()
    if len(text) > _FRAME_LEN and text[_FRAME_LEN].isspace():
        rest = text[_FRAME_LEN:].split()
        if all(_ANNOTATION.fullmatch(word) for word in rest):
            text = text[:_FRAME_LEN]
    return text


@dataclass
class Counts:
    datagrams: int = 0
    messages: collections.Counter = field(default_factory=collections.Counter)   # status, decode, ...
    used: int = 0                                    # decodes that became spots
    candidate_spots: int = 0
    candidate_frames: set = field(default_factory=set)
    skipped: collections.Counter = field(default_factory=collections.Counter)    # reason -> count
    dropped: collections.Counter = field(default_factory=collections.Counter)    # datagrams, by reason
    printed: collections.Counter = field(default_factory=collections.Counter)    # records, by status


class Listener:
    """Turns messages into spots, stores them and prints records."""

    def __init__(self, store: Store, schema: Schema, tolerances: Tolerances, source_id: int, grace: float,
                 out: TextIO) -> None:
        self.store = store
        self.schema = schema
        self.tolerances = tolerances
        self.source_id = source_id
        self.grace = grace
        self.out = out
        self.counts = Counts()
        self._keep = keep_for(schema)
        self._dial: dict[str, int] = {}
        self._held: dict[str, list[tuple[Decode, float, int]]] = collections.defaultdict(list)
        self._held_count = 0
        self._batch: list[Spot] = []
        self._windows: dict[int, list[RecordRow]] = {}
        self._live: set[tuple[int, str]] = set()
        self._printed: set[tuple[int, tuple]] = set()
        self._settled: set[int] = set()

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
            self._dial.pop(message.id, None)
            self._dial[message.id] = message.dial_hz
            if len(self._dial) > _SENDER_LIMIT:
                del self._dial[next(iter(self._dial))]
            for decode, received, held_line in self._held.pop(message.id, []):
                self._held_count -= 1
                self._decode_spot(decode, message.dial_hz, received, held_line)
        elif isinstance(message, Clear):
            # The sender's window was erased; what it decoded stays heard.
            self.counts.messages["clear"] += 1
        elif isinstance(message, WsprDecode):
            self.counts.messages["wspr decode"] += 1
            self._wspr_spot(message, now, line)
        else:
            self.counts.messages["decode"] += 1
            mode = MODES.get(message.mode)
            if mode is None or mode != self.schema.format:
                self.counts.skipped["other mode"] += 1
            elif message.off_air:
                self.counts.skipped["off air (a played back recording)"] += 1
            elif message.low_confidence:
                self.counts.skipped["low confidence"] += 1
            elif not self._keep(frame_text(message.message)):
                self.counts.used += 1          # an ordinary station's spot: no frame, nothing to store
            elif message.id in self._dial:
                self._decode_spot(message, self._dial[message.id], now, line)
            elif self._held_count >= _HELD_LIMIT:
                self.counts.skipped["no Status from its sender"] += 1
            else:
                self._held[message.id].append((message, now, line))
                self._held_count += 1

    def _decode_spot(self, decode: Decode, dial_hz: int, received: float, line: int) -> None:
        frequency = dial_hz + decode.delta_hz
        if frequency >= 10**12:
            self.counts.skipped["bad frequency"] += 1
            return
        self._add(Spot(time_of_day(decode.time_ms, received), MODES[decode.mode], float(frequency), decode.snr,
                       "", "", "", "", None, frame_text(decode.message), line))

    def _wspr_spot(self, decode: WsprDecode, now: float, line: int) -> None:
        if self.schema.format != "wspr":
            self.counts.skipped["other mode"] += 1
        elif decode.off_air:
            self.counts.skipped["off air (a played back recording)"] += 1
        elif not self._keep(decode.callsign.strip()):
            self.counts.used += 1
        else:
            callsign, grid = decode.callsign.strip(), decode.grid.strip()
            self._add(Spot(time_of_day(decode.time_ms, now), "wspr", float(decode.frequency_hz), decode.snr,
                           "", "", callsign, grid, decode.power_dbm, f"{callsign} {grid} {decode.power_dbm}",
                           line))

    def _add(self, spot: Spot) -> None:
        self.counts.used += 1
        self._batch.append(spot)

    # Storing and records.

    def commit(self, done: bool = False) -> None:
        """Stores the spots taken since the last commit and makes the records
        of the windows they changed."""
        from .ingest import Summary, assemble_dirty, store_spots

        counts = self.counts
        with self.store.transaction():
            stored = store_spots(self.store, self.schema, self._batch, self.source_id)
            reasons = {str(k): v for k, v in (counts.skipped + counts.dropped).items()}
            self.store.set_progress(self.source_id, self.schema.name, counts.datagrams, done, counts.datagrams,
                                    counts.used, stored.candidate_spots, reasons)
        self._batch.clear()
        counts.candidate_spots += stored.candidate_spots
        counts.candidate_frames.update(stored.frame_ids)
        self._live.update((frame.slot, frame.text) for frame in stored.frames)
        assemble_dirty(self.store, self.schema, self.tolerances, Summary(), made=self._made)

    def _made(self, window: int, rows: list[RecordRow]) -> None:
        self._windows[window] = rows

    def _heard_live(self, row: RecordRow) -> bool:
        interval = self.schema.interval_slots
        return any(text is not None and (row.slot + position * interval, text) in self._live
                   for position, text in enumerate(row.frames))

    def deadline(self, row: RecordRow) -> float:
        """When the decodes of a record's last slot have all come in."""
        last = row.slot + (self.schema.frames_per_record - 1) * self.schema.interval_slots
        return (last + 1) * self.schema.slot_seconds + self.grace

    def emit(self, now: float) -> None:
        """Prints what is due: complete records not printed yet, and the
        others once their deadline has passed."""
        for window in sorted(self._windows):
            for row in self._windows[window]:
                if not self._heard_live(row):
                    continue
                key = (row.slot, row.frames)
                if row.status == "complete":
                    if key in self._printed:
                        continue
                elif row.slot in self._settled or now < self.deadline(row):
                    continue
                self._printed.add(key)
                self._settled.add(row.slot)
                self.out.write(json.dumps(record_object(row)) + "\n")
                self.out.flush()
                self.counts.printed[row.status] += 1
        self._forget(now)

    def _forget(self, now: float) -> None:
        oldest = (now - _MEMORY_SECONDS) / self.schema.slot_seconds
        forgot = False
        for window in list(self._windows):
            if all(row.slot < oldest for row in self._windows[window]):
                del self._windows[window]
                forgot = True
        if forgot:
            self._live = {key for key in self._live if key[0] >= oldest}
            self._printed = {key for key in self._printed if key[0] >= oldest}
            self._settled = {slot for slot in self._settled if slot >= oldest}

    def finish(self) -> None:
        for decodes in self._held.values():
            self.counts.skipped["no Status from its sender"] += len(decodes)
        self._held.clear()
        self._held_count = 0


# The socket.

def open_socket(host: str, port: int, interface: Optional[str]) -> socket.socket:
    """A UDP socket bound to the address; a multicast group is joined (on
    ``interface``, an address of this machine, or the system's choice)."""
    address = ipaddress.ip_address(host)
    family = socket.AF_INET6 if address.version == 6 else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    try:
        if address.is_multicast:
            # Several programs may listen to one group, as WSJT-X intends.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((host, port))
            if family == socket.AF_INET:
                local = socket.inet_aton(interface or "0.0.0.0")
                sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, address.packed + local)
            else:
                index = socket.if_nametoindex(interface) if interface else 0
                sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                                address.packed + index.to_bytes(4, sys.byteorder))
        else:
            sock.bind((host, port))
    except BaseException:
        sock.close()
        raise
    return sock


def listen(sock: socket.socket, listener: Listener, stop: list[bool],
           progress: Optional[Callable[[Counts], None]] = None) -> None:
    """Reads datagrams until ``stop[0]`` is set."""
    sock.setblocking(False)
    clock = receiving_clock()
    shown_at = time.monotonic()
    while not stop[0]:
        ready, _, _ = select.select([sock], [], [], _TICK_SECONDS)
        if ready:
            _drain(sock, listener, _BATCH, clock)
        listener.emit(clock())
        if progress is not None and time.monotonic() - shown_at >= _PROGRESS_SECONDS:
            shown_at = time.monotonic()
            progress(listener.counts)
    # What came before the signal is read too.
    while _drain(sock, listener, _BATCH, clock) == _BATCH:
        pass
    listener.emit(clock())


def _drain(sock: socket.socket, listener: Listener, most: int, clock: Callable[[], float]) -> int:
    """Takes the datagrams waiting, at most ``most``, and commits them."""
    taken = 0
    while taken < most:
        try:
            data = sock.recv(65_536)
        except (BlockingIOError, InterruptedError):
            break
        except ConnectionRefusedError:
            continue
        listener.take(data, clock())
        taken += 1
    listener.commit()
    return taken
