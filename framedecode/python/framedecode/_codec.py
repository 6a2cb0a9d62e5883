# SPDX-License-Identifier: MIT
"""Whole records of any format: bits to frames, frames to bits, frame checks."""

from __future__ import annotations

import ctypes
from itertools import islice
from collections.abc import Sequence
from typing import Dict, List, Optional

from ._errors import FrameError
from ._library import FRAME_LEN, MAX_FRAMES, fault_text, frame_bytes, library, text_bytes

#: The formats, as the C functions number them.
FORMATS: Dict[str, int] = {"wspr": 0, "ft4": 1, "jt9": 2}

_ROW_LEN = FRAME_LEN + 1

_frame_bits_c = library.FrameBits
_frame_bits_c.restype = ctypes.c_int
_frame_bits_c.argtypes = [ctypes.c_int]
_encode_frames_c = library.EncodeFrames
_encode_frames_c.restype = ctypes.c_int
_encode_frames_c.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32]
_decode_frames_c = library.DecodeFrames
_decode_frames_c.restype = ctypes.c_int
_decode_frames_c.argtypes = [
    ctypes.c_int,
    ctypes.POINTER(ctypes.c_char_p),
    ctypes.c_uint32,
    ctypes.c_void_p,
    ctypes.c_uint32,
]
_check_frame_c = library.CheckFrame
_check_frame_c.restype = ctypes.c_int
_check_frame_c.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint8)]


def _format_number(format: str) -> int:
    try:
        return FORMATS[format]
    except (KeyError, TypeError):
        raise ValueError(f"unknown format {format!r}; one of {', '.join(FORMATS)}") from None


def frame_bits(format: str) -> int:
    """Bits one frame of ``format`` ("wspr", "ft4" or "jt9") carries: 39, 32 or 63."""
    return int(_frame_bits_c(_format_number(format)))


def encode_frames(format: str, data: bytes, bit_len: Optional[int] = None) -> List[str]:
    """The frames carrying bits 0 ... ``bit_len - 1`` of ``data`` (bit p is bit
    p mod 8, least significant first, of byte p div 8); all of ``data`` when
    ``bit_len`` is None. Raises ``ValueError`` for an unknown format, no bits,
    more bits than ``data`` holds or than 8 frames carry."""
    number = _format_number(format)
    data = bytes(data)
    if bit_len is None:
        bit_len = 8 * len(data)
    if not 0 < bit_len <= 8 * len(data):
        raise ValueError(f"bit_len must be 1 ... {8 * len(data)} for {len(data)} bytes, not {bit_len}")
    limit = MAX_FRAMES * frame_bits(format)
    if bit_len > limit:
        raise ValueError(f"{bit_len} bits need more than {MAX_FRAMES} {format} frames ({limit} bits)")
    rows = ctypes.create_string_buffer(_ROW_LEN * MAX_FRAMES)
    count = _encode_frames_c(number, data, bit_len, rows, MAX_FRAMES)
    if count <= 0:
        raise ValueError(f"{format} frames refused {bit_len} bits")
    raw = rows.raw
    return [raw[_ROW_LEN * i : _ROW_LEN * i + FRAME_LEN].decode("ascii") for i in range(count)]


def decode_frames(format: str, frames: Sequence[object]) -> bytes:
    """The bits 1 to 8 frames of ``format`` carry, frame i at bits
    ``i * frame_bits(format)`` on, in ``ceil(count * frame_bits / 8)`` bytes
    (unused top bits 0). Lenient like ``decode_superframe``: check the frames
    with ``check_frame`` first. Raises ``ValueError`` for an unknown format or
    a count outside 1 ... 8, ``TypeError`` for a frame not ``str`` or ``bytes``.
    A sequence other than a list or tuple is read by iterating it, so the
    result comes from the frames it holds, whatever its ``len()`` says."""
    number = _format_number(format)
    if isinstance(frames, (str, bytes, bytearray)):
        raise TypeError("frames must be a sequence of str or bytes, not a single text")
    if type(frames) not in (list, tuple):
        if not isinstance(frames, Sequence):
            raise TypeError(f"frames must be a sequence of str or bytes, not {type(frames).__name__}")
        # What it holds, not what len() claims; never more than one too many.
        frames = list(islice(frames, MAX_FRAMES + 1))
    count = len(frames)
    if not 0 < count <= MAX_FRAMES:
        raise ValueError(f"1 to {MAX_FRAMES} frames decode at once, not {count}")
    texts = (ctypes.c_char_p * count)(*(frame_bytes(frame)[:FRAME_LEN] for frame in frames))
    size = (count * frame_bits(format) + 7) // 8
    out = ctypes.create_string_buffer(size)
    written = _decode_frames_c(number, texts, count, out, size)
    if written <= 0:
        raise ValueError(f"{format} decoding refused {count} frames")
    return out.raw


def check_frame(format: str, frame: object, index: Optional[int] = None) -> int:
    """The sequence number of a frame the ``format``'s encoder could have made
    (WSPR 0 ... 2, FT4 0 ... 7, JT9 always 0). Otherwise ``FrameError`` names
    the frame (and ``index``, if given), the character position at fault and
    the reason."""
    number = _format_number(format)
    position = ctypes.c_uint8()
    result = _check_frame_c(number, text_bytes(frame), ctypes.byref(position))
    if result >= 0:
        return int(result)
    raise FrameError(frame, position.value, fault_text(result), index=index, kind=format.upper())  # type: ignore[arg-type]


def is_frame(format: str, text: object) -> bool:
    """Whether ``text`` is a frame the ``format``'s encoder could have made;
    a text with a NUL or a non-ASCII character in it is none."""
    return _check_frame_c(_format_number(format), text_bytes(text), None) >= 0
