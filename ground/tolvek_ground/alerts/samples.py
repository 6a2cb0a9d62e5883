# SPDX-License-Identifier: MIT
"""What the alerts read of a flight's records: when each was heard, and
where the sound ones say the tracker was."""

from __future__ import annotations

from typing import TYPE_CHECKING, Iterable, NamedTuple, Optional

from ..records.position import position

if TYPE_CHECKING:
    from ..records import Schema
    from ..station.store import RecordRow

#: Statuses of records that mean the flight was heard: a rejected one may be
#: anyone's frames.
HEARD_STATUSES = frozenset({"complete", "partial"})


class Sample(NamedTuple):
    slot: int
    start: float                  # Unix seconds of the record's first slot
    latitude: Optional[float]     # degrees; None unless the record is sound and holds a position
    longitude: Optional[float]
    altitude: Optional[float]     # metres; None unless sound and held


def sound(row: RecordRow) -> bool:
    """A record whose values may be acted on: complete, one reading of its
    frames, nothing marked against it. A partial record's values carry no
    check, so they never move an alert."""
    return row.status == "complete" and not row.ambiguous and row.reason is None


def samples(schema: Schema, rows: Iterable[RecordRow]) -> list[Sample]:
    """The records that say the flight was heard (complete or partial, with
    nothing marked against them: no reason, and on the flight's track, as
    ``station.track.marked`` marks the rows), by slot, one per slot."""
    found: dict[int, Sample] = {}
    for row in rows:
        if row.status not in HEARD_STATUSES or row.reason is not None or row.mark is not None:
            continue
        where = position(schema, row.fields) if sound(row) else None
        sample = Sample(row.slot, float(row.start), *(where if where is not None else (None, None, None)))
        if row.slot not in found or sample.latitude is not None:
            found[row.slot] = sample
    return [found[slot] for slot in sorted(found)]
