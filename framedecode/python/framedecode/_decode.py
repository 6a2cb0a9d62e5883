# SPDX-License-Identifier: MIT
"""Decoding FT4 superframes and WSPR frames into bytes."""

from __future__ import annotations

import ctypes
import threading
from itertools import islice
from typing import Optional, Sequence

from ._check import check_ft4_frame, check_wspr_frame
from ._library import (
    FRAME_LEN,
    Frame,
    FT4_FRAME_BYTES,
    MAX_FRAMES,
    WSPR_FRAME_BYTES,
    decode_superframe_c,
    decode_wspr_frame_c,
    frame_bytes,
)

_ROW_LEN = FRAME_LEN + 1
_OUTPUT_TYPES = [ctypes.c_char * (FT4_FRAME_BYTES * count) for count in range(MAX_FRAMES + 1)]
_WSPR_OUTPUT_TYPE = ctypes.c_char * WSPR_FRAME_BYTES
# Per frame count: the length of 13-character frames joined by NULs, the
# separators where they stand (every 14th byte) and the output size.
_JOINED = [
    (_ROW_LEN * count - 1, bytes(max(count - 1, 0)), FT4_FRAME_BYTES * count) for count in range(MAX_FRAMES + 1)
]
_SEQUENCES = (list, tuple)
_SEPARATOR_POSITIONS = slice(FRAME_LEN, None, _ROW_LEN)


class _Rows(threading.local):
    """Each thread's frame rows, the pointers to them and output buffers,
    made once, so that a call only copies text into memory that exists."""

    def __init__(self) -> None:
        rows = (ctypes.c_char * (_ROW_LEN * MAX_FRAMES))()
        base = ctypes.addressof(rows)
        pointers = (ctypes.c_void_p * MAX_FRAMES)(*(base + _ROW_LEN * i for i in range(MAX_FRAMES)))
        # Every call writes all of its output, so a buffer serves again.
        outputs = [output_type() for output_type in _OUTPUT_TYPES]
        # One attribute: each look-up in a thread-local costs.
        self.state = (memoryview(rows).cast("B"), pointers, outputs, rows)


_rows = _Rows()


def _load_rows(view: memoryview, frames: Sequence[Frame]) -> None:
    """Lays the frames out in rows of 14 bytes, one by one, cut at 13."""
    for index, frame in enumerate(frames):
        text = frame_bytes(frame)[:FRAME_LEN]
        start = _ROW_LEN * index
        view[start : start + len(text)] = text
        view[start + len(text)] = 0


def decode_superframe(frames: Sequence[Frame], *, strict: bool = False) -> bytes:
    """Decode FT4 frames, given in the order they were sent.

    Returns ``4 * len(frames)`` bytes: frame ``i`` in bytes ``4*i`` to
    ``4*i + 3``, least significant byte first. The sequence digit and the
    fixed text "CQ 4N" are not checked. A ``str`` frame is read as its UTF-8
    bytes; a frame is cut at 13 characters or at a NUL, and a shorter one
    decodes as if padded with NULs.

    With ``strict=True`` every frame must be one the encoder could have made
    (see ``is_ft4_frame``; a NUL anywhere in a frame makes it none); the first
    that is not raises ``FrameError`` (a ``ValueError``) with its index, the
    character position at fault and the reason. Without it, decoding is
    lenient.

    Raises ``TypeError`` if ``frames`` is not a sequence of ``str`` or
    ``bytes`` (a single string is refused, not split into characters), and
    ``ValueError`` for 0 frames or more than ``MAX_FRAMES``. A sequence other
    than a list or tuple is read by iterating it (at most ``MAX_FRAMES + 1``
    items), so the result is computed from the frames it holds, whatever its
    ``len()`` says.
    """
    if type(frames) not in _SEQUENCES:
        if isinstance(frames, (str, bytes, bytearray)) or not isinstance(frames, Sequence):
            raise TypeError(f"frames must be a sequence of str or bytes, not {type(frames).__name__}")
        # What it holds, not what len() claims; never more than one too many.
        frames = list(islice(frames, MAX_FRAMES + 1))
        if len(frames) > MAX_FRAMES:
            raise ValueError(f"a superframe has 1 to {MAX_FRAMES} frames, not more")
    count = len(frames)
    if not 0 < count <= MAX_FRAMES:
        raise ValueError(f"a superframe has 1 to {MAX_FRAMES} frames, not {count}")
    if strict:
        for index, frame in enumerate(frames):
            check_ft4_frame(frame, index)
    view, pointers, outputs, rows = _rows.state
    joined_len, separators, out_size = _JOINED[count]
    # The usual case in one copy: str frames of exactly 13 characters with no
    # NUL in them. Joined by NULs they fill the rows as the C function reads
    # them (up to the NUL, at most 13 characters), and then the only NULs are
    # the separators, one at the end of each row.
    try:
        joined: Optional[bytes] = "\0".join(frames).encode()  # type: ignore[arg-type]
    except (TypeError, UnicodeEncodeError):
        joined = None
    if (
        joined is not None
        and len(joined) == joined_len
        and joined[_SEPARATOR_POSITIONS] == separators
        and joined.count(b"\0") == count - 1
    ):
        rows.raw = joined
    else:
        _load_rows(view, frames)
    out = outputs[count]
    decode_superframe_c(pointers, count, out, out_size)
    return out.raw


def decode_wspr_frame(frame: Frame, *, strict: bool = False) -> bytes:
    """Decode one WSPR frame into 5 bytes holding its 39 bits.

    Bits 0 to 38 are those the frame carries; bit 7 of the last byte is 0.
    With ``strict=True`` the frame must be one the encoder could have made
    (see ``is_wspr_frame``), or ``FrameError`` (a ``ValueError``) gives the
    character position at fault and the reason.
    Raises ``TypeError`` if ``frame`` is not ``str`` or ``bytes``.
    """
    if strict:
        check_wspr_frame(frame)
    out = _WSPR_OUTPUT_TYPE()
    # bytes pass as a pointer to their NUL-terminated contents.
    decode_wspr_frame_c(frame_bytes(frame), out)
    return out.raw
