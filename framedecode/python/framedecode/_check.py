# SPDX-License-Identifier: MIT
"""Recognising our frames among received texts."""

from __future__ import annotations

import ctypes
from typing import Callable, Optional

from ._errors import FrameError
from ._library import Frame, check_ft4_frame_c, check_wspr_frame_c, fault_text, text_bytes


def _checked(check: Callable[..., int], kind: str, frame: Frame, index: Optional[int]) -> int:
    """The frame's sequence number, or FrameError naming the frame and where
    it goes wrong."""
    position = ctypes.c_uint8()
    result = check(text_bytes(frame), ctypes.byref(position))
    if result >= 0:
        return result
    raise FrameError(frame, position.value, fault_text(result), index=index, kind=kind)


def check_ft4_frame(frame: Frame, index: Optional[int] = None) -> int:
    return _checked(check_ft4_frame_c, "FT4", frame, index)


def check_wspr_frame(frame: Frame, index: Optional[int] = None) -> int:
    return _checked(check_wspr_frame_c, "WSPR", frame, index)


def is_ft4_frame(text: Frame) -> bool:
    """Whether ``text`` is an FT4 frame the encoder could have made.

    That is: exactly 13 characters, "CQ 4N", the sequence digit of frames 0 to
    7, seven letters A to Z, and a value below 2^32, so that decoding it gives
    the bits that were sent. About half of the texts that fit the pattern
    carry too large a value. A text with a NUL or a non-ASCII character in it
    is none. Raises ``TypeError`` if ``text`` is not ``str`` or ``bytes``.
    """
    return check_ft4_frame_c(text_bytes(text), None) >= 0


def is_wspr_frame(text: Frame) -> bool:
    """Whether ``text`` is a WSPR frame the encoder could have made.

    That is: exactly 13 characters in the pattern "SUUxxx llUU P" (sequence
    character 0, 1 or Q; digits; letters A to Z; locator letters A to R; power
    letter A to S) and a value below 2^39. A text with a NUL or a non-ASCII
    character in it is none. Raises ``TypeError`` if ``text`` is not ``str``
    or ``bytes``.
    """
    return check_wspr_frame_c(text_bytes(text), None) >= 0


def sequence_number(text: Frame) -> Optional[int]:
    """The place of an FT4 or WSPR frame in its sequence: 0 to 7 for FT4,
    0 to 2 for WSPR (which counts 0, 1, Q and then starts again), or ``None``
    if ``text`` is neither kind of frame (see ``is_ft4_frame`` and
    ``is_wspr_frame``)."""
    data = text_bytes(text)
    for check in (check_ft4_frame_c, check_wspr_frame_c):
        result = check(data, None)
        if result >= 0:
            return int(result)
    return None
