"""Loading libframedecode.so and the C functions it exports."""

from __future__ import annotations

import ctypes
import os
from pathlib import Path

#: Characters in a frame.
FRAME_LEN = 13
#: Most frames in one superframe.
MAX_FRAMES = 8
#: Bytes one FT4 frame decodes to (32 bits).
FT4_FRAME_BYTES = 4
#: Bytes one WSPR frame decodes to (39 bits; the top bit of the last byte is 0).
WSPR_FRAME_BYTES = 5


def _load_library() -> ctypes.CDLL:
    path = os.environ.get("FRAMEDECODE_LIBRARY") or str(Path(__file__).with_name("libframedecode.so"))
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
