# SPDX-License-Identifier: MIT
"""A source read into a feed through the decoding library's grouping scan.

The library decides the lines it is sure of, checks the spots the quick
filter lets through for frames of the schema and groups them by slot and
text, batch by batch, as ``Feed.commit`` would group the batch's spots
(``candidate_frames``). The lines it hands back are read by the kind's own
parser here; a spot made of one is checked by the pipeline's own frame check
and added to the library's batch, so that batches begin at the same spots and
hold the same frames as on the Python road. Python sees the frames of each
batch, not its spots.
"""

from __future__ import annotations

from typing import Callable, Mapping, Optional

from ..assemble import CandidateFrame
from ..assemble.candidates import candidate_of, sequence_of
from ..records.slots import slot_start
from ..spots import ReadStats
from ..spots import bulk_road
from ..spots.readers import READERS
from .pipeline import Feed, Pipeline
from .reception_columns import ReceptionColumns


#: Commits a batch: (its frames as ``frames_of`` reads them, the line the
#: source is stored up to, done, lines, spots, skipped), as ``Feed.commit_frames``.
Commit = Callable[[tuple, int, bool, int, int, Mapping[str, int]], None]


def grouping_options(pipeline: Pipeline, done_line: int, batch_lines: int) -> dict[str, object]:
    schema = pipeline.schema
    return {"group": True, "wspr_frames": schema.format == "wspr", "slot_seconds": schema.slot_seconds,
            "done_line": done_line, "batch_lines": batch_lines}


def frames_of(batch: tuple, slot_seconds: float, sequence: Callable[[str], Optional[int]]) -> list[CandidateFrame]:
    """The candidate frames of a batch the scan gave, their receptions as columns."""
    slots, counts, texts, snrs, frequencies, lines, names, grids = bulk_road.scan.batch_columns(batch)
    frames = []
    first = 0
    for index, (slot, heard) in enumerate(zip(slots, counts)):
        frame = texts[13 * index:13 * index + 13].decode("ascii")
        end = first + heard
        frames.append(CandidateFrame(slot_start(slot, slot_seconds), slot, frame, sequence(frame),
                                     ReceptionColumns(names[first:end], snrs[first:end], frequencies[first:end],
                                                      lines[first:end], grids[first:end])))  # type: ignore[arg-type]
        first = end
    return frames


def feed_commit(feed: Feed, pipeline: Pipeline) -> Commit:
    """The ``Commit`` of a feed."""
    schema = pipeline.schema
    sequence = sequence_of(schema.format)

    def commit(batch: tuple, line: int, done: bool, lines: int, spots: int, skipped: Mapping[str, int]) -> None:
        feed.commit_frames(frames_of(batch, schema.slot_seconds, sequence), line, done, lines, spots, skipped)

    return commit


def read_grouped(scan: object, kind: str, path: str, stats: ReadStats, pipeline: Pipeline, commit: Commit,
                 done_line: int, progress: Optional[Callable[[int], None]] = None) -> None:
    """Reads the source through ``scan`` (opened with ``grouping_options``
    for ``done_line``), committing each batch, the last one as done;
    ``stats`` ends as the read loop leaves it."""
    parse = READERS[kind].parser(pipeline.keep)  # type: ignore[misc]
    candidate = candidate_of(pipeline.schema)
    skip = stats.skip
    event = scan.event  # type: ignore[attr-defined]
    step = scan.next  # type: ignore[attr-defined]
    add_spot = scan.add_spot  # type: ignore[attr-defined]
    batch_bytes = bulk_road.scan.batch_bytes
    flushed = done_line
    shown = 0
    count = 0
    while True:
        what = step()
        count += bulk_road.merge_tally(event, stats, path)
        if what == bulk_road.scan.EVENT_HANDBACK:
            spots_made, spot = bulk_road.parse_handed_back(event, parse, stats, path)
            count += spots_made
            if spot is not None:
                found = candidate(spot)
                add_spot(event.line, None if found is None else
                         (found[0], found[1], found[2].reporter, found[2].grid, found[2].snr,
                          found[2].frequency_hz))
            continue
        batch = batch_bytes(event)
        if what == bulk_road.scan.EVENT_COMMIT:
            # As the read loop stands at the spot that starts the next batch.
            stats.lines, stats.spots = event.line, count
            flushed = event.flushed
            commit(batch, flushed, False, stats.lines, stats.spots, stats.skipped)
            if progress is not None:
                progress(stats.lines - shown)
                shown = stats.lines
            continue
        stats.lines, stats.spots = event.line, count
        error = bulk_road.read_error(event)
        if error is not None:
            stats.lines += 1
            skip(path, stats.lines, error)
        commit(batch, max(stats.lines, flushed), True, stats.lines, stats.spots, stats.skipped)
        if progress is not None and stats.lines > shown:
            progress(stats.lines - shown)
        return
