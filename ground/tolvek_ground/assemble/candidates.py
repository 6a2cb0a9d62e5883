# SPDX-License-Identifier: MIT
"""From spots to candidate frames: the frame check, then one frame per text and slot.

The quick filter of the format lets through the spots that may be frames
(``spots.quick_filter``); the frame check of the decoding library decides
which are; ``columns.group`` keeps one reception per receiver of each frame.
"""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Callable, Iterable, Optional

import framedecode

from ..records.slots import slot_of
from ..spots.quick_filter import quick_filter
from .columns import Receptions, group
from .types import CandidateFrame

if TYPE_CHECKING:
    from ..records import Schema
    from ..spots import Spot

_WSPR_SEQUENCE = {"0": 0, "1": 1, "Q": 2}
_FT4_SEQUENCE = {str(digit): digit for digit in range(10)}
_FRAME_LEN = framedecode.FRAME_LEN
# Distinct texts remembered between spots: the same frame comes from tens to
# hundreds of receivers, so most checks are answered from here.
_CACHE_LIMIT = 200_000

FrameOf = Callable[["Spot"], Optional[str]]


def _wspr_frame_of() -> FrameOf:
    cache: dict[tuple[str, str, Optional[int]], Optional[str]] = {}

    def frame_of(spot: Spot) -> Optional[str]:
        callsign = spot.callsign
        locator = spot.locator
        power = spot.power_dbm
        if type(power) is not int:
            return None  # no power, or not a number: no frame, and no key to remember it by
        key = (callsign, locator, power)
        try:
            return cache[key]
        except KeyError:
            pass
        try:
            text: Optional[str] = framedecode.wspr_frame(callsign, locator, power)
        except ValueError:
            text = None  # fields that make no frame
        if len(cache) >= _CACHE_LIMIT:
            cache.clear()
        cache[key] = text
        return text

    return frame_of


def _message_frame_of(is_frame: Callable[[str], bool]) -> FrameOf:
    cache: dict[str, Optional[str]] = {}

    def frame_of(spot: Spot) -> Optional[str]:
        message = spot.message
        try:
            return cache[message]
        except KeyError:
            pass
        # Reports drop trailing blanks, which JT9 frames may end in; the
        # frame check decides what is left.
        text: Optional[str] = message.rstrip().ljust(_FRAME_LEN)
        if len(text) != _FRAME_LEN or not is_frame(text):
            text = None
        if len(cache) >= _CACHE_LIMIT:
            cache.clear()
        cache[message] = text
        return text

    return frame_of


def _is_jt9_frame(text: str) -> bool:
    return framedecode.is_frame("jt9", text)


def frame_of(format_name: str) -> FrameOf:
    """The frame check of a format: the frame a spot carries, or None. A new
    function each time, with a cache of its own."""
    if format_name == "wspr":
        return _wspr_frame_of()
    if format_name == "ft4":
        return _message_frame_of(framedecode.is_ft4_frame)
    if format_name == "jt9":
        return _message_frame_of(_is_jt9_frame)
    raise ValueError(f"format {format_name!r} has no frames to look for")


def sequence_of(format_name: str) -> Callable[[str], Optional[int]]:
    """A frame's sequence index in the format (None for JT9)."""
    if format_name == "wspr":
        return lambda text: _WSPR_SEQUENCE[text[0]]
    if format_name == "ft4":
        return lambda text: _FT4_SEQUENCE[text[5]]
    if format_name == "jt9":
        return lambda text: None
    raise ValueError(f"format {format_name!r} has no frames to look for")


def candidate_of(schema: Schema) -> Callable[[Spot], Optional[tuple[int, str]]]:
    """The frame check of ``schema``'s format on one spot: the slot and frame
    of a candidate reception, else None. Spots of another mode are no
    candidates, nor are spots without a place on the band."""
    format_name = schema.format
    slot_seconds = schema.slot_seconds
    check = frame_of(format_name)
    # A WSPR frame's call sign is tried by the quick filter first: most spots end there.
    keeps = quick_filter(format_name).keeps if format_name == "wspr" else None

    def candidate(spot: Spot) -> Optional[tuple[int, str]]:
        if spot.mode != format_name or (keeps is not None and not keeps(spot.callsign)):
            return None
        text = check(spot)
        if text is None or not math.isfinite(spot.frequency_hz):
            return None  # no frame, or no place on the band: it could tie or part nothing
        return slot_of(spot.time, slot_seconds), text

    return candidate


def add_candidates(spots: Iterable[Spot], schema: Schema, receptions: Receptions) -> None:
    """Adds the candidate receptions among ``spots`` to ``receptions``."""
    candidate = candidate_of(schema)
    for spot in spots:
        found = candidate(spot)
        if found is not None:
            receptions.add_spot(found[0], found[1], spot)


def candidate_frames(spots: Iterable[Spot], schema: Schema) -> list[CandidateFrame]:
    """The spots that pass the frame check of ``schema``'s format, one
    ``CandidateFrame`` per text and slot with one reception per receiver
    (see ``columns.group``). Frames come out sorted by slot and text, their
    receptions by receiver."""
    receptions = Receptions()
    add_candidates(spots, schema, receptions)
    return group(receptions).candidate_frames(schema.slot_seconds, sequence_of(schema.format))
