# SPDX-License-Identifier: MIT
"""Spot files read in bulk by the C library (see spotscan.h): the lines it is
sure of decided there, every other line handed back with its number."""

from __future__ import annotations

import ctypes
import os
from typing import Optional

from ._cores import usable_cores
from ._library import library

#: The kinds of spot source a scan reads, by the names the ground station gives them.
SCAN_KINDS = {"wsprnet": 1, "wsprd-spots": 2, "all-wspr": 3, "all-txt": 4}
#: The kinds whose candidate frames a scan groups itself.
GROUP_KINDS = ("wsprnet",)
#: The quick filter's rules, by the schema format they belong to.
SCAN_KEEPS = {"wspr": 1, "ft4": 2, "jt9": 3}

HANDBACK, ORDINARY, SPOT, SKIP, TOO_LONG = 0, 1, 2, 3, 4
EVENT_HANDBACK, EVENT_COMMIT, EVENT_END = 1, 2, 3
#: SpotScanEvent.error: how a read broke off, by the exception Python's gzip module raises.
READ_ERRORS = {1: "EOFError", 2: "BadGzipFile", 3: "error", 4: "OSError"}
#: Reasons of skipped lines, by their codes.
REASONS = ("other mode", "own transmission", "blank line")
NO_POWER = -(2**31)

_FEATURE_SCAN, _FEATURE_GZIP = 1, 2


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


class _Options(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int), ("keep", ctypes.c_int), ("group", ctypes.c_int), ("wspr_frames", ctypes.c_int),
        ("slot_seconds", ctypes.c_double), ("done_line", ctypes.c_int64), ("batch_lines", ctypes.c_int64),
        ("threads", ctypes.c_int),
    ]


class Event(ctypes.Structure):
    """One step of a scan; its texts and arrays last until the next step
    (``batch_bytes`` copies a batch's out)."""

    _fields_ = [
        ("type", ctypes.c_int), ("error", ctypes.c_int), ("line", ctypes.c_int64),
        ("text", ctypes.c_void_p), ("length", ctypes.c_size_t), ("too_long", ctypes.c_int),
        ("spots", ctypes.c_int64), ("skipped", ctypes.c_int64 * 3),
        ("first_skipped_lines", ctypes.c_int64 * 5), ("first_skipped_reasons", ctypes.c_int * 5),
        ("first_skipped", ctypes.c_int),
        ("slots", ctypes.c_void_p), ("reception_counts", ctypes.c_void_p), ("texts", ctypes.c_void_p),
        ("frame_count", ctypes.c_size_t),
        ("snrs", ctypes.c_void_p), ("frequencies", ctypes.c_void_p), ("lines", ctypes.c_void_p),
        ("reception_count", ctypes.c_size_t),
        ("names", ctypes.c_void_p), ("names_length", ctypes.c_size_t),
        ("grids", ctypes.c_void_p), ("grids_length", ctypes.c_size_t),
        ("flushed", ctypes.c_int64),
    ]


def batch_bytes(event: Event) -> tuple[bytes, ...]:
    """The candidate frames of a commit or end step, copied out as they lie:
    the frames' slots, reception counts and texts (13 bytes each), the
    receptions' SNRs, frequencies and lines, and the receivers' names and
    locators, each joined by LF. Compact, to be kept a while; ``batch_columns`` reads them."""
    frames, receptions = event.frame_count, event.reception_count
    if not frames:
        return ()
    return (ctypes.string_at(event.slots, 8 * frames), ctypes.string_at(event.reception_counts, 4 * frames),
            ctypes.string_at(event.texts, 13 * frames), ctypes.string_at(event.snrs, 4 * receptions),
            ctypes.string_at(event.frequencies, 8 * receptions), ctypes.string_at(event.lines, 8 * receptions),
            ctypes.string_at(event.names, event.names_length), ctypes.string_at(event.grids, event.grids_length))


def batch_columns(batch: tuple[bytes, ...]) -> tuple[list, list, bytes, list, list, list, list, list]:
    """A batch of ``batch_bytes`` as lists: the frames' slots, reception counts
    and texts (13 bytes each), and the receptions' SNRs, frequencies, lines,
    receivers' names and their locators."""
    if not batch:
        return [], [], b"", [], [], [], [], []
    slots, counts, texts, snrs, frequencies, lines, names, grids = batch
    return (memoryview(slots).cast("q").tolist(), memoryview(counts).cast("I").tolist(), texts,
            memoryview(snrs).cast("i").tolist(), memoryview(frequencies).cast("d").tolist(),
            memoryview(lines).cast("q").tolist(), names.decode("utf-8", "surrogatepass").split("\n"),
            grids.decode("utf-8", "surrogatepass").split("\n"))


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
_open = _function("SpotScanOpen", ctypes.c_void_p, [ctypes.c_char_p, ctypes.POINTER(_Options), ctypes.c_char_p,
                                                    ctypes.c_size_t])
_next = _function("SpotScanNext", ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(Event)])
_add_spot = _function("SpotScanAddSpot", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int64, ctypes.c_char_p,
                                                        ctypes.c_int64, ctypes.c_char_p, ctypes.c_size_t,
                                                        ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int32,
                                                        ctypes.c_double])
_close = _function("SpotScanClose", None, [ctypes.c_void_p])


def scan_support() -> tuple[bool, bool]:
    """Whether the library scans spot files, and whether it reads gzip ones (ISA-L)."""
    if _features is None:
        return False, False
    features = _features()
    return bool(features & _FEATURE_SCAN), bool(features & _FEATURE_GZIP)


def scan_line(kind: str, keep: Optional[str], line: bytes) -> tuple[int, int, Optional[Fields]]:
    """The scan's verdict on one line (without its line end) of a source of
    ``kind`` under the quick filter of format ``keep`` (None: none): the
    verdict, the reason code of a skip, and the fields of a spot."""
    if _line is None:
        raise RuntimeError("the decoding library has no spot scan")
    fields = Fields()
    reason = ctypes.c_int()
    verdict = _line(SCAN_KINDS[kind], 0 if keep is None else SCAN_KEEPS[keep], line, len(line),
                    ctypes.byref(fields), ctypes.byref(reason))
    if verdict < 0:
        raise ValueError(f"no scan of kind {kind!r} with keep {keep!r}")
    return verdict, reason.value, fields if verdict == SPOT else None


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
    """A scan of one spot file; ``next()`` gives its steps as ``Event``.

    ``group``: the spots the quick filter lets through are checked for WSPR
    frames (``wspr_frames``) and grouped by slot (``slot_seconds``) in
    batches of ``batch_lines`` lines, spots up to ``done_line`` left out.
    Raises OSError if the file cannot be scanned."""

    def __init__(self, path: str, kind: str, keep: str, *, group: bool = False, wspr_frames: bool = False,
                 slot_seconds: float = 0.0, done_line: int = 0, batch_lines: int = 1,
                 threads: Optional[int] = None) -> None:
        self._handle: Optional[int] = None
        if _open is None:
            raise OSError("the decoding library has no spot scan")
        options = _Options(SCAN_KINDS[kind], SCAN_KEEPS[keep], int(group), int(wspr_frames), float(slot_seconds),
                           int(done_line), int(batch_lines), default_threads() if threads is None else int(threads))
        error = ctypes.create_string_buffer(256)
        handle = _open(os.fsencode(path), ctypes.byref(options), error, len(error))
        if not handle:
            raise OSError(f"{path}: {error.value.decode(errors='replace')}")
        self._handle = handle
        self.event = Event()
        self._event_ref = ctypes.byref(self.event)

    def next(self) -> int:
        """The next step's type (EVENT_...), with the step in ``event``."""
        return _next(self._handle, self._event_ref)

    def add_spot(self, line: int, candidate: Optional[tuple[int, str, str, str, int, float]] = None) -> None:
        """The station's reader made a spot of the line handed back last;
        ``candidate`` is its reception (slot, frame, receiver, receiver's
        locator, snr, frequency) if it is one."""
        if candidate is None:
            _add_spot(self._handle, line, None, 0, None, 0, None, 0, 0, 0.0)
            return
        slot, frame, name, grid, snr, frequency = candidate
        encoded = name.encode("utf-8", "surrogatepass")
        encoded_grid = grid.encode("utf-8", "surrogatepass")
        _add_spot(self._handle, line, frame.encode("ascii"), slot, encoded, len(encoded), encoded_grid,
                  len(encoded_grid), snr, frequency)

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
