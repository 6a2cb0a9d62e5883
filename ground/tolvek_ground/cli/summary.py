# SPDX-License-Identifier: MIT
"""The summary on standard error of what a run read, used and skipped."""

from __future__ import annotations

import sys
from typing import Any, Mapping, Optional

from ..records import Schema
from ..station import Store, Summary
from .options import STATUSES
from .text import shown


def reasons(counter: Mapping[Any, int]) -> str:
    """"3 bad snr, 1 line too long": the most frequent first."""
    return ", ".join(f"{count} {shown(str(reason))}"
                     for reason, count in sorted(counter.items(), key=lambda item: (-item[1], str(item[0]))))


def print_summary(summary: Summary, command: str, stored: Optional[Mapping[str, int]] = None,
                  flights: Optional[Mapping[str, Mapping[str, int]]] = None) -> None:
    """``stored``: the records the database holds of the flight; with
    ``flights``, of each of several, by name."""
    err = sys.stderr
    for source in summary.sources:
        name = shown(source.name)
        if source.already_stored:
            print(f"{command}: {name}: already in the database, not read again", file=err)
            continue
        if source.taken:
            print(f"{command}: {name}: being read into the database by another run meanwhile, left to it",
                  file=err)
            continue
        skipped = sum(source.skipped.values())
        line = (f"{command}: {name} ({shown(source.kind)}): {source.lines} lines read, {source.spots} spots, "
                f"{source.candidate_spots} candidate spots in {source.candidate_frames} candidate frames, "
                f"{skipped} lines skipped")
        if skipped:
            line += f" ({reasons(source.skipped)})"
        print(line, file=err)
        for path, number, reason in source.first_skipped:
            print(f"  skipped {shown(str(path))} line {number}: {shown(str(reason))}", file=err)
        if source.broke is not None:
            line, reason = source.broke
            kept = ", and the source is not recorded as read in full" if stored is not None else ""
            print(f"{command}: {name}: cannot be read to its end: {shown(reason)} after line {line}; "
                  f"nothing after it is read{kept}", file=err)
    records = ", ".join(f"{summary.records.get(status, 0)} {status}" for status in STATUSES)
    total_skipped = summary.skipped()
    line = (f"{command}: {len(summary.sources)} sources, {summary.total('lines')} lines read, "
            f"{summary.total('spots')} spots, {summary.total('candidate_spots')} candidate spots, "
            f"{summary.total('candidate_frames')} candidate frames, {sum(total_skipped.values())} lines skipped; "
            f"records out of {summary.windows} windows: {records}")
    print(line, file=err)
    if flights is not None:
        for name, counts in flights.items():
            print(f"{command}: the database holds {held(counts)} records of the flight {shown(name)}", file=err)
    elif stored is not None:
        print(f"{command}: the database holds {held(stored)} records of this schema", file=err)


def held(stored: Mapping[str, int]) -> str:
    return ", ".join(f"{stored.get(status, 0)} {status}" for status in STATUSES)


def flight_counts(store: Store, schemas: list[Schema]) -> tuple[dict[str, int], Optional[dict[str, dict[str, int]]]]:
    """The records the database holds of the flight, or of each of several."""
    counts = store.record_counts_of([schema.flight_name for schema in schemas])
    if len(schemas) == 1:
        return counts[schemas[0].flight_name], None
    total: dict[str, int] = {}
    for each in counts.values():
        for status, count in each.items():
            total[status] = total.get(status, 0) + count
    return total, counts
