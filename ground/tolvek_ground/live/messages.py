# SPDX-License-Identifier: MIT
"""WSJT-X's UDP messages, read from one datagram each.

A message is a Qt data stream, big-endian: the magic number 0xadbccbda, a
schema number (quint32), the message type (quint32), the sender's Id (utf8),
then the type's fields. A utf8 is a QByteArray: a quint32 length, 0xffffffff
for a null array, then that many bytes. Schemas 1 to 3 (Qt 5.0, 5.2 and 5.4
streams) write the fields read here alike; a later schema may not, so its
messages are ignored, as WSJT-X's own readers do with schemas they do not
know.

Fields were added at the ends of messages over WSJT-X's versions, so a
message may end after any field from the first one that matters on, and may
carry fields after the last one known here. A message that ends inside a
field, a length past the end, text that is not UTF-8 or a value no decoder
reports is refused with ``BadDatagram``, whose ``reason`` says which.
"""

from __future__ import annotations

import math
import struct
from dataclasses import dataclass
from typing import Optional, Union

MAGIC = 0xADBCCBDA

#: The newest schema whose streams this reader knows.
NEWEST_SCHEMA = 3

#: Milliseconds in a day: a QTime holds less; 0xffffffff is a null time.
DAY_MS = 86_400_000

# An SNR outside this is no decoder's; the spot readers bound it alike.
_SNR_LIMIT = 999

# No dial or RF frequency reaches 1 THz (the spot readers' bound), and no
# audio passband is 100 kHz wide.
_MAX_HZ = 10**12
_MAX_AUDIO_HZ = 100_000

# A delta time beyond an hour is junk in any mode.
_MAX_DELTA_TIME = 3600.0

# WSJT-X's Ids are its name and a rig name; a longer one is junk, and the
# listener keeps state per Id.
MAX_ID_BYTES = 256

# WSJT-X's message types by number, for the counts of those not used here.
TYPE_NAMES = (
    "heartbeat", "status", "decode", "clear", "reply", "qso logged", "close", "replay", "halt tx",
    "free text", "wspr decode", "location", "logged adif", "highlight callsign", "switch configuration",
    "configure",
)


class BadDatagram(ValueError):
    """A datagram that is no readable WSJT-X message; ``reason`` says why."""

    def __init__(self, reason: str) -> None:
        super().__init__(reason)
        self.reason = reason


@dataclass(frozen=True)
class Status:
    id: str
    dial_hz: int
    mode: Optional[str] = None        # None where an old message ends before it
    transmitting: Optional[bool] = None
    de_call: Optional[str] = None     # the station's own call sign and locator, as its settings give them
    de_grid: Optional[str] = None


@dataclass(frozen=True)
class Decode:
    """An FT4, JT9 (or other mode's) decode: the time of day and the audio
    offset from the dial frequency."""

    id: str
    new: bool
    time_ms: int                      # since midnight, UTC
    snr: int
    delta_time: float
    delta_hz: int
    mode: str                         # the decoder's mode character: "+" FT4, "@" JT9, "~" FT8 ...
    message: str
    low_confidence: bool = False
    off_air: bool = False


@dataclass(frozen=True)
class WsprDecode:
    id: str
    new: bool
    time_ms: int
    snr: int
    delta_time: float
    frequency_hz: int                 # RF
    drift: int
    callsign: str
    grid: str
    power_dbm: int
    off_air: bool = False


@dataclass(frozen=True)
class Clear:
    id: str


@dataclass(frozen=True)
class Ignored:
    """A message read no further: another type, or a schema too new."""

    reason: str


Message = Union[Status, Decode, WsprDecode, Clear, Ignored]


class _End(Exception):
    """The stream ended exactly at a field boundary."""


class _Reader:
    def __init__(self, data: bytes) -> None:
        self._data = data
        self._at = 0

    def at_end(self) -> bool:
        return self._at == len(self._data)

    def _take(self, size: int) -> bytes:
        if self._at == len(self._data):
            raise _End
        if self._at + size > len(self._data):
            raise BadDatagram("truncated field")
        chunk = self._data[self._at:self._at + size]
        self._at += size
        return chunk

    def _unpack(self, fmt: str) -> int:
        chunk = self._take(struct.calcsize(fmt))
        return struct.unpack(fmt, chunk)[0]

    def u8(self) -> int:
        return self._unpack(">B")

    def boolean(self) -> bool:
        return self._unpack(">B") != 0

    def u32(self) -> int:
        return self._unpack(">I")

    def i32(self) -> int:
        return self._unpack(">i")

    def u64(self) -> int:
        return self._unpack(">Q")

    def double(self) -> float:
        chunk = self._take(8)
        return float(struct.unpack(">d", chunk)[0])

    def utf8(self) -> str:
        size = self.u32()
        if size == 0xFFFFFFFF:
            return ""
        if size > len(self._data) - self._at:
            raise BadDatagram("length past the end")
        chunk = self._data[self._at:self._at + size]
        self._at += size
        try:
            return chunk.decode("utf-8")
        except UnicodeDecodeError:
            raise BadDatagram("text not UTF-8") from None


def read_message(data: bytes) -> Message:
    """The message in ``data``; ``Ignored`` for a type or schema not read
    here, ``BadDatagram`` for anything that is no message."""
    reader = _Reader(data)
    try:
        if len(data) < 12:
            raise BadDatagram("too short")
        if reader.u32() != MAGIC:
            raise BadDatagram("no magic number")
        schema = reader.u32()
        if schema == 0:
            raise BadDatagram("schema 0")
        if schema > NEWEST_SCHEMA:
            return Ignored("newer schema")
        kind = reader.u32()
        if kind not in (1, 2, 3, 10):
            if kind < len(TYPE_NAMES):
                return Ignored(TYPE_NAMES[kind])
            return Ignored("unknown type")
        ident = reader.utf8()
        if len(ident.encode("utf-8")) > MAX_ID_BYTES:
            raise BadDatagram("Id too long")
    except _End:
        raise BadDatagram("truncated message") from None
    if kind == 1:
        return _status(reader, ident)
    if kind == 2:
        return _decode(reader, ident)
    if kind == 10:
        return _wspr_decode(reader, ident)
    # Clear: the Id, and from WSJT-X only that; a window byte when a server sends it.
    return Clear(ident)


def _status(reader: _Reader, ident: str) -> Status:
    try:
        dial = reader.u64()
    except _End:
        raise BadDatagram("truncated message") from None
    if not 0 < dial < _MAX_HZ:
        raise BadDatagram("bad frequency")
    mode: Optional[str] = None
    transmitting: Optional[bool] = None
    de_call: Optional[str] = None
    de_grid: Optional[str] = None
    try:
        mode = reader.utf8()
        reader.utf8()                 # DX call
        reader.utf8()                 # report
        reader.utf8()                 # Tx mode
        reader.boolean()              # Tx enabled
        transmitting = reader.boolean()
        # Later fields (decoding, Rx and Tx DF, ...) are not needed but the
        # DE call and grid, and must be whole where present.
        reader.boolean()
        reader.u32()
        reader.u32()
        de_call = reader.utf8().strip() or None
        de_grid = reader.utf8().strip() or None
        reader.utf8()
        reader.boolean()
        reader.utf8()
        reader.boolean()
        reader.u8()
        reader.u32()
        reader.u32()
        reader.utf8()                 # configuration name; what a later version adds after it is not read
    except _End:
        pass
    return Status(ident, dial, mode, transmitting, de_call, de_grid)


def _time(value: int) -> int:
    if value == 0xFFFFFFFF:
        raise BadDatagram("no time")
    if value >= DAY_MS:
        raise BadDatagram("bad time")
    return value


def _snr(value: int) -> int:
    if not -_SNR_LIMIT <= value <= _SNR_LIMIT:
        raise BadDatagram("bad snr")
    return value


def _delta_time(value: float) -> float:
    if not (math.isfinite(value) and abs(value) <= _MAX_DELTA_TIME):
        raise BadDatagram("bad delta time")
    return value


def _decode(reader: _Reader, ident: str) -> Decode:
    try:
        new = reader.boolean()
        time_ms = _time(reader.u32())
        snr = _snr(reader.i32())
        delta_time = _delta_time(reader.double())
        delta_hz = reader.u32()
        if delta_hz > _MAX_AUDIO_HZ:
            raise BadDatagram("bad audio frequency")
        mode = reader.utf8()
        message = reader.utf8()
    except _End:
        raise BadDatagram("truncated message") from None
    low_confidence = off_air = False
    try:
        low_confidence = reader.boolean()
        off_air = reader.boolean()
    except _End:
        pass
    return Decode(ident, new, time_ms, snr, delta_time, delta_hz, mode, message, low_confidence, off_air)


def _wspr_decode(reader: _Reader, ident: str) -> WsprDecode:
    try:
        new = reader.boolean()
        time_ms = _time(reader.u32())
        snr = _snr(reader.i32())
        delta_time = _delta_time(reader.double())
        frequency = reader.u64()
        if not 0 < frequency < _MAX_HZ:
            raise BadDatagram("bad frequency")
        drift = reader.i32()
        callsign = reader.utf8()
        grid = reader.utf8()
        power = reader.i32()
        if not -_SNR_LIMIT <= power <= _SNR_LIMIT:
            raise BadDatagram("bad power")
    except _End:
        raise BadDatagram("truncated message") from None
    off_air = False
    try:
        off_air = reader.boolean()
    except _End:
        pass
    return WsprDecode(ident, new, time_ms, snr, delta_time, frequency, drift, callsign, grid, power, off_air)
