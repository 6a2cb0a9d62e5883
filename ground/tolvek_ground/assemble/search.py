# SPDX-License-Identifier: MIT
"""The best record one group of frames makes: which candidate fills each
position, tried combination by combination within a bound."""

from __future__ import annotations

import threading
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Callable, Optional, Sequence

from .types import CandidateFrame, Tolerances
from ..records import RecordError

if TYPE_CHECKING:
    from ..records import Schema

# Status ranks: a record whose check passed beats one without a check, which
# beats one with frames missing, which beats one the check refused.
_RANKS = {"verified": 3, "complete": 2, "partial": 1, "rejected": 0}


@dataclass(eq=False)
class Frame:
    """A candidate frame as the search sees it."""

    index: int  # place in the sorted input; identifies the frame
    frame: CandidateFrame
    heard: dict[str, float]  # receiver -> reported frequency
    frequency: float  # with receivers' offsets taken out
    receivers: int
    best_snr: int

    def quality(self) -> tuple[int, int, str]:
        """Sort key: the most receivers first, then the best SNR, then by text."""
        return (-self.receivers, -self.best_snr, self.frame.text)


@dataclass
class Outcome:
    """The best combination of one group, and what deciding it took."""

    start: int  # slot of frame 0
    frames: list[Optional[Frame]]
    status: str
    fields: dict[str, object]
    verified: bool
    ambiguous: bool
    reason: Optional[str]
    key: tuple[int, ...]
    texts: tuple[str, ...] = field(default=())

    def present(self) -> list[Frame]:
        return [frame for frame in self.frames if frame is not None]


Tie = Callable[[Frame, Frame], int]
Decoded = tuple[str, dict[str, object], bool, Optional[str]]

# Readings kept from one search of a schema's frames to the next: each frame
# is assembled for its own window and both neighbours, so most combinations
# come again, and reading them is much of the search. Bounded, as a month's
# windows pass through: the latest schemas, the latest readings of each.
_KEPT_SCHEMAS = 4
_KEPT_READINGS = 1024
_kept: dict[int, tuple[Schema, dict[tuple[Optional[str], ...], Decoded]]] = {}
_kept_lock = threading.Lock()  # the service makes windows on threads of their own


def _kept_readings(schema: Schema) -> dict[tuple[Optional[str], ...], Decoded]:
    with _kept_lock:
        entry = _kept.get(id(schema))
        if entry is None or entry[0] is not schema:
            entry = (schema, {})
            _kept.pop(id(schema), None)
            _kept[id(schema)] = entry  # holding the schema keeps its id its own
            while len(_kept) > _KEPT_SCHEMAS:
                del _kept[next(iter(_kept))]
        return entry[1]


class Decoder:
    """The schema's reading of a combination of frame texts: its status,
    fields, whether the check passed, and why it was refused. Each
    combination is decoded once however often the search meets it, and
    readings are kept for the next decoder of the schema (see above)."""

    def __init__(self, schema: Schema) -> None:
        self.schema = schema
        self._memo: dict[tuple[Optional[str], ...], Decoded] = {}
        self._kept = _kept_readings(schema)

    def __call__(self, texts: Sequence[Optional[str]]) -> Decoded:
        key = tuple(texts)
        known = self._memo.get(key)
        if known is None:
            known = self._kept.get(key)
            if known is None:
                known = self._decode(list(key))
                with _kept_lock:
                    self._kept[key] = known
                    if len(self._kept) > _KEPT_READINGS:
                        del self._kept[next(iter(self._kept))]
            self._memo[key] = known
        return known

    def _decode(self, texts: list[Optional[str]]) -> Decoded:
        try:
            decoded = self.schema.decode_frames(texts)
        except RecordError as error:
            reason = error.reason if not error.field else f"{error.reason}: {error.field}"
            return "rejected", {}, False, reason
        except ValueError as error:
            return "rejected", {}, False, str(error)
        if decoded.status == "complete":
            return ("verified" if decoded.verified else "complete"), dict(decoded.fields), decoded.verified, None
        return "partial", dict(decoded.fields), False, None


@dataclass
class Passing:
    """The complete combinations of a group's frames that pass the check."""

    combinations: list[tuple[Frame, ...]]
    tried: int  # complete combinations tried against the check
    cut: bool  # the search stopped before it tried them all


def passing_combinations(positions: Sequence[Sequence[Frame]], decode: Decoder, tie: Tie, limit: int) -> Passing:
    """Every complete combination of the candidates (``positions[i]`` holds
    those of position i) whose frames may all come from one transmitter and
    which passes the check, at most ``limit`` tried."""
    found: list[tuple[Frame, ...]] = []
    chosen: list[Frame] = []
    tried = 0
    cut = False
    # Prefixes that end nowhere (a later place none of whose candidates ties)
    # count too: else crafted candidates could make the search unbounded.
    steps, most_steps = 0, limit * max(1, len(positions))

    def visit(position: int) -> None:
        nonlocal tried, cut, steps
        if cut:
            return
        steps += 1
        if steps > most_steps:
            cut = True
            return
        if position == len(positions):
            if tried >= limit:
                cut = True
                return
            tried += 1
            if decode([frame.frame.text for frame in chosen])[2]:
                found.append(tuple(chosen))
            return
        for candidate in positions[position]:
            if all(tie(candidate, frame) >= 0 for frame in chosen):
                chosen.append(candidate)
                visit(position + 1)
                chosen.pop()

    if decode.schema.check is not None and all(positions):
        visit(0)
    return Passing(found, tried, cut)


def best_record(
    start: int,
    positions: Sequence[Sequence[Frame]],
    schema: Schema,
    tie: Tie,
    tolerances: Tolerances,
    decode: Optional[Decoder] = None,
) -> Optional[Outcome]:
    """The best record the candidates make, or None if they make none.

    ``positions[i]`` holds the frames that may fill position i, best heard
    first. Frames are combined only where every pair may come from one
    transmitter (``tie`` >= 0). Combinations are ranked by, in turn: the check
    passed; how many frames co-reception ties to another; whether the check
    refused frames that co-reception ties (an untied frame that makes the check
    fail is rather someone else's than ours); how many frames; the status;
    then, where the schema cannot decide, the strength of co-reception and the
    receivers. A combination that leaves out a frame tied to it that could
    join it is never better, and is not tried.
    """
    count = len(positions)
    chosen: list[Optional[Frame]] = [None] * count
    best: Optional[Outcome] = None
    best_texts: tuple[str, ...] = ()
    leading: dict[tuple[int, ...], int] = {}
    tried = 0
    cut = False
    has_check = schema.check is not None
    decode = decode or Decoder(schema)

    def evaluate(present: list[Frame]) -> None:
        nonlocal best, best_texts
        for position in range(count):
            if chosen[position] is not None:
                continue
            for candidate in positions[position]:
                ties = [tie(candidate, frame) for frame in present]
                if min(ties) >= 0 and max(ties) > 0:
                    return  # leaving a tied frame out only loses
        texts = [frame.frame.text if frame is not None else None for frame in chosen]
        status, fields, verified, reason = decode(texts)
        tied = [False] * len(present)
        strength = 0
        for i, frame in enumerate(present):
            for j in range(i + 1, len(present)):
                value = tie(frame, present[j])
                if value > 0:
                    tied[i] = tied[j] = True
                    strength += value
        tied_frames = sum(tied)
        refused_tied = status == "rejected" and tied_frames > 0
        primary = (int(verified), tied_frames, int(not refused_tied), len(present), _RANKS[status])
        leading[primary] = leading.get(primary, 0) + 1
        if best is not None and primary + (strength,) < best.key[:6]:
            return  # worse whatever the rest of its key
        receivers = len(set().union(*(frame.heard for frame in present)))
        receptions = sum(frame.receivers for frame in present)
        key = primary + (strength, receivers, receptions)
        order = tuple(text if text is not None else "\x7f" for text in texts)
        if best is None or key > best.key or (key == best.key and order < best_texts):
            best = Outcome(start, list(chosen), status, dict(fields), verified, False, reason, key)
            best_texts = order

    def visit(position: int, present: list[Frame]) -> None:
        nonlocal tried, cut
        if cut:
            return
        if position == count:
            if not present:
                return
            if tried >= tolerances.max_combinations:
                cut = True
                return
            tried += 1
            evaluate(present)
            return
        for candidate in positions[position]:
            if all(tie(candidate, frame) >= 0 for frame in present):
                chosen[position] = candidate
                present.append(candidate)
                visit(position + 1, present)
                present.pop()
                chosen[position] = None
        visit(position + 1, present)

    visit(0, [])
    if best is None:
        return None
    reasons = [best.reason] if best.reason else []
    rivals = leading[best.key[:5]]
    # Where the check passes several, the caller weighs every combination of
    # the window's frames that passes.
    if rivals > 1 and best.status != "verified":
        best.ambiguous = True
        if has_check:
            reasons.append(f"{rivals} combinations of frames fit equally; kept the best co-received and most heard")
        else:
            reasons.append(
                f"{rivals} combinations of frames fit and the schema has no check; kept the best co-received and most heard"
            )
    if cut:
        reasons.append(f"search stopped after {tolerances.max_combinations} combinations")
    best.reason = "; ".join(reasons) if reasons else None
    best.texts = best_texts
    if best.status == "verified":
        best.status = "complete"
    return best
