"""Decode tolvek frames received off the air.

``decode_superframe`` turns FT4 frames ("CQ 4N0CIYHRZZ", ...) back into the
bytes they carry, 4 bytes a frame; ``decode_wspr_frame`` turns one WSPR frame
("018SVH HK68 D") into 5 bytes holding its 39 bits. Decoding is lenient, like
the C library underneath: a character outside a position's alphabet counts as
digit 0, and a frame of the wrong length is cut or padded, so frame content
never raises. Only arguments of the wrong type or count do.

The work is done by ``libframedecode.so``, loaded from beside this module or
from the path in the environment variable ``FRAMEDECODE_LIBRARY``.
"""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path
from typing import Callable, Sequence, Union

__all__ = [
    "FRAME_LEN",
    "FT4_FRAME_BYTES",
    "MAX_FRAMES",
    "WSPR_FRAME_BYTES",
    "decode_superframe",
    "decode_wspr_frame",
]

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
    path = os.environ.get("FRAMEDECODE_LIBRARY") or str(Path(__file__).with_name("libframedecode.so"))
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise ImportError(f"framedecode: cannot load the decoding library {path!r}: {error}") from error


_library = _load_library()

# The C functions take only pointers and small unsigned integers, and every
# call below passes ctypes arrays and integers already checked to be in range,
# which ctypes passes as they are. Declaring argtypes would add a conversion
# per argument on every call (about 0.5 us, more than the decoding itself).
_decode_superframe_c = _library.DecodeSuperframe
_decode_superframe_c.restype = None
_decode_wspr_frame_c = _library.DecodeWsprFrame
_decode_wspr_frame_c.restype = None

_ROW_LEN = FRAME_LEN + 1
_OUTPUT_TYPES = [ctypes.c_char * (FT4_FRAME_BYTES * count) for count in range(MAX_FRAMES + 1)]
_WSPR_OUTPUT_TYPE = ctypes.c_char * WSPR_FRAME_BYTES
# Per frame count: the length of 13-character frames joined by NULs, the
# separators where they stand (every 14th byte) and the output size.
_JOINED = [
    (_ROW_LEN * count - 1, bytes(max(count - 1, 0)), FT4_FRAME_BYTES * count) for count in range(MAX_FRAMES + 1)
]
_SEQUENCES = (list, tuple)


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


def _frame_bytes(frame: object) -> bytes:
    """The bytes the C library reads for one frame."""
    if type(frame) is bytes:
        return frame
    if isinstance(frame, str):
        # surrogatepass: any str encodes, so content never raises.
        return frame.encode("utf-8", "surrogatepass")
    if isinstance(frame, bytes):
        return bytes(frame)
    raise TypeError(f"a frame must be str or bytes, not {type(frame).__name__}")


def _load_rows(view: memoryview, frames: Sequence[Frame]) -> None:
    """Lays the frames out in rows of 14 bytes, one by one, cut at 13."""
    for index, frame in enumerate(frames):
        text = _frame_bytes(frame)[:FRAME_LEN]
        start = _ROW_LEN * index
        view[start : start + len(text)] = text
        view[start + len(text)] = 0


def _make_decode_superframe() -> Callable[[Sequence[Frame]], bytes]:
    # The constants of the hot path as closure cells: cheaper to reach than
    # module globals, which matters at about a microsecond a call.
    sequences = _SEQUENCES
    joined_by_count = _JOINED
    max_frames = MAX_FRAMES
    separator_positions = slice(FRAME_LEN, None, _ROW_LEN)
    rows_of_this_thread = _rows
    decode = _decode_superframe_c
    load_rows = _load_rows

    def decode_superframe(frames: Sequence[Frame]) -> bytes:
        """Decode FT4 frames, given in the order they were sent.

        Returns ``4 * len(frames)`` bytes: frame ``i`` in bytes ``4*i`` to
        ``4*i + 3``, least significant byte first. The sequence digit and the
        fixed text "CQ 4N" are not checked. A ``str`` frame is read as its UTF-8
        bytes; a frame is cut at 13 characters or at a NUL, and a shorter one
        decodes as if padded with NULs.

        Raises ``TypeError`` if ``frames`` is not a sequence of ``str`` or
        ``bytes`` (a single string is refused, not split into characters), and
        ``ValueError`` for 0 frames or more than ``MAX_FRAMES``.
        """
        if type(frames) not in sequences and (
            isinstance(frames, (str, bytes, bytearray)) or not isinstance(frames, Sequence)
        ):
            raise TypeError(f"frames must be a sequence of str or bytes, not {type(frames).__name__}")
        count = len(frames)
        if not 0 < count <= max_frames:
            raise ValueError(f"a superframe has 1 to {max_frames} frames, not {count}")
        view, pointers, outputs, rows = rows_of_this_thread.state
        joined_len, separators, out_size = joined_by_count[count]
        # The usual case in one copy: str frames of exactly 13 characters with
        # no NUL in them. Joined by NULs they fill the rows as the C function
        # reads them (up to the NUL, at most 13 characters), and then the only
        # NULs are the separators, one at the end of each row.
        try:
            joined: bytes | None = "\0".join(frames).encode()  # type: ignore[arg-type]
        except (TypeError, UnicodeEncodeError):
            joined = None
        if (
            joined is not None
            and len(joined) == joined_len
            and joined[separator_positions] == separators
            and joined.count(b"\0") == count - 1
        ):
            rows.raw = joined
        else:
            load_rows(view, frames)
        out = outputs[count]
        decode(pointers, count, out, out_size)
        return out.raw

    return decode_superframe


decode_superframe = _make_decode_superframe()


def decode_wspr_frame(frame: Frame) -> bytes:
    """Decode one WSPR frame into 5 bytes holding its 39 bits.

    Bits 0 to 38 are those the frame carries; bit 7 of the last byte is 0.
    Raises ``TypeError`` if ``frame`` is not ``str`` or ``bytes``.
    """
    out = _WSPR_OUTPUT_TYPE()
    # bytes pass as a pointer to their NUL-terminated contents.
    _decode_wspr_frame_c(_frame_bytes(frame), out)
    return out.raw
