# SPDX-License-Identifier: MIT
"""From spots to candidate frames: the frame check, then one frame per text and slot."""

from __future__ import annotations

import math
import re
from typing import TYPE_CHECKING, Callable, Iterable, Optional

import framedecode

from ..records.slots import slot_of, slot_start
from .types import CandidateFrame, Reception

if TYPE_CHECKING:
    from ..records import Schema
    from ..spots import Spot

# Our WSPR call signs are the frame's first six characters: the sequence
# character, two digits, three letters.
_WSPR_CALL = re.compile(r"[01Q][0-9]{2}[A-Z]{3}\Z")
_WSPR_GRID = re.compile(r"[A-R]{2}[0-9]{2}\Z")
_WSPR_SEQUENCE = {"0": 0, "1": 1, "Q": 2}
_WSPR_POWERS = frozenset(framedecode.WSPR_POWER_LEVELS)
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
        text: Optional[str] = None
        if power in _WSPR_POWERS and _WSPR_CALL.match(callsign) and _WSPR_GRID.match(locator):
            try:
                text = framedecode.wspr_frame(callsign, locator, power)
            except ValueError:
                # The fields look like ours but carry a value no frame can hold.
                text = None
        if len(cache) >= _CACHE_LIMIT:
            cache.clear()
        cache[key] = text
        return text

    return frame_of


def _message_frame_of(is_frame: Callable[[str], bool], prefix: str) -> FrameOf:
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
        if len(text) != _FRAME_LEN or not text.startswith(prefix) or not is_frame(text):
            text = None
        if len(cache) >= _CACHE_LIMIT:
            cache.clear()
        cache[message] = text
        return text

    return frame_of


def _is_jt9_frame(text: str) -> bool:
    return framedecode.is_frame("jt9", text)


def _frame_of(format_name: str) -> tuple[FrameOf, Callable[[str], Optional[int]]]:
    """How to read a spot's frame text, and a frame's sequence index, in a format."""
    if format_name == "wspr":
        return _wspr_frame_of(), lambda text: _WSPR_SEQUENCE[text[0]]
    if format_name == "ft4":
        return _message_frame_of(framedecode.is_ft4_frame, "CQ 4N"), lambda text: _FT4_SEQUENCE[text[5]]
    if format_name == "jt9":
        return _message_frame_of(_is_jt9_frame, ""), lambda text: None
    raise ValueError(f"format {format_name!r} has no frames to look for")


def candidate_of(schema: Schema) -> Callable[[Spot], Optional[tuple[int, str, Reception]]]:
    """The frame check of ``schema``'s format on one spot: its slot, frame text
    and reception if it is a candidate, else None (see ``candidate_frames``)."""
    format_name = schema.format
    slot_seconds = schema.slot_seconds
    frame_of, _ = _frame_of(format_name)
    wspr = format_name == "wspr"

    def candidate(spot: Spot) -> Optional[tuple[int, str, Reception]]:
        if spot.mode != format_name:
            return None
        if wspr:
            callsign = spot.callsign
            if len(callsign) != 6 or callsign[0] not in _WSPR_SEQUENCE or not callsign[2].isdigit():
                return None
        text = frame_of(spot)
        if text is None:
            return None
        frequency = float(spot.frequency_hz)
        if not math.isfinite(frequency):
            return None  # no place on the band: it could tie or part nothing
        return slot_of(spot.time, slot_seconds), text, Reception(spot.reporter.strip().upper(), spot.snr,
                                                                 frequency, spot.line, spot.reporter_grid)

    return candidate


def sequence_of(format_name: str) -> Callable[[str], Optional[int]]:
    """A frame's sequence index in the format (None for JT9)."""
    return _frame_of(format_name)[1]


def candidate_frames(spots: Iterable[Spot], schema: Schema) -> list[CandidateFrame]:
    """The spots that pass the frame check of ``schema``'s format, one
    ``CandidateFrame`` per text and slot with one reception per receiver.

    Spots of another mode are no candidates. A receiver that reports the same
    frame twice in a slot counts once, with its best SNR (and the frequency of
    that report). Receivers are told apart by call sign, ignoring case and
    surrounding blanks; spots that name no receiver (a station's own files)
    are one receiver. Frames come out sorted by slot and text, their
    receptions by receiver.
    """
    format_name = schema.format
    slot_seconds = schema.slot_seconds
    candidate = candidate_of(schema)
    sequence = sequence_of(format_name)
    heard: dict[tuple[int, str], dict[str, Reception]] = {}
    wspr = format_name == "wspr"
    for spot in spots:
        if wspr:
            # Inline, as most of a day's spots end here.
            callsign = spot.callsign
            if len(callsign) != 6 or callsign[0] not in _WSPR_SEQUENCE or not callsign[2].isdigit():
                continue
        found = candidate(spot)
        if found is None:
            continue
        slot, text, reception = found
        receptions = heard.get((slot, text))
        if receptions is None:
            receptions = heard[(slot, text)] = {}
        known = receptions.get(reception.reporter)
        # The best SNR wins; among equal ones the lowest frequency, so that
        # the result does not depend on the order of the spots.
        if known is None or (reception.snr, -reception.frequency_hz) > (known.snr, -known.frequency_hz):
            receptions[reception.reporter] = reception
    frames = []
    for (slot, text), receptions in sorted(heard.items()):
        frames.append(
            CandidateFrame(
                time=slot_start(slot, slot_seconds),
                slot=slot,
                text=text,
                sequence=sequence(text),
                receptions=[receptions[name] for name in sorted(receptions)],
            )
        )
    return frames


def keep_for(schema: Schema) -> Callable[[str], bool]:
    """A quick test on the call sign (WSPR) or message (FT4, JT9) that lets
    through every frame of the format and few ordinary spots, for readers to
    apply before they build a spot; the frame check proper comes after, in
    ``candidate_frames``."""
    if schema.format == "wspr":
        # The frame's call sign: sequence character 0, 1 or Q, two digits, three letters.
        def keep(callsign: str) -> bool:
            return len(callsign) == 6 and callsign[0] in "01Q" and callsign[1:3].isdigit()
    elif schema.format == "ft4":
        def keep(message: str) -> bool:
            return len(message) == 13 and message.startswith("CQ 4N")
    else:
        # Radio software trims a JT9 frame's trailing blanks; candidate_frames puts them back.
        def keep(message: str) -> bool:
            return 0 < len(message) <= 13
    # Which rule it is, for readers that apply it in bulk (the decoding library's scan).
    keep.frame_format = schema.format  # type: ignore[attr-defined]
    return keep
