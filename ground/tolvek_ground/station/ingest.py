# SPDX-License-Identifier: MIT
"""Spot sources through the pipeline: ``ingest`` into a store, ``decode`` in memory.

Both read each source in batches of lines, commit each batch with how far the
source was read, and make the records of the windows touched, so they give
the same records for the same spots.
"""

from __future__ import annotations

import collections
import concurrent.futures
import os
from typing import Callable, Iterable, Iterator, Optional, Sequence

from ..assemble import DEFAULT_TOLERANCES, Tolerances
from ..cores import default_jobs
from ..records import Schema
from ..spots import ReadStats, Spot, open_spots
from .ahead_reading import AheadReading
from .assembly_pool import AssemblyPool
from .early_feed import EarlyFeed, SourceKnown
from .grouped_reading import feed_commit, grouping_options, read_grouped
from .pipeline import Assembled, Feed, Pipeline
from .sources import Source, digest
from .store import RecordRow, Store
from .summary import SourceSummary, Summary

#: Lines read between two commits.
DEFAULT_BATCH_LINES = 100_000

#: Sources of at least this many bytes in all make records with worker
#: processes unless told otherwise: below it, starting them costs more.
POOL_BYTES = 32 << 20

#: Called with the number of further lines read.
Progress = Callable[[int], None]
# Lines between two calls of a Progress.
_PROGRESS_LINES = 10_000


def ingest(
    pipeline: Pipeline, sources: Iterable[Source], *, batch_lines: int = DEFAULT_BATCH_LINES,
    progress: Optional[Progress] = None, start_source: Optional[Callable[[str], None]] = None,
    by_content: bool = True, assemble_each: bool = True, jobs: Optional[int] = None,
    notice: Optional[Callable[[str], None]] = None,
) -> Summary:
    """Reads the sources into the pipeline and makes the records of every
    window they touched (and of windows an earlier, interrupted run left).

    ``by_content``: a source stored before is known by its content, so it
    is read only as far as it was not. ``assemble_each``: records are made
    after each source, not only at the end, so a long run shows them early.
    ``jobs``: processes that make records (1: this one; None: chosen by the
    size of the sources and the cores at hand). ``notice`` is told why a
    source is read in Python where the decoding library would read it but
    cannot (each time: the caller says it once)."""
    sources = list(sources)
    processes = pool_size(jobs, sources, pipeline.store)
    pool = AssemblyPool(pipeline.store.path, pipeline.schema, pipeline.tolerances, processes) if processes > 1 else None
    pipeline.use_pool(pool)
    try:
        return _ingest(pipeline, sources, batch_lines, progress, start_source, by_content, assemble_each, notice)
    finally:
        pipeline.use_pool(None)
        if pool is not None:
            pool.close()


def pool_size(jobs: Optional[int], sources: Sequence[Source], store: Store) -> int:
    """How many processes make records: ``jobs``, or by default as many as
    help (one where the store is in memory, which no other process sees)."""
    if store.path == ":memory:":
        return 1
    if jobs is not None:
        return jobs
    size = 0
    for item in sources:
        try:
            size += os.path.getsize(item.path)
        except OSError:
            pass
    if size < POOL_BYTES:
        return 1
    return default_jobs()


def _ingest(pipeline: Pipeline, sources: Sequence[Source], batch_lines: int, progress: Optional[Progress],
            start_source: Optional[Callable[[str], None]], by_content: bool, assemble_each: bool,
            notice: Optional[Callable[[str], None]]) -> Summary:
    summary = Summary()
    digests = concurrent.futures.ThreadPoolExecutor(1)
    try:
        # Digests are taken one after the other, ahead of the reading.
        contents = [digests.submit(digest, item.path) if by_content else None for item in sources]
        _read_all(pipeline, sources, contents, summary, batch_lines, progress, start_source, by_content,
                  assemble_each, notice)
    finally:
        digests.shutdown(cancel_futures=True)  # a run that ends early takes no more of them
    _add(summary, pipeline.assemble())
    return summary


def _read_all(pipeline: Pipeline, sources: Sequence[Source], contents: list, summary: Summary, batch_lines: int,
              progress: Optional[Progress], start_source: Optional[Callable[[str], None]], by_content: bool,
              assemble_each: bool, notice: Optional[Callable[[str], None]]) -> None:
    ahead: Optional[AheadReading] = None
    following: Optional[AheadReading] = None
    try:
        for index, (item, content) in enumerate(zip(sources, contents)):
            if start_source is not None:
                start_source(item.name)
            source = SourceSummary(item.name, item.kind)
            summary.sources.append(source)
            mtime = _mtime(item, by_content)
            # The next source is read meanwhile, and stored after this one.
            following = None
            if by_content and index + 1 < len(sources):
                after = sources[index + 1]
                following = AheadReading(pipeline, after, contents[index + 1], _mtime(after, by_content), batch_lines)
            read = _read_ahead(pipeline, ahead, content, mtime, batch_lines, progress, notice) if ahead else \
                _read_source(pipeline, item, content, mtime, batch_lines, progress, notice)
            ahead, following = following, None
            if read is None:
                source.already_stored = True
                continue
            feed, stats = read
            _tally(source, item, stats)
            source.candidate_spots = feed.candidate_spots
            source.candidate_frames = len(feed.frame_ids)
            if assemble_each:
                _add(summary, pipeline.assemble())
    finally:
        # A run that ends early stores nothing of the sources read ahead.
        for reading in (ahead, following):
            if reading is not None:
                reading.abandon()


def _mtime(item: Source, by_content: bool) -> Optional[float]:
    return os.stat(item.path).st_mtime if item.regular and by_content else None


def _read_ahead(pipeline: Pipeline, ahead: AheadReading, content: Optional[concurrent.futures.Future],
                mtime: Optional[float], batch_lines: int, progress: Optional[Progress],
                notice: Optional[Callable[[str], None]]) -> Optional[tuple[Feed, ReadStats]]:
    """``_read_source`` of a source read ahead: what the reading came to, or
    the source read as usual where it could not be read ahead or was stored
    in part before."""
    outcome = ahead.finish()
    if isinstance(outcome, tuple):
        if progress is not None:
            progress(outcome[1].lines)
        return outcome
    if isinstance(outcome, SourceKnown):
        if outcome.feed.done:
            return None
        return _read_known(pipeline, ahead.item, outcome.feed, batch_lines, progress, notice)
    return _read_source(pipeline, ahead.item, content, mtime, batch_lines, progress, notice)


def _read_source(pipeline: Pipeline, item: Source, content: Optional[concurrent.futures.Future],
                 mtime: Optional[float], batch_lines: int, progress: Optional[Progress],
                 notice: Optional[Callable[[str], None]]) -> Optional[tuple[Feed, ReadStats]]:
    """Reads one source into its feed: its feed and tally, or None if it was
    stored in full before. A source the grouping scan reads is read while
    its digest (``content``, to come) is taken (see EarlyFeed)."""
    if content is None:
        feed = pipeline.feed(item.name, item.kind, mtime=mtime)
    else:
        known: Optional[Feed] = None
        with open_spots(item.path, item.kind, keep=pipeline.keep) as spots:
            scan = spots.bulk_scan(**grouping_options(pipeline, 0, batch_lines))
            if scan is not None:
                early = EarlyFeed(pipeline, item, content, mtime)
                try:
                    read_grouped(scan, spots.kind, spots.path, spots.stats, pipeline, early.commit, 0, progress)
                    return early.resolve(), spots.stats
                except SourceKnown as stored:
                    known = stored.feed
        feed = known or pipeline.feed(item.name, item.kind, content=content.result(), mtime=mtime)
        if feed.done:
            return None
    return _read_known(pipeline, item, feed, batch_lines, progress, notice)


def _read_known(pipeline: Pipeline, item: Source, feed: Feed, batch_lines: int, progress: Optional[Progress],
                notice: Optional[Callable[[str], None]]) -> tuple[Feed, ReadStats]:
    """Reads a source whose feed is known, from where it was stored up to."""
    with open_spots(item.path, item.kind, keep=pipeline.keep) as spots:
        scan = spots.bulk_scan(**grouping_options(pipeline, feed.line, batch_lines))
        read = iter(spots) if scan is None else None
        if spots.slow_reason is not None and notice is not None:
            notice(spots.slow_reason)
        if scan is not None:
            read_grouped(scan, spots.kind, spots.path, spots.stats, pipeline, feed_commit(feed, pipeline),
                         feed.line, progress)
        else:
            _read_spots(read, spots.stats, feed, batch_lines, progress)  # type: ignore[arg-type]
        return feed, spots.stats


def _read_spots(spots: Iterator[Spot], stats: ReadStats, feed: Feed, batch_lines: int,
                progress: Optional[Progress]) -> None:
    """Reads the spots of a source (``stats``: its tally) into its feed,
    committing a batch each ``batch_lines`` lines and the last one as done."""
    done_line = flushed = feed.line
    shown = 0
    for spot in spots:
        if progress is not None and spot.line - shown >= _PROGRESS_LINES:
            progress(spot.line - shown)
            shown = spot.line
        if spot.line <= done_line:
            continue
        if spot.line > flushed + batch_lines:
            flushed = spot.line - 1
            feed.commit(flushed, False, stats.lines, stats.spots, stats.skipped)
        feed.add(spot)
    feed.commit(max(stats.lines, flushed), True, stats.lines, stats.spots, stats.skipped)
    if progress is not None and stats.lines > shown:
        progress(stats.lines - shown)


def decode(
    schema: Schema, sources: Iterable[Source], *, tolerances: Tolerances = DEFAULT_TOLERANCES,
    batch_lines: int = DEFAULT_BATCH_LINES, progress: Optional[Progress] = None,
    start_source: Optional[Callable[[str], None]] = None, notice: Optional[Callable[[str], None]] = None,
) -> tuple[list[RecordRow], Summary]:
    """The records of the sources, made in memory as ``ingest`` would store them."""
    with Store.in_memory() as store:
        pipeline = Pipeline(store, schema, tolerances)
        summary = ingest(pipeline, sources, batch_lines=batch_lines, progress=progress,
                         start_source=start_source, by_content=False, assemble_each=False, notice=notice)
        return list(store.records(schema=schema.name)), summary


def _tally(summary: SourceSummary, item: Source, stats: ReadStats) -> None:
    summary.lines = stats.lines
    summary.spots = stats.spots
    summary.skipped = collections.Counter(stats.skipped)
    # Named as the user gave them: "-", not the copy standard input went to.
    summary.first_skipped = [(item.name if path == item.path else path, line, reason)
                             for path, line, reason in stats.first_skipped]


def _add(summary: Summary, assembled: Assembled) -> None:
    summary.windows += assembled.windows
    summary.records.update(assembled.records)
