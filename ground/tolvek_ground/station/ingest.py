# SPDX-License-Identifier: MIT
"""Spot sources through the pipeline: ``ingest`` into a store, ``decode`` in memory.

An ingest, top to bottom:

1. Each source is known by the SHA-256 of its content, taken on a thread of
   its own, one source after the other, ahead of the reading.
2. Each source is read into batches (``read_batches``) on a thread of its
   own, a bounded way ahead of the writing (``Prefetch``): from when the
   source before it starts, so that a source is read while its digest is
   taken and while the source before it is read and stored (a gzip stream
   inflates on one core; two files use two).
3. The writer, this thread alone, takes each source in turn. While its
   digest is still taken, the batches read are stored in one transaction
   (``_tentatively``), committed once the digest says the source is new and
   undone if it was stored before, so that storing never waits for the
   digest and a source is never stored twice. A source stored in full is
   skipped (its reading cancelled); one stored in part is read again from
   where it stopped; else its batches are taken as they were read ahead.
   One that another run is storing meanwhile is left to it. A source is
   read once for the flights of each format its kind may hold.
4. Each batch is committed (``Feed.store``), and the assembly told the slot
   before which the reading expects no more rows (``Lateness``), so that it
   may make the windows behind it once (``Assembly.settle``).
5. After each source (``assemble_each``) and at the end, the records of
   every window still marked are made (``Pipeline.assemble``).

So the batches reach the store in the order of the sources, each committed
with how far its source was read: a run killed at any point resumes to the
records of one that was not.
"""

from __future__ import annotations

import collections
import contextlib
import gc
import math
import os
import time
from typing import Callable, Iterable, Iterator, Optional, Sequence, Union

from ..assemble import DEFAULT_TOLERANCES, Tolerances
from ..records import Schema
from ..spots.readers import FORMATS as KIND_FORMATS
from .assembly import Assembled
from .batch import Batch, Tally
from .digests import Digest, Digests
from .pipeline import Feed, Pipeline, SourceTaken
from .prefetch import Prefetch
from .reading import DEFAULT_BATCH_LINES, read_batches
from .sources import Source, digest
from .store import RecordRow, Store
from .summary import SourceSummary, Summary

#: Bytes of batches of a source read at most ahead of the writing (while a digest is taken).
AHEAD_BYTES = 16 << 20
#: How often Python's cycle collector runs while an ingest runs (see
#: gc.set_threshold): an ingest makes millions of objects that live briefly
#: and hold no cycles (a spot's fields, a batch's columns), and each run of
#: the collector, over the objects it has made, stops every thread.
COLLECTIONS = (100_000, 100, 100)

#: Called with the number of further lines read.
Progress = Callable[[int], None]
#: Told why a source is read in Python where the decoding library would read it but cannot.
Notice = Callable[[str], None]


def ingest(
    pipeline: Pipeline, sources: Iterable[Source], *, batch_lines: int = DEFAULT_BATCH_LINES,
    progress: Optional[Progress] = None, start_source: Optional[Callable[[str], None]] = None,
    by_content: bool = True, assemble_each: bool = True, notice: Optional[Notice] = None,
) -> Summary:
    """Reads the sources into the pipeline and makes the records of every
    window they touched (and of windows an earlier, interrupted run left).

    ``by_content``: a source stored before is known by its content, so it
    is read only as far as it was not. ``assemble_each``: records are made
    after each source, not only at the end, so a long run shows them early.
    ``notice`` is told why a source is read in Python where the decoding
    library would read it but cannot (each time: the caller says it once),
    from the reading's thread."""
    with _fewer_collections():
        return _ingest(pipeline, list(sources), batch_lines, progress, start_source, by_content, assemble_each,
                       notice)


@contextlib.contextmanager
def _fewer_collections() -> Iterator[None]:
    thresholds = gc.get_threshold()
    gc.set_threshold(*(max(ours, theirs) for ours, theirs in zip(COLLECTIONS, thresholds)))
    try:
        yield
    finally:
        gc.set_threshold(*thresholds)


def _ingest(pipeline: Pipeline, sources: list[Source], batch_lines: int, progress: Optional[Progress],
            start_source: Optional[Callable[[str], None]], by_content: bool, assemble_each: bool,
            notice: Optional[Notice]) -> Summary:
    summary = Summary()
    # A source is read once for all flights of a format: one pass per format
    # of the flights that its kind may hold (one at least, so that it is counted).
    formats = list(pipeline.by_format)
    passes = []
    for index, item in enumerate(sources):
        held = KIND_FORMATS.get(item.kind)
        passes += [(index, format_name) for format_name in formats if held is None or format_name in held] or [
            (index, formats[0])]

    def read_ahead(at: int) -> Prefetch[Batch]:
        index, format_name = passes[at]
        item = sources[index]
        return Prefetch(read_batches(item, pipeline.by_format[format_name][0].schema, batch_lines=batch_lines,
                                     notice=notice),
                        lambda batch: batch.weight, AHEAD_BYTES, f"reading {item.name}")

    digests = Digests([item.path for item in sources] if by_content else [], digest)
    readings: dict[int, Prefetch[Batch]] = {}
    try:
        contents: list[Optional[Digest]] = (
            list(digests.each) if by_content else [None] * len(sources))
        for at, (index, format_name) in enumerate(passes):
            item = sources[index]
            schema = pipeline.by_format[format_name][0].schema
            first_pass = at == 0 or passes[at - 1][0] != index
            last_pass = at + 1 == len(passes) or passes[at + 1][0] != index
            if first_pass:
                if start_source is not None:
                    start_source(item.name)
                read = SourceSummary(item.name, item.kind, already_stored=True)
                summary.sources.append(read)
            if at not in readings:
                readings[at] = read_ahead(at)
            if at + 1 < len(passes):
                readings[at + 1] = read_ahead(at + 1)  # the next pass, meanwhile
            content = contents[index]
            mtime = os.stat(item.path).st_mtime if item.regular and by_content else None
            batches: Iterator[Batch] = readings[at]
            # Stored while its digest is taken: on the source's first pass alone.
            tentative = first_pass and content is not None and not content.done()
            kept = _tentatively(pipeline, item, mtime, content, batches, progress, format_name) if tentative else None
            since: Optional[Tally] = None
            if kept is not None:
                feed, since = kept
            else:
                feed = pipeline.feed(item.name, item.kind, content=None if content is None else content.result(),
                                     mtime=mtime, format_name=format_name)
                if feed.position.done or feed.position.line > 0 or tentative:
                    readings.pop(at).close()         # stored before, or taken back: its reading is not wanted
                    if feed.position.done:
                        continue
                    # Stored in part (or taken back): read again from where it stopped.
                    batches = read_batches(item, schema, start=feed.position, batch_lines=batch_lines,
                                           notice=notice)
            read.already_stored = False
            try:
                _tally(read, item, write(feed, batches, progress if first_pass else None, since))
            except SourceTaken:
                read.taken = True                    # another run reads it: left to that run
            read.candidate_spots += feed.candidate_spots
            read.candidate_frames += len(feed.frame_ids)
            if at in readings:
                readings.pop(at).close()
            if assemble_each and last_pass:
                _add(summary, pipeline.assemble())
    finally:
        for reading in readings.values():
            reading.close()                          # a run that ends early reads no more
        digests.close()                              # nor takes more digests
    _add(summary, pipeline.assemble())
    return summary


#: What a source is entered as while its digest is taken, with a random tail.
TENTATIVE = "tentative "
#: Seconds the batches read while a digest is taken are held in one
#: transaction at most: it holds the database's write lock, which other
#: writers (a listener, another ingest) wait for only so long (the store's
#: busy timeout, 30 s). Past it they are taken back, and the digest waited for.
TENTATIVE_SECONDS = 20.0


def _tentatively(pipeline: Pipeline, item: Source, mtime: Optional[float],
                 content: Digest, batches: Iterator[Batch],
                 progress: Optional[Progress], format_name: str) -> Optional[tuple[Feed, Tally]]:
    """Stores the batches read while the source's digest is taken, in one
    transaction: committed, with the digest, if the source is new; undone
    if it was stored before, or if the digest takes longer than
    ``TENTATIVE_SECONDS`` (None returned: read it as stored). A run killed
    meanwhile leaves nothing of the source, so nothing is stored twice;
    the windows are handed out once it is committed (another process sees
    only what is)."""
    store = pipeline.store
    tally = Tally()
    until = time.monotonic() + TENTATIVE_SECONDS
    try:
        with store.transaction():
            feed = pipeline.feed(item.name, item.kind, content=(TENTATIVE + os.urandom(16).hex(), 0), mtime=mtime,
                                 format_name=format_name)
            for batch in batches:
                feed.store(batch)
                tally = batch.tally
                if content.done():
                    break
                if time.monotonic() > until:
                    raise _TakenBack
            sha256, size = content.result()
            if store.find_source(sha256, size) is not None:
                raise _TakenBack
            store.set_source_content(feed.id, sha256, size)
    except _TakenBack:
        return None
    if progress is not None and tally.lines:
        progress(tally.lines)
    return feed, tally


class _TakenBack(Exception):
    pass


def write(feed: Feed, batches: Iterable[Batch], progress: Optional[Progress] = None,
          since: Optional[Tally] = None) -> Tally:
    """The writer loop of one source for the flights of one format: commits
    each batch and lets their assemblies settle the windows behind it; the
    source's tally returned.

    Behind means behind the latest slot reached by as much as any row of
    the source was late so far, a day at least (``Lateness``): a window is handed out once
    no row to come is expected in it, so that it is made once as far as
    the source allows; only a row later than any before it makes windows
    again."""
    tally = Tally() if since is None else since
    lateness = Lateness(least=math.ceil(LATE_SECONDS / feed.slot_seconds))
    for batch in batches:
        feed.store(batch)
        if len(batch.frames):
            feed.settle(lateness.settled(batch.frames.slots))
        if progress is not None and batch.tally.lines > tally.lines:
            progress(batch.tally.lines - tally.lines)
        tally = batch.tally
    return tally


#: How late rows are taken to come before a source shows how late its own
#: do: the archive's come out of order, a few of them a day late. Taken as
#: less, a file's first hours made their windows again.
LATE_SECONDS = 86400.0


class Lateness:
    """How late the rows of a source come: the latest slot reached, and the
    most a row was behind the slot reached before its batch, ``least``
    slots at least (before the first rows show how late they come)."""

    def __init__(self, least: int = 0) -> None:
        self.reached: Optional[int] = None
        self.most = least

    def settled(self, slots: Sequence[int]) -> int:
        """After a batch of frames in ``slots``: the slot before which no
        more rows are expected, as late as rows have come so far."""
        if self.reached is None:
            self.reached = max(slots)
        else:
            self.most = max(self.most, self.reached - min(slots))
            self.reached = max(self.reached, max(slots))
        return self.reached - self.most


def decode(
    schemas: Union[Schema, Sequence[Schema]], sources: Iterable[Source], *,
    tolerances: Tolerances = DEFAULT_TOLERANCES, batch_lines: int = DEFAULT_BATCH_LINES,
    progress: Optional[Progress] = None, start_source: Optional[Callable[[str], None]] = None,
    notice: Optional[Notice] = None,
) -> tuple[list[RecordRow], Summary]:
    """The records of the sources, made in memory as ``ingest`` would store
    them: of every flight (each schema's), by start time."""
    with Store.in_memory() as store:
        pipeline = Pipeline(store, schemas, tolerances)
        summary = ingest(pipeline, sources, batch_lines=batch_lines, progress=progress,
                         start_source=start_source, by_content=False, assemble_each=False, notice=notice)
        if len(pipeline.flights) == 1:
            return list(store.records(schema=pipeline.flights[0].name)), summary
        return list(store.records()), summary


def _tally(summary: SourceSummary, item: Source, tally: Tally) -> None:
    summary.lines = tally.lines
    summary.spots = tally.spots
    summary.skipped = collections.Counter(tally.skipped)
    summary.broke = tally.broke
    # Named as the user gave them: "-", not the copy standard input went to.
    summary.first_skipped = [(item.name if path == item.path else path, line, reason)
                             for path, line, reason in tally.first_skipped]


def _add(summary: Summary, assembled: Assembled) -> None:
    summary.windows += assembled.windows
    summary.records.update(assembled.records)
