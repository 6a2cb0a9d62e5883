# SPDX-License-Identifier: MIT
"""Loading libframedecode.so and the C functions it exports."""

from __future__ import annotations

import ctypes
import os
from typing import Union

#: A frame as received: text, or the bytes of a spot file or a socket.
Frame = Union[str, bytes]

#: Characters in a frame.
FRAME_LEN = 13
#: Most frames in one superframe.
MAX_FRAMES = 8
#: Bytes one FT4 frame decodes to (32 bits).
FT4_FRAME_BYTES = 4
#: Bytes one WSPR frame decodes to (39 bits; the top bit of the last byte is 0).
WSPR_FRAME_BYTES = 5


def _load_library() -> ctypes.CDLL:
    path = os.environ.get("FRAMEDECODE_LIBRARY") or os.path.join(os.path.dirname(__file__), "libframedecode.so")
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise ImportError(f"framedecode: cannot load the decoding library {path!r}: {error}") from error


library = _load_library()

# The C functions take only pointers and small integers, and every call in
# this package passes ctypes objects, bytes and integers already checked to be
# in range, which ctypes passes as they are. Declaring argtypes would add a
# conversion per argument on every call (about 0.5 us, more than the decoding
# itself), so only the result types are declared.
decode_superframe_c = library.DecodeSuperframe
decode_superframe_c.restype = None
decode_wspr_frame_c = library.DecodeWsprFrame
decode_wspr_frame_c.restype = None
check_ft4_frame_c = library.CheckFt4Frame
check_ft4_frame_c.restype = ctypes.c_int
check_wspr_frame_c = library.CheckWsprFrame
check_wspr_frame_c.restype = ctypes.c_int
wspr_fields_to_frame_c = library.WsprFieldsToFrame
wspr_fields_to_frame_c.restype = ctypes.c_int
wspr_frame_to_fields_c = library.WsprFrameToFields
wspr_frame_to_fields_c.restype = ctypes.c_int
frame_fault_text_c = library.FrameFaultText
frame_fault_text_c.restype = ctypes.c_char_p
frame_fault_text_c.argtypes = [ctypes.c_int]


def fault_text(code: int) -> str:
    """The library's reason for a negative check result, in words."""
    text: bytes = frame_fault_text_c(code)
    return text.decode("ascii")


def frame_bytes(frame: object) -> bytes:
    """The bytes the C library reads for one frame: a str as UTF-8."""
    if type(frame) is bytes:
        return frame
    if isinstance(frame, str):
        # surrogatepass: any str encodes, so content never raises.
        return frame.encode("utf-8", "surrogatepass")
    if isinstance(frame, bytes):
        return bytes(frame)
    raise TypeError(f"a frame must be str or bytes, not {type(frame).__name__}")


# A byte in no alphabet of any frame, standing for every character that is
# in none: NUL and anything outside ASCII.
_NO_FRAME_CHARACTER = b"\x80"


def text_bytes(text: object) -> bytes:
    """The bytes a check judges for one text: one byte per character, and no
    NUL, so that the C function, which reads up to a NUL, sees the whole text
    and gives positions and lengths in characters. A NUL or a non-ASCII
    character (in no alphabet) becomes a byte that is in none either."""
    if type(text) is str:
        data = text.encode("ascii") if text.isascii() else _non_ascii_bytes(text)
    elif isinstance(text, str):
        data = _non_ascii_bytes(text)
    elif isinstance(text, bytes):
        data = bytes(text)
    else:
        raise TypeError(f"a frame must be str or bytes, not {type(text).__name__}")
    return data.replace(b"\0", _NO_FRAME_CHARACTER) if b"\0" in data else data


def _non_ascii_bytes(text: str) -> bytes:
    return bytes(min(ord(character), 0x80) for character in text)
