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

import ctypes
import struct
from typing import Callable, Optional

from ..assemble import CandidateFrame, Reception
from ..assemble.candidates import candidate_of, sequence_of
from ..records.slots import slot_start
from ..spots import ReadStats
from ..spots import bulk_road
from ..spots.readers import READERS
from .pipeline import Feed, Pipeline

_FRAME = struct.Struct("<qI14s")        # slot, receptions, text
_RECEPTION = struct.Struct("<idqI")     # snr, frequency, line, name length


def grouping_options(pipeline: Pipeline, feed: Feed, batch_lines: int) -> dict[str, object]:
    schema = pipeline.schema
    return {"group": True, "wspr_frames": schema.format == "wspr", "slot_seconds": schema.slot_seconds,
            "done_line": feed.line, "batch_lines": batch_lines}


def frames_of(event: object, slot_seconds: float, sequence: Callable[[str], Optional[int]]) -> list[CandidateFrame]:
    """The candidate frames a commit (or end) step of the scan holds."""
    count = event.frame_count  # type: ignore[attr-defined]
    if not count:
        return []
    names = ctypes.string_at(event.names, event.names_length)  # type: ignore[attr-defined]
    receptions = []
    at = 0
    for snr, frequency, line, length in _RECEPTION.iter_unpack(
            ctypes.string_at(event.receptions, event.reception_count * _RECEPTION.size)):  # type: ignore[attr-defined]
        receptions.append(Reception(names[at:at + length].decode("utf-8", "surrogatepass"), snr, frequency, line))
        at += length
    frames = []
    first = 0
    for slot, heard, text in _FRAME.iter_unpack(ctypes.string_at(event.frames, count * _FRAME.size)):  # type: ignore[attr-defined]
        frame = text[:13].decode("ascii")
        frames.append(CandidateFrame(slot_start(slot, slot_seconds), slot, frame, sequence(frame),
                                     receptions[first:first + heard]))
        first += heard
    return frames


def read_grouped(scan: object, kind: str, path: str, stats: ReadStats, pipeline: Pipeline, feed: Feed,
                 progress: Optional[Callable[[int], None]] = None) -> None:
    """Reads the source through ``scan`` (opened with ``grouping_options``)
    into ``feed``, committing each batch, the last one as done; ``stats``
    ends as the read loop leaves it."""
    schema = pipeline.schema
    parse = READERS[kind].parser(pipeline.keep)  # type: ignore[misc]
    candidate = candidate_of(schema)
    sequence = sequence_of(schema.format)
    skip = stats.skip
    event = scan.event  # type: ignore[attr-defined]
    step = scan.next  # type: ignore[attr-defined]
    add_spot = scan.add_spot  # type: ignore[attr-defined]
    flushed = feed.line
    shown = 0
    n = count = 0
    while True:
        what = step()
        count += bulk_road.merge_tally(event, stats, path)
        if what == bulk_road.scan.EVENT_HANDBACK:
            n = line = event.line
            text = bulk_road.handed_back(event)
            if text is None:
                skip(path, line, "line too long")
                continue
            result = parse(text, line)
            if result is None:
                count += 1
            elif result.__class__ is str:
                skip(path, line, result)  # type: ignore[arg-type]
            else:
                count += 1
                found = candidate(result)  # type: ignore[arg-type]
                add_spot(line, None if found is None else
                         (found[0], found[1], found[2].reporter, found[2].snr, found[2].frequency_hz))
            continue
        frames = frames_of(event, schema.slot_seconds, sequence)
        if what == bulk_road.scan.EVENT_COMMIT:
            # As the read loop stands at the spot that starts the next batch.
            n = event.line
            stats.lines, stats.spots = n, count
            flushed = event.flushed
            feed.commit_frames(frames, flushed, False, stats.lines, stats.spots, stats.skipped)
            if progress is not None:
                progress(n - shown)
                shown = n
            continue
        n = event.line
        stats.lines, stats.spots = n, count
        error = bulk_road.read_error(event)
        if error is not None:
            stats.lines += 1
            skip(path, stats.lines, error)
        feed.commit_frames(frames, max(stats.lines, flushed), True, stats.lines, stats.spots, stats.skipped)
        if progress is not None and stats.lines > shown:
            progress(stats.lines - shown)
        return
