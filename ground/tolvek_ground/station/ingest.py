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
import concurrent.futures
import contextlib
import gc
import os
import time
from typing import Callable, Iterable, Iterator, Optional, Sequence

from ..assemble import DEFAULT_TOLERANCES, Tolerances
from ..records import Schema
from .assembly import Assembled
from .batch import Batch, Tally
from .pipeline import Feed, Pipeline
from .prefetch import Prefetch
from .reading import DEFAULT_BATCH_LINES, read_batches
from .sources import Source, digest
from .store import RecordRow, Store
from .summary import SourceSummary, Summary

#: Bytes of batches of a source read at most ahead of the writing (while a digest is taken).
AHEAD_BYTES = 64 << 20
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
    schema = pipeline.schema

    def read_ahead(index: int) -> Prefetch[Batch]:
        item = sources[index]
        return Prefetch(read_batches(item, schema, batch_lines=batch_lines, notice=notice),
                        lambda batch: batch.weight, AHEAD_BYTES, f"reading {item.name}")

    digests = concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="digest")
    readings: dict[int, Prefetch[Batch]] = {}
    try:
        contents = [digests.submit(digest, item.path) if by_content else None for item in sources]
        for index, item in enumerate(sources):
            if start_source is not None:
                start_source(item.name)
            read = SourceSummary(item.name, item.kind)
            summary.sources.append(read)
            if index not in readings:
                readings[index] = read_ahead(index)
            if index + 1 < len(sources):
                readings[index + 1] = read_ahead(index + 1)  # the next source, meanwhile
            content = contents[index]
            mtime = os.stat(item.path).st_mtime if item.regular and by_content else None
            batches: Iterator[Batch] = readings[index]
            tentative = content is not None and not content.done()
            kept = _tentatively(pipeline, item, mtime, content, batches, progress) if tentative else None
            if kept is not None:
                feed, since = kept
            else:
                feed, since = pipeline.feed(item.name, item.kind, content=None if content is None else
                                            content.result(), mtime=mtime), None
                if feed.position.done or feed.position.line > 0 or tentative:
                    readings.pop(index).close()      # stored before, or taken back: its reading is not wanted
                    if feed.position.done:
                        read.already_stored = True
                        continue
                    # Stored in part: read again from where it stopped.
                    batches = read_batches(item, schema, start=feed.position, batch_lines=batch_lines,
                                           notice=notice)
            _tally(read, item, write(pipeline, feed, batches, progress, since))
            read.candidate_spots = feed.candidate_spots
            read.candidate_frames = len(feed.frame_ids)
            if index in readings:
                readings.pop(index).close()
            if assemble_each:
                _add(summary, pipeline.assemble())
    finally:
        for reading in readings.values():
            reading.close()                          # a run that ends early reads no more
        digests.shutdown(cancel_futures=True)        # nor takes more digests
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
                 content: concurrent.futures.Future, batches: Iterator[Batch],
                 progress: Optional[Progress]) -> Optional[tuple[Feed, Tally]]:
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
            feed = pipeline.feed(item.name, item.kind, content=(TENTATIVE + os.urandom(16).hex(), 0), mtime=mtime)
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


def write(pipeline: Pipeline, feed: Feed, batches: Iterable[Batch], progress: Optional[Progress] = None,
          since: Optional[Tally] = None) -> Tally:
    """The writer loop of one source: commits each batch and lets the
    assembly settle the windows behind it; the source's tally returned.

    Behind means behind the latest slot reached by as much as any row of
    the source was late so far (``Lateness``): a window is handed out once
    no row to come is expected in it, so that it is made once as far as
    the source allows; only a row later than any before it makes windows
    again."""
    assembly = pipeline.assembly
    tally = Tally() if since is None else since
    lateness = Lateness()
    for batch in batches:
        feed.store(batch)
        if len(batch.frames):
            assembly.settle(lateness.settled(batch.frames.slots))
        if progress is not None and batch.tally.lines > tally.lines:
            progress(batch.tally.lines - tally.lines)
        tally = batch.tally
    return tally


class Lateness:
    """How late the rows of a source come: the latest slot reached, and the
    most a row was behind the slot reached before its batch."""

    def __init__(self) -> None:
        self.reached: Optional[int] = None
        self.most = 0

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
    schema: Schema, sources: Iterable[Source], *, tolerances: Tolerances = DEFAULT_TOLERANCES,
    batch_lines: int = DEFAULT_BATCH_LINES, progress: Optional[Progress] = None,
    start_source: Optional[Callable[[str], None]] = None, notice: Optional[Notice] = None,
) -> tuple[list[RecordRow], Summary]:
    """The records of the sources, made in memory as ``ingest`` would store them."""
    with Store.in_memory() as store:
        pipeline = Pipeline(store, schema, tolerances)
        summary = ingest(pipeline, sources, batch_lines=batch_lines, progress=progress,
                         start_source=start_source, by_content=False, assemble_each=False, notice=notice)
        return list(store.records(schema=schema.name)), summary


def _tally(summary: SourceSummary, item: Source, tally: Tally) -> None:
    summary.lines = tally.lines
    summary.spots = tally.spots
    summary.skipped = collections.Counter(tally.skipped)
    # Named as the user gave them: "-", not the copy standard input went to.
    summary.first_skipped = [(item.name if path == item.path else path, line, reason)
                             for path, line, reason in tally.first_skipped]


def _add(summary: Summary, assembled: Assembled) -> None:
    summary.windows += assembled.windows
    summary.records.update(assembled.records)
