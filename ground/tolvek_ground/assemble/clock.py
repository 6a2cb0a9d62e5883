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
the receivers that heard it first, and stays.
"""

from __future__ import annotations

from typing import Sequence

from .types import CandidateFrame


def without_shifted_copies(frames: Sequence[CandidateFrame]) -> list[CandidateFrame]:
    """The frames, but for those heard in the wrong slot (see above)."""
    by_text: dict[str, list[CandidateFrame]] = {}
    for frame in frames:
        by_text.setdefault(frame.text, []).append(frame)
    copies: set[int] = set()
    for same in by_text.values():
        if len(same) < 2:
            continue
        heard = [{reception.reporter for reception in frame.receptions} for frame in same]
        for i, frame in enumerate(same):
            if any(j != i and not heard[i] & heard[j] and len(heard[i]) < len(heard[j]) for j in range(len(same))):
                copies.add(id(frame))
    return [frame for frame in frames if id(frame) not in copies] if copies else list(frames)
