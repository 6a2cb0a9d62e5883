# SPDX-License-Identifier: MIT
"""WSPR frames as the messages radio software sends: call sign, locator and power."""

from __future__ import annotations

import ctypes
from typing import NamedTuple

from ._errors import FrameError
from ._library import Frame, fault_text, text_bytes, wspr_fields_to_frame_c, wspr_frame_to_fields_c

#: The power levels WSPR allows, in dBm; power letter A stands for the first.
WSPR_POWER_LEVELS = (0, 3, 7, 10, 13, 17, 20, 23, 27, 30, 33, 37, 40, 43, 47, 50, 53, 57, 60)

_FIELDS = {1: "callsign", 2: "locator", 3: "power_dbm"}
_INT32 = range(-(2**31), 2**31)


class WsprMessage(NamedTuple):
    """The fields of a WSPR frame."""

    callsign: str
    locator: str
    power_dbm: int


def _field_bytes(name: str, value: object) -> bytes:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be str, not {type(value).__name__}")
    # As a check reads it: a NUL does not end the field, it is a character
    # that fits no frame.
    return text_bytes(value)


def wspr_frame(callsign: str, locator: str, power_dbm: int) -> str:
    """The WSPR frame of a 6-character call sign, a 4-character locator and a
    power in dBm.

    The power must be one of ``WSPR_POWER_LEVELS``; it is never rounded. The
    fields must make a frame the encoder could have made (see
    ``is_wspr_frame``); a NUL or a non-ASCII character fits none. Otherwise
    ``ValueError`` names the field that is wrong; a field of the wrong type
    raises ``TypeError``.
    """
    call = _field_bytes("callsign", callsign)
    grid = _field_bytes("locator", locator)
    if isinstance(power_dbm, bool) or not isinstance(power_dbm, int):
        raise TypeError(f"power_dbm must be int, not {type(power_dbm).__name__}")
    if power_dbm not in _INT32:
        raise ValueError(f"power_dbm: {power_dbm} dBm is not a WSPR power level")
    frame = ctypes.create_string_buffer(14)
    result = wspr_fields_to_frame_c(call, grid, ctypes.c_int32(power_dbm), frame)
    if result == 0:
        return frame.value.decode("ascii")
    field = _FIELDS.get(result, "arguments")
    value = {"callsign": callsign, "locator": locator, "power_dbm": power_dbm}.get(field)
    if field == "power_dbm" and power_dbm not in WSPR_POWER_LEVELS:
        raise ValueError(f"power_dbm: {power_dbm} dBm is not a WSPR power level")
    raise ValueError(f"{field}: {value!r} does not fit a WSPR frame")


def wspr_message(frame: Frame) -> WsprMessage:
    """The call sign, locator and power in dBm of a WSPR frame.

    Raises ``FrameError`` (a ``ValueError``), with the character position at
    fault and the reason, if ``frame`` is not a WSPR frame the encoder could
    have made (see ``is_wspr_frame``), and ``TypeError`` if it is not ``str``
    or ``bytes``.
    """
    callsign = ctypes.create_string_buffer(7)
    locator = ctypes.create_string_buffer(5)
    power = ctypes.c_uint8()
    position = ctypes.c_uint8()
    result = wspr_frame_to_fields_c(
        text_bytes(frame), callsign, locator, ctypes.byref(power), ctypes.byref(position)
    )
    if result != 0:
        raise FrameError(frame, position.value, fault_text(result), kind="WSPR")
    return WsprMessage(callsign.value.decode("ascii"), locator.value.decode("ascii"), power.value)
