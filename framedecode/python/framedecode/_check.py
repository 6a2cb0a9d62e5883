"""Recognising our frames among received texts."""

from __future__ import annotations

import ctypes
from typing import Callable, Optional, Union

from ._library import check_ft4_frame_c, check_wspr_frame_c, frame_bytes

Frame = Union[str, bytes]

# The negative results of the C checks.
FAULTS = {
    -1: "not 13 characters long",
    -2: "not the pattern's fixed character",
    -3: "not a sequence character",
    -4: "outside the position's alphabet",
    -5: "value needs more bits than a frame carries",
}


def _checked(check: Callable[..., int], kind: str, frame: object, index: Optional[int]) -> int:
    """The frame's sequence number, or ValueError naming the frame and where
    it goes wrong."""
    position = ctypes.c_uint8()
    result = check(frame_bytes(frame), ctypes.byref(position))
    if result >= 0:
        return result
    which = f"frame {index} " if index is not None else "frame "
    raise ValueError(
        f"{which}{frame!r} is not a{kind} frame: position {position.value}: {FAULTS.get(result, 'unknown fault')}"
    )


def check_ft4_frame(frame: object, index: Optional[int] = None) -> int:
    return _checked(check_ft4_frame_c, "n FT4", frame, index)


def check_wspr_frame(frame: object, index: Optional[int] = None) -> int:
    return _checked(check_wspr_frame_c, " WSPR", frame, index)


def is_ft4_frame(text: Frame) -> bool:
    """Whether ``text`` is an FT4 frame the encoder could have made.

    That is: exactly 13 characters, "CQ 4N", a sequence digit, seven letters
    A to Z, and a value below 2^32, so that decoding it gives the bits that
    were sent. About half of the texts that fit the pattern carry too large a
    value. Raises ``TypeError`` if ``text`` is not ``str`` or ``bytes``.
    """
    return check_ft4_frame_c(frame_bytes(text), None) >= 0


def is_wspr_frame(text: Frame) -> bool:
    """Whether ``text`` is a WSPR frame the encoder could have made.

    That is: exactly 13 characters in the pattern "SUUxxx llUU P" (sequence
    character 0, 1 or Q; digits; letters A to Z; locator letters A to R; power
    letter A to S) and a value below 2^39. Raises ``TypeError`` if ``text`` is
    not ``str`` or ``bytes``.
    """
    return check_wspr_frame_c(frame_bytes(text), None) >= 0


def sequence_number(text: Frame) -> Optional[int]:
    """The place of an FT4 or WSPR frame in its sequence: 0 to 9 for FT4,
    0 to 2 for WSPR (which counts 0, 1, Q and then starts again), or ``None``
    if ``text`` is neither kind of frame."""
    data = frame_bytes(text)
    for check in (check_ft4_frame_c, check_wspr_frame_c):
        result = check(data, None)
        if result >= 0:
            return int(result)
    return None
