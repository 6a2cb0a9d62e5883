# SPDX-License-Identifier: MIT
"""When a record's frames do not decide it, and what it then says.

A record is sound only when no other combination of its window's candidate
frames passes the check: a check of b bits passes a wrong combination about
once in 2^b, and two trackers of one schema near one frequency offer several.
Where another combination holding one of its frames passes too, the check
cannot tell which was sent, and every record of such frames says so. A
record whose check cannot be tried (frames missing, or no check) is decided
by nothing but frequencies; where another frame could take one of its places
as well, or another transmitter of the schema is heard near it, it says so,
and a partial record leaves out the fields that span frames nothing ties
together.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Optional, Sequence

from .search import Frame, Outcome

if TYPE_CHECKING:
    from ..records import Schema

# Alternatives a reason names before it only counts the rest.
_NAMED = 3


def _named(items: Sequence[str]) -> str:
    shown = "; ".join(items[:_NAMED])
    return shown + (f"; and {len(items) - _NAMED} more" if len(items) > _NAMED else "")


def _differences(outcome: Outcome, start: int, combination: tuple[Frame, ...]) -> str:
    """Another combination, by the frames it holds in place of the record's."""
    if start == outcome.start:
        changed = [f"frame {position} {frame.frame.text!r}" for position, frame in enumerate(combination)
                   if outcome.frames[position] is not frame]
        return ", ".join(changed)
    return f"starting {start - outcome.start:+d} slots from it: " + ", ".join(
        repr(frame.frame.text) for frame in combination)


def ambiguous_choice(outcome: Outcome, alternatives: Sequence[tuple[int, tuple[Frame, ...]]], cut: bool,
                     limit: int) -> list[str]:
    """Why the check does not decide this record: the other combinations
    it passes that hold one of its frames, and a search that stopped."""
    if outcome.status == "rejected":
        return []  # a refusal holds no value
    said = []
    if alternatives:
        named = _named([_differences(outcome, start, combination) for start, combination in alternatives])
        many = len(alternatives)
        what = "combination" if many == 1 else "combinations"
        if outcome.verified:
            said.append(f"the check passes {many} other {what} of its window's frames too, so it cannot tell which "
                        f"was sent: {named}")
        else:
            said.append(f"its frames are also in {many} {what} the check passes: {named}")
    if cut:
        said.append(f"the search for other combinations the check passes stopped after {limit}")
    return said


def undecided_fields(outcome: Outcome, undecided: dict[int, list[Frame]],
                     crowd: Optional[tuple[Frame, Frame]]) -> str:
    """Why frequencies alone do not decide a record whose check cannot be tried."""
    named = [f"frame {position} could as well be " + " or ".join(repr(f.frame.text) for f in frames)
             for position, frames in sorted(undecided.items())]
    if crowd is not None:
        named.append(f"another transmitter of the schema is heard near it ({crowd[0].frame.text!r} and "
                     f"{crowd[1].frame.text!r} in one slot)")
    why = "as frames are missing" if outcome.status == "partial" else "as the schema has none"
    return f"no check decides which frames go together, {why}: {_named(named)}"


def withheld(schema: Schema, fields: dict[str, object], positions: set[int]) -> tuple[dict[str, object], list[str]]:
    """The fields without those spanning two frames or more, one of them at
    ``positions`` (where another frame could be in its place): such a value
    may be made of two transmitters' bits. A field within one frame is what
    that frame says."""
    kept: dict[str, object] = {}
    left_out = []
    for name, value in fields.items():
        frames = schema.field_frames(schema.field(name))
        if len(frames) > 1 and any(position in positions for position in frames):
            left_out.append(name)
        else:
            kept[name] = value
    return kept, left_out
