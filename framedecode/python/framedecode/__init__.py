# SPDX-License-Identifier: MIT
"""Decode tolvek frames received off the air, and recognise them among spots.

``decode_superframe`` turns FT4 frames ("CQ 4N0CIYHRZZ", ...) back into the
bytes they carry, 4 bytes a frame; ``decode_wspr_frame`` turns one WSPR frame
("018SVH HK68 D") into 5 bytes holding its 39 bits. Decoding is lenient, like
the C library underneath: a character outside a position's alphabet counts as
digit 0, and a frame of the wrong length is cut or padded, so frame content
never raises unless ``strict=True`` asks for only frames the encoder could
have made; then a ``FrameError`` (a ``ValueError``) gives the frame's index,
the character position at fault and the reason, in the C library's words. ``is_ft4_frame``, ``is_wspr_frame`` and ``sequence_number`` tell
our frames from other texts; ``wspr_frame`` and ``wspr_message`` convert
between a WSPR frame and its call sign, locator and power. ``SpotScan``
reads spot files in bulk (see ``_scan``), with the codes it shares with the C
library in ``spotscan_codes``.

The work is done by ``libframedecode.so``, loaded from beside this module or
from the path in the environment variable ``FRAMEDECODE_LIBRARY``.
"""

from ._check import is_ft4_frame, is_wspr_frame, sequence_number
from ._codec import FORMATS, check_frame, decode_frames, encode_frames, frame_bits, is_frame
from ._decode import decode_superframe, decode_wspr_frame
from ._errors import FrameError
from ._library import FRAME_LEN, FT4_FRAME_BYTES, MAX_FRAMES, WSPR_FRAME_BYTES, Frame
from ._scan import ScanReceptions, ScanStep, SpotScan, scan_line, scan_support, scan_wspr_frame
from ._wspr import WSPR_POWER_LEVELS, WsprMessage, wspr_frame, wspr_message

__all__ = [
    "FORMATS",
    "FRAME_LEN",
    "FT4_FRAME_BYTES",
    "Frame",
    "FrameError",
    "MAX_FRAMES",
    "ScanReceptions",
    "ScanStep",
    "SpotScan",
    "WSPR_FRAME_BYTES",
    "WSPR_POWER_LEVELS",
    "WsprMessage",
    "check_frame",
    "decode_superframe",
    "decode_frames",
    "decode_wspr_frame",
    "encode_frames",
    "frame_bits",
    "is_frame",
    "is_ft4_frame",
    "is_wspr_frame",
    "scan_line",
    "scan_support",
    "scan_wspr_frame",
    "sequence_number",
    "wspr_frame",
    "wspr_message",
]
