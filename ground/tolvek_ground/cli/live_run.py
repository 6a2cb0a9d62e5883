# SPDX-License-Identifier: MIT
"""A live command's run at the program's edge: Ctrl-C and SIGTERM ending
it, its records on standard output, the start, progress and summary on
standard error, the uploads' end, and the exit status, a closed or failed
standard output among them. What the run does between is ``live.LiveRun``."""

from __future__ import annotations

import contextlib
import signal
import sys
from typing import Any, Callable, Iterator, Optional, Sequence, TextIO, Union

from ..live import LiveFeed, LiveRun, Reader
from ..records import Schema
from ..sondehub.background import BackgroundUpload
from ..station import RecordRow
from .errors import DONE, READER_GONE, TROUBLE
from .live_uploads import finish_uploads
from .options import STATUSES
from .output import quiet_stdout, record_line
from .summary import held
from .text import shown

PROGRAM = "tolvek-ground"


def printed_to(out: TextIO) -> Callable[[RecordRow], None]:
    """Writes a record as one JSON line, flushed: its reader has it as it falls due."""
    def write(row: RecordRow) -> None:
        out.write(record_line(row))
        out.flush()
    return write


@contextlib.contextmanager
def ended_by_signals(end: Callable[[], None]) -> Iterator[None]:
    """Ctrl-C and SIGTERM call ``end`` while inside: the process's signals,
    handled once at its edge, whatever runs within."""
    def handler(signum: int, frame: Any) -> None:
        end()
    previous = {number: signal.signal(number, handler) for number in (signal.SIGINT, signal.SIGTERM)}
    try:
        yield
    finally:
        for number, handling in previous.items():
            signal.signal(number, handling)


def followed(schemas: Sequence[Schema]) -> str:
    """The flights a live run follows, as its start line names them."""
    return ", ".join(f"{shown(schema.flight_name)} ({schema.format})" for schema in schemas)


def records_printed(source: LiveFeed) -> str:
    return "records printed: " + ", ".join(f"{source.printed.get(status, 0)} {status}" for status in STATUSES)


def run_live(command: str, run: LiveRun, source: Union[LiveFeed, Sequence[LiveFeed]], read: Reader, *,
             uploads: Optional[BackgroundUpload], started: str, progress: Callable[[], str],
             summary: Callable[[], list[str]]) -> int:
    """Runs ``source`` (or several, one reader feeding them) until Ctrl-C
    or SIGTERM, then sums up: ``started`` says what it follows,
    ``progress`` its counts (every minute, on a terminal), ``summary`` what
    it read; the exit status."""
    sources = [source] if isinstance(source, LiveFeed) else list(source)
    run.uploads = uploads
    if sys.stderr.isatty():
        run.progress = lambda: print(f"{command}: {progress()}", file=sys.stderr)
    # Signals stay handled to the end: a second Ctrl-C cannot cut the summary short.
    with ended_by_signals(run.stop.set):
        print(f"{command}: {started}", file=sys.stderr, flush=True)
        failed = run.run(sources, read)
        status = _ended(failed)
        for line in summary():
            print(f"{command}: {line}", file=sys.stderr)
        flights = [flight for one in sources for flight in one.pipeline.flights]
        held_of = sources[0].pipeline.store.record_counts_of([flight.name for flight in flights])
        for flight in flights:
            stored = held_of[flight.name]
            what = "this schema" if len(flights) == 1 else f"the flight {shown(flight.name)}"
            print(f"{command}: the database holds {held(stored)} records of {what}", file=sys.stderr)
        finish_uploads(uploads, command)
    return status


def _ended(failed: Optional[OSError]) -> int:
    if failed is None:
        return DONE
    # Nothing more can be printed; what was read is stored and summed up.
    quiet_stdout()
    if isinstance(failed, BrokenPipeError):
        return READER_GONE
    print(f"{PROGRAM}: cannot write standard output: {failed.strerror or failed}", file=sys.stderr)
    return TROUBLE
