# SPDX-License-Identifier: MIT
"""Spot sources through the pipeline: ``ingest`` into a store, ``decode`` in memory.

An ingest, top to bottom:

1. Each source is known by the SHA-256 of its content, taken on a thread of
   its own, one source after the other, ahead of the reading.
2. The sources are read one after the other into batches (``read_batches``)
   on a thread of their own, a bounded way ahead of the writing
   (``Prefetch``): while the digest of a source is taken, and while the
   source before it is stored.
3. The writer, this thread alone, takes each source in turn. Its digest
   says whether it was stored before: a source stored in full is skipped (its
   reading ahead cancelled); one stored in part is read again from where it
   stopped; else its batches are taken as they were read ahead.
4. Each batch is committed (``Feed.store``), and the assembly told the
   slot the reading has reached, so that it may make the windows behind
   it (``Assembly.settle``).
5. After each source (``assemble_each``) and at the end, the records of
   every window still marked are made (``Pipeline.assemble``).

So the batches reach the store in the order of the sources, each committed
with how far its source was read: a run killed at any point resumes to the
records of one that was not.
"""

from __future__ import annotations

import collections
import concurrent.futures
import os
from typing import Callable, Iterable, Iterator, Optional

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

#: Bytes of batches read at most ahead of the writing (while a digest is taken).
AHEAD_BYTES = 64 << 20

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
    sources = list(sources)
    summary = Summary()
    schema = pipeline.schema
    # Sources whose reading ahead is no more wanted: stored before, in full or in part.
    unwanted: set[int] = set()

    def read_all() -> Iterator[tuple[int, Batch]]:
        for index, item in enumerate(sources):
            if index in unwanted:
                continue
            for batch in read_batches(item, schema, batch_lines=batch_lines, notice=notice):
                yield index, batch
                if index in unwanted:
                    break

    digests = concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="digest")
    try:
        contents = [digests.submit(digest, item.path) if by_content else None for item in sources]
        with Prefetch(read_all(), lambda indexed: indexed[1].weight, AHEAD_BYTES, "reading") as ahead:
            for index, item in enumerate(sources):
                if start_source is not None:
                    start_source(item.name)
                read = SourceSummary(item.name, item.kind)
                summary.sources.append(read)
                content = contents[index]
                feed = pipeline.feed(item.name, item.kind, content=None if content is None else content.result(),
                                     mtime=os.stat(item.path).st_mtime if item.regular and by_content else None)
                if feed.position.done:
                    unwanted.add(index)
                    read.already_stored = True
                    continue
                if feed.position.line > 0:
                    # Stored in part before: read again from where it stopped.
                    unwanted.add(index)
                    batches: Iterator[Batch] = read_batches(item, schema, start=feed.position,
                                                            batch_lines=batch_lines, notice=notice)
                else:
                    batches = _batches_of(ahead, index)
                _tally(read, item, write(pipeline, feed, batches, progress))
                read.candidate_spots = feed.candidate_spots
                read.candidate_frames = len(feed.frame_ids)
                if assemble_each:
                    _add(summary, pipeline.assemble())
    finally:
        digests.shutdown(cancel_futures=True)  # a run that ends early takes no more of them
    _add(summary, pipeline.assemble())
    return summary


def write(pipeline: Pipeline, feed: Feed, batches: Iterable[Batch], progress: Optional[Progress] = None) -> Tally:
    """The writer loop of one source: commits each batch and lets the
    assembly settle the windows behind it; the source's tally returned."""
    assembly = pipeline.assembly
    tally = Tally()
    for batch in batches:
        feed.store(batch)
        if len(batch.frames):
            assembly.settle(max(batch.frames.slots))
        if progress is not None and batch.tally.lines > tally.lines:
            progress(batch.tally.lines - tally.lines)
        tally = batch.tally
    return tally


def _batches_of(ahead: Iterator[tuple[int, Batch]], index: int) -> Iterator[Batch]:
    """The batches of source ``index`` as they were read ahead (those of
    sources before it, whose reading was cancelled, passed over)."""
    for source, batch in ahead:
        if source < index:
            continue
        yield batch
        if batch.position.done:
            return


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
