# SPDX-License-Identifier: MIT
"""From spots to records, among everyone else's traffic.

``candidate_frames`` keeps the spots that pass the frame check of a schema's
format and makes one frame of each text heard in a slot, with all its
receivers. ``assemble`` puts records together from such frames: frame i of a
record is sent in slot start + i * interval_slots, carries the sequence
character of position i, and lies near the record's other frames in
frequency; where one receiver heard two frames, its reports must agree within
a few Hz. Where several candidates fit a position, the schema's check decides;
without a check the best co-received and most heard candidate wins and the
record says it was ambiguous.

``assemble`` is a pure function of the frames given: the same frames give the
same records in the same order, so a later call over a time window that now
holds a frame missing before completes that record.

Each name loads its module when first used (see ``lazy``)."""

from __future__ import annotations

from typing import TYPE_CHECKING

from ..lazy import lazy_package

if TYPE_CHECKING:
    from .assembler import assemble
    from .candidates import candidate_frames
    from .types import DEFAULT_TOLERANCES, AssembledRecord, CandidateFrame, Reception, Tolerances

__all__ = [
    "DEFAULT_TOLERANCES",
    "AssembledRecord",
    "CandidateFrame",
    "Reception",
    "Tolerances",
    "assemble",
    "candidate_frames",
]

lazy_package(__name__, {"assemble": ".assembler", "candidate_frames": ".candidates", "DEFAULT_TOLERANCES": ".types",
                        "AssembledRecord": ".types", "CandidateFrame": ".types", "Reception": ".types",
                        "Tolerances": ".types"})
