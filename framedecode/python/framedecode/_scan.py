# SPDX-License-Identifier: MIT
"""Spot files read in bulk by the C library (see spotscan.h): the lines it is
sure of decided there, every other line handed back with its number."""

from __future__ import annotations

import ctypes
import os
import sys
from typing import Iterator, NamedTuple, Optional

from . import spotscan_codes as codes
from ._cores import usable_cores
from ._library import library

#: Kind and quick filter codes by their names ("wsprnet", "wspr", ...).
KIND_CODES = {name: code for code, name in codes.KINDS.items()}
KEEP_CODES = {name: code for code, name in codes.KEEPS.items()}


class Fields(ctypes.Structure):
    _fields_ = [
        ("time", ctypes.c_int64),
        ("frequency_hz", ctypes.c_double),
        ("snr", ctypes.c_int32),
        ("power_dbm", ctypes.c_int32),
        ("reporter", ctypes.c_uint32), ("reporter_length", ctypes.c_uint32),
        ("reporter_grid", ctypes.c_uint32), ("reporter_grid_length", ctypes.c_uint32),
        ("callsign", ctypes.c_uint32), ("callsign_length", ctypes.c_uint32),
        ("locator", ctypes.c_uint32), ("locator_length", ctypes.c_uint32),
    ]


class Options(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int), ("keep", ctypes.c_int), ("frames", ctypes.c_int),
        ("slot_seconds", ctypes.c_double), ("threads", ctypes.c_int),
    ]


class Event(ctypes.Structure):
    """One step of a scan, as the library fills it; its texts and arrays last
    until the next step."""

    _fields_ = [
        ("type", ctypes.c_int), ("error", ctypes.c_int), ("line", ctypes.c_int64),
        ("text", ctypes.c_void_p), ("length", ctypes.c_size_t), ("too_long", ctypes.c_int),
        ("spots", ctypes.c_int64), ("skipped", ctypes.c_int64 * codes.REASON_COUNT),
        ("first_skipped_lines", ctypes.c_int64 * codes.FIRST_SKIPPED),
        ("first_skipped_reasons", ctypes.c_int * codes.FIRST_SKIPPED),
        ("first_skipped", ctypes.c_int),
        ("kept_lines", ctypes.c_void_p), ("kept_count", ctypes.c_size_t),
        ("snrs", ctypes.c_void_p), ("frequencies", ctypes.c_void_p), ("lines", ctypes.c_void_p),
        ("reception_count", ctypes.c_size_t),
        ("frame_slots", ctypes.c_void_p), ("frame_texts", ctypes.c_void_p), ("frame_count", ctypes.c_size_t),
        ("reception_frames", ctypes.c_void_p),
        ("names", ctypes.c_void_p), ("names_length", ctypes.c_size_t), ("reception_names", ctypes.c_void_p),
        ("grids", ctypes.c_void_p), ("grids_length", ctypes.c_size_t), ("reception_grids", ctypes.c_void_p),
    ]


class ScanReceptions(NamedTuple):
    """The receptions of frames among the kept spots of a step, in line order,
    as columns: frame (slot and text), receiver (without surrounding spaces,
    in capitals), its locator as the line gives it (None for none), SNR,
    frequency in Hz, line. Receptions of one frame share one (slot, text)
    object, and of one receiver or locator one text."""

    frames: list[tuple[int, str]]
    reporters: list[str]
    grids: list[Optional[str]]
    snrs: list[int]
    frequencies: list[float]
    lines: list[int]


class ScanStep(NamedTuple):
    """One step of a scan, copied out of the library's."""

    type: int                                # spotscan_codes.EVENT_...
    line: int                                # HANDBACK: the line; CHUNK: the last line decided; END: lines read
    text: Optional[bytes]                    # HANDBACK: the line, without its end; None beyond the cap
    error: int                               # END: spotscan_codes.READ_...
    spots: int                               # lines decided as spots since the step before
    skipped: tuple[int, ...]                 # lines decided as skipped since then, by reason code
    first_skipped: tuple[tuple[int, int], ...]  # the first of them: (line, reason code)
    kept_lines: list[int]                    # with frames: the lines of the kept spots decided since then
    receptions: Optional[ScanReceptions]     # with frames: the receptions among them (None for none)


_NO_RECEPTIONS: Optional[ScanReceptions] = None


def _texts(address: Optional[int], length: int) -> list[str]:
    """Texts each followed by LF (ASCII: the library gives printable lines' fields)."""
    return ctypes.string_at(address, length).decode("ascii").split("\n")[:-1]


def _column(address: Optional[int], count: int, size: int, code: str) -> list:
    return memoryview(ctypes.string_at(address, size * count)).cast(code).tolist()


def _step(event: Event) -> ScanStep:
    kept = event.kept_count
    count = event.reception_count
    receptions = _NO_RECEPTIONS
    if count:
        frames = list(zip(_column(event.frame_slots, event.frame_count, 8, "q"),
                          _texts(event.frame_texts, 14 * event.frame_count)))
        # One copy of each receiver and locator however many steps name them: they repeat.
        names = list(map(sys.intern, _texts(event.names, event.names_length)))
        grids = [sys.intern(grid) if grid else None for grid in _texts(event.grids, event.grids_length)]
        receptions = ScanReceptions(
            list(map(frames.__getitem__, _column(event.reception_frames, count, 4, "I"))),
            list(map(names.__getitem__, _column(event.reception_names, count, 4, "I"))),
            list(map(grids.__getitem__, _column(event.reception_grids, count, 4, "I"))),
            _column(event.snrs, count, 4, "i"), _column(event.frequencies, count, 8, "d"),
            _column(event.lines, count, 8, "q"))
    text: Optional[bytes] = None
    if event.type == codes.EVENT_HANDBACK and not event.too_long:
        text = ctypes.string_at(event.text, event.length)
    first = event.first_skipped
    return ScanStep(
        event.type, event.line, text, event.error, event.spots, tuple(event.skipped),
        tuple(zip(event.first_skipped_lines[:first], event.first_skipped_reasons[:first])) if first else (),
        _column(event.kept_lines, kept, 8, "q") if kept else [], receptions)


def _function(name: str, restype: object, argtypes: list) -> Optional[ctypes._CFuncPtr]:  # type: ignore[name-defined]
    function = getattr(library, name, None)  # a library built before the scan has none
    if function is not None:
        function.restype = restype
        function.argtypes = argtypes
    return function


_features = _function("SpotScanFeatures", ctypes.c_int, [])
_line = _function("SpotScanLine", ctypes.c_int, [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t,
                                                 ctypes.POINTER(Fields), ctypes.POINTER(ctypes.c_int)])
_wspr_frame = _function("SpotScanWsprFrame", ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t,
                                                            ctypes.POINTER(Fields), ctypes.c_char_p])
_open = _function("SpotScanOpen", ctypes.c_void_p, [ctypes.c_char_p, ctypes.POINTER(Options), ctypes.c_char_p,
                                                    ctypes.c_size_t])
_next = _function("SpotScanNext", ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(Event)])
_close = _function("SpotScanClose", None, [ctypes.c_void_p])


def scan_support() -> tuple[bool, bool]:
    """Whether the library scans spot files, and whether it reads gzip ones (ISA-L)."""
    if _features is None or _open is None:
        return False, False
    features = _features()
    return bool(features & codes.FEATURE_SCAN), bool(features & codes.FEATURE_GZIP)


def scan_line(kind: str, keep: Optional[str], line: bytes) -> tuple[int, int, Optional[Fields]]:
    """The scan's verdict on one line (without its line end) of a file of
    ``kind`` under the quick filter of format ``keep`` (None: none): the
    verdict (``spotscan_codes.VERDICT_...``), the reason code of a skip, and
    the fields of a kept spot."""
    if _line is None:
        raise RuntimeError("the decoding library has no spot scan")
    fields = Fields()
    reason = ctypes.c_int()
    verdict = _line(KIND_CODES[kind], 0 if keep is None else KEEP_CODES[keep], line, len(line),
                    ctypes.byref(fields), ctypes.byref(reason))
    if verdict < 0:
        raise ValueError(f"no scan of kind {kind!r} with keep {keep!r}")
    return verdict, reason.value, fields if verdict == codes.VERDICT_SPOT else None


def scan_wspr_frame(line: bytes, fields: Fields) -> Optional[str]:
    """The WSPR frame the fields of a spot on ``line`` make, if they make one."""
    if _wspr_frame is None:
        raise RuntimeError("the decoding library has no spot scan")
    frame = ctypes.create_string_buffer(14)
    if not _wspr_frame(line, len(line), ctypes.byref(fields), frame):
        return None
    return frame.value.decode("ascii")


def default_threads() -> int:
    """Threads that decide lines: enough to keep up with a plain file, and a
    core left for the rest."""
    return max(1, min(4, usable_cores() - 1))


class SpotScan:
    """A scan of one spot file of ``kind`` under the quick filter of format
    ``keep``; iterate it for its steps (``ScanStep``), up to and with the end.

    ``frames``: the spots of a wsprnet file that the quick filter lets
    through are decided by the library too, and (for ``keep`` "wspr") those
    that are receptions of WSPR frames given with their slot
    (``slot_seconds``). Raises OSError if the file cannot be scanned."""

    def __init__(self, path: str, kind: str, keep: str, *, frames: bool = False, slot_seconds: float = 0.0,
                 threads: Optional[int] = None) -> None:
        self._handle: Optional[int] = None
        if _open is None:
            raise OSError("the decoding library has no spot scan")
        options = Options(KIND_CODES[kind], KEEP_CODES[keep], int(frames), float(slot_seconds),
                          default_threads() if threads is None else int(threads))
        error = ctypes.create_string_buffer(256)
        handle = _open(os.fsencode(path), ctypes.byref(options), error, len(error))
        if not handle:
            raise OSError(f"{path}: {error.value.decode(errors='replace')}")
        self._handle = handle
        self._event = Event()

    def __iter__(self) -> Iterator[ScanStep]:
        event = self._event
        reference = ctypes.byref(event)
        end = codes.EVENT_END
        while self._handle is not None:
            _next(self._handle, reference)
            yield _step(event)
            if event.type == end:
                return

    def close(self) -> None:
        if getattr(self, "_handle", None) is not None:
            _close(self._handle)
            self._handle = None

    def __enter__(self) -> SpotScan:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()
