# SPDX-License-Identifier: MIT
"""Receivers whose clocks are off: a receiver a slot or more behind (or
ahead) reports every frame it hears in the wrong slot, so its reports of a
record would line up as the same record at another time, or lend another
record's frames to the next one's.

A frame text carries its place in the record, and a tracker sends one
text once a record: the same text in two slots, not one receiver hearing
both, heard by fewer receivers in one of them, is one frame that those
fewer receivers placed in the wrong slot. Their reports are left out. A
tracker sending a frame again (its values unchanged) is heard again by
the receivers that heard it first, and stays. A copy a whole record's cycle
or more away could also be the next record's unchanged frame heard by
others (another source's receivers): it is taken for a shifted one only
where every frame those fewer receivers heard near it is a copy at the same
distance, as a clock off would make them.
"""

from __future__ import annotations

from operator import attrgetter
from typing import Sequence

from .types import CandidateFrame

_TEXT = attrgetter("text")


def without_shifted_copies(frames: Sequence[CandidateFrame], cycle_slots: int = 1) -> list[CandidateFrame]:
    """The frames, but for those heard in the wrong slot (see above);
    ``cycle_slots`` the slots from one record's start to the next."""
    if len(set(map(_TEXT, frames))) == len(frames):
        return list(frames)  # no text heard twice, as most windows have it: nothing to look at
    by_text: dict[str, list[int]] = {}
    for index, frame in enumerate(frames):
        by_text.setdefault(frame.text, []).append(index)
    at = {(frame.slot, frame.text) for frame in frames}
    heard_by = [{reception.reporter for reception in frame.receptions} for frame in frames]

    def shifted_alike(slot: int, reporters: set[str], shift: int) -> bool:
        # Every frame these receivers heard within a cycle has its copy ``shift`` slots away.
        return all((other.slot - shift, other.text) in at
                   for other, names in zip(frames, heard_by)
                   if names & reporters and abs(other.slot - slot) < cycle_slots)

    copies: set[int] = set()
    for indices in by_text.values():
        if len(indices) < 2:
            continue
        same = [frames[index] for index in indices]
        heard = [heard_by[index] for index in indices]
        for i, frame in enumerate(same):
            for j, other in enumerate(same):
                if j == i or heard[i] & heard[j] or len(heard[i]) >= len(heard[j]):
                    continue
                shift = frame.slot - other.slot
                if abs(shift) < cycle_slots or shifted_alike(frame.slot, heard[i], shift):
                    copies.add(id(frame))
                    break
    return [frame for frame in frames if id(frame) not in copies] if copies else list(frames)
