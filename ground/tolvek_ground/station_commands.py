# SPDX-License-Identifier: MIT
"""The station's subcommands: ``ingest``, ``records`` and ``decode``.

``register(subparsers)`` adds them to the program's argparse parser; each
sets ``run``, which takes the parsed arguments and returns the exit status.
Bad input (a missing or unreadable source, a file that is no spot source, a
bad schema or database, a bad time) gives a message on standard error, status
2 and nothing on standard output; a failed write gives status 1; a closed
pipe ends quietly.
"""

from __future__ import annotations

import argparse
import csv
import datetime
import json
import os
import re
import sqlite3
import sys
import time
from typing import TYPE_CHECKING, Any, Callable, Iterable, Optional, Sequence, TextIO

# Only what the parser needs is imported here: the program's other
# subcommands (the header generator among them) run without framedecode.
from .assemble_types import DEFAULT_TOLERANCES, Tolerances
from .schema import Schema
from .spots import KINDS, SourceError
from .store import RecordRow, Store, StoreError

if TYPE_CHECKING:
    from . import ingest as ingesting

DEFAULT_BATCH_LINES = 100_000

PROGRAM = "tolvek-ground"
STATUSES = ("complete", "partial", "rejected")
OUTPUTS = ("jsonl", "csv")

# Columns of the CSV output before the schema's fields and after them.
_CSV_HEAD = ("start", "schema", "format", "status")
_CSV_TAIL = ("frames", "missing", "verified", "ambiguous", "reason", "receivers")


class BadInput(Exception):
    """Input the command refuses; its message goes to standard error."""


def shown(text: str) -> str:
    """Text from outside (paths, reasons read from files) made safe for a terminal."""
    return "".join(ch if ch.isprintable() else ch.encode("unicode_escape", "backslashreplace").decode("ascii")
                   for ch in text)


def parse_time(text: str) -> float:
    """Unix seconds of an ISO 8601 date or date-time (UTC unless it names a
    zone) or of a number of Unix seconds."""
    if re.fullmatch(r"[+-]?\d+(\.\d+)?", text.strip()):
        return float(text)
    try:
        moment = datetime.datetime.fromisoformat(text.strip())
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"{shown(text)!s} is neither an ISO 8601 date or time nor Unix seconds") from None
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=datetime.timezone.utc)
    return moment.timestamp()


def _statuses(text: str) -> tuple[str, ...]:
    chosen = tuple(part.strip() for part in text.split(",") if part.strip())
    wrong = [status for status in chosen if status not in STATUSES]
    if wrong or not chosen:
        raise argparse.ArgumentTypeError(
            f"{shown(text)} is not a list of {', '.join(STATUSES)}")
    return chosen


def positive_integer(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a positive whole number")
    return value


def non_negative_number(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not value >= 0.0 or value == float("inf"):
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a number of 0 or more")
    return value


def register(subparsers: argparse._SubParsersAction) -> None:
    """Adds ``ingest``, ``records`` and ``decode`` to the program."""
    command = subparsers.add_parser(
        "ingest", help="read spot files into a station database and make records",
        description="Reads spot files (- for standard input) into the database, picks out the schema's "
                    "frames and makes records of them. Reading the same file again adds nothing; an "
                    "interrupted ingest finishes when run again.")
    schema_option(command)
    command.add_argument("--db", required=True, help="the SQLite database, made if missing")
    _source_options(command)
    command.add_argument("--batch-lines", type=positive_integer, default=DEFAULT_BATCH_LINES,
                         metavar="N", help="lines read between two commits (default %(default)s)")
    command.set_defaults(run=run_ingest)

    command = subparsers.add_parser(
        "records", help="print the records of a station database",
        description="Prints records by start time, one a line. T is an ISO 8601 date or date-time "
                    "(UTC unless a zone is given) or Unix seconds; --since is inclusive, --until exclusive.")
    command.add_argument("--db", required=True, help="the SQLite database")
    command.add_argument("--schema", metavar="NAME", help="only records of this schema")
    command.add_argument("--since", type=parse_time, metavar="T", help="records starting at T or later")
    command.add_argument("--until", type=parse_time, metavar="T", help="records starting before T")
    command.add_argument("--status", type=_statuses, metavar="LIST",
                         help=f"comma-separated, of {', '.join(STATUSES)}")
    output_option(command)
    command.set_defaults(run=run_records)

    command = subparsers.add_parser(
        "decode", help="print the records of spot files, without a database",
        description="Reads spot files (- for standard input) and prints the records found in them, "
                    "as the records command prints them.")
    schema_option(command)
    _source_options(command)
    output_option(command)
    command.set_defaults(run=run_decode, batch_lines=DEFAULT_BATCH_LINES)


def schema_option(command: argparse.ArgumentParser) -> None:
    command.add_argument("--schema", required=True, metavar="FILE", help="the record's schema (JSON)")


def output_option(command: argparse.ArgumentParser) -> None:
    command.add_argument("--output", choices=OUTPUTS, default="jsonl", help="default %(default)s")


def _source_options(command: argparse.ArgumentParser) -> None:
    command.add_argument("--source", choices=KINDS, metavar="KIND",
                         help=f"read every source as this kind: {', '.join(KINDS)} (default: recognised)")
    tolerance_options(command)
    command.add_argument("sources", nargs="+", metavar="SOURCE", help="spot files, - for standard input")


def tolerance_options(command: argparse.ArgumentParser) -> None:
    """The tolerances of reassembly, which every command making records takes."""
    tolerances = command.add_argument_group("tolerances")
    tolerances.add_argument("--frequency-window-hz", type=non_negative_number, metavar="HZ",
                            default=DEFAULT_TOLERANCES.frequency_window_hz,
                            help="how far apart a record's frames may lie (default %(default)s)")
    tolerances.add_argument("--co-reception-hz", type=non_negative_number, metavar="HZ",
                            default=DEFAULT_TOLERANCES.co_reception_hz,
                            help="how close two frames one receiver reports must lie (default %(default)s)")
    tolerances.add_argument("--max-combinations", type=positive_integer, metavar="N",
                            default=DEFAULT_TOLERANCES.max_combinations,
                            help="combinations tried per record at most (default %(default)s)")
    tolerances.add_argument("--min-frames", type=positive_integer, metavar="N",
                            default=DEFAULT_TOLERANCES.min_frames,
                            help="the fewest frames a partial record needs (default %(default)s)")


def tolerances_of(args: argparse.Namespace) -> Tolerances:
    return Tolerances(frequency_window_hz=args.frequency_window_hz, co_reception_hz=args.co_reception_hz,
                      max_combinations=args.max_combinations, min_frames=args.min_frames)


def load_schema(path: str) -> tuple[Schema, dict]:
    """The schema and its definition as read; BadInput naming the file."""
    try:
        with open(path, "rb") as source:
            raw = source.read()
    except OSError as error:
        raise BadInput(f"{shown(path)}: {shown(error.strerror or str(error))}") from None
    try:
        # Schema.loads refuses what a plain JSON reading lets through (a key
        # twice, NaN), so that these commands and pack/describe agree.
        schema = Schema.loads(raw)
    except ValueError as error:
        raise BadInput(f"{shown(path)}: {shown(str(error))}") from None
    return schema, json.loads(raw)


def _fail(message: str, status: int = 2) -> int:
    print(f"{PROGRAM}: {message}", file=sys.stderr)
    return status


def guarded(run: Callable[[argparse.Namespace], int]) -> Callable[[argparse.Namespace], int]:
    """Turns refusals into messages and statuses."""
    def run_guarded(args: argparse.Namespace) -> int:
        try:
            return run(args)
        except BadInput as error:
            return _fail(str(error))
        except SourceError as error:
            return _fail(f"{shown(error.path)}: {shown(error.reason)}")
        except StoreError as error:
            return _fail(f"{shown(error.path)}: {shown(error.reason)}")
        except sqlite3.Error as error:
            # The database failed under us: a full disk, a lock held too long.
            return _fail(f"database: {shown(str(error))}", 1)
        except OSError as error:
            # A source that vanished or failed after it was opened; writes
            # are handled where they happen.
            return _fail(f"{shown(str(error.filename or 'reading'))}: {shown(error.strerror or str(error))}")
        except KeyboardInterrupt:
            return _fail("interrupted; what was committed stays, and running again finishes the work", 130)
    run_guarded.__name__ = run.__name__
    return run_guarded


# Output.

def record_object(row: RecordRow) -> dict[str, Any]:
    """A record as the JSON Lines output gives it."""
    return {
        "start": iso_time(row.start),
        "schema": row.schema,
        "format": row.format,
        "status": row.status,
        "fields": row.fields,
        "frames": list(row.frames),
        "missing": list(row.missing),
        "verified": row.verified,
        "ambiguous": row.ambiguous,
        "reason": row.reason,
        "receivers": row.receivers,
    }


def iso_time(seconds: float) -> str:
    moment = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def _csv_value(value: object) -> str:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def csv_columns(field_names: Iterable[str]) -> tuple[list[str], list[str]]:
    """The header, and the field behind each field column; a field named
    like a fixed column is headed "fields.NAME"."""
    fixed = set(_CSV_HEAD + _CSV_TAIL)
    fields = list(dict.fromkeys(field_names))
    header = list(_CSV_HEAD) + [f"fields.{name}" if name in fixed else name for name in fields] + list(_CSV_TAIL)
    return header, fields


def write_records(rows: Iterable[RecordRow], output: str, field_names: Sequence[str], out: TextIO) -> int:
    if output == "jsonl":
        for row in rows:
            out.write(json.dumps(record_object(row)) + "\n")
        return 0
    header, fields = csv_columns(field_names)
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(header)
    for row in rows:
        writer.writerow(
            [iso_time(row.start), row.schema, row.format, row.status]
            + [_csv_value(row.fields.get(name)) for name in fields]
            + [";".join("" if frame is None else frame for frame in row.frames),
               ";".join(str(position) for position in row.missing),
               _csv_value(row.verified), _csv_value(row.ambiguous), _csv_value(row.reason), str(row.receivers)])
    return 0


def to_stdout(write: Callable[[TextIO], int]) -> int:
    """Runs ``write`` on standard output; a closed pipe ends quietly, any
    other failed write is an error."""
    out = sys.stdout
    try:
        status = write(out)
        out.flush()
        return status
    except BrokenPipeError:
        # Nothing more can be written; keep the interpreter's final flush quiet.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, out.fileno())
        return 0
    except OSError as error:
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, out.fileno())
        except OSError:
            pass
        return _fail(f"cannot write standard output: {error.strerror or error}", 1)


# Progress and summary, on standard error.

class _Progress:
    """A progress bar on a terminal (tqdm when it is installed, else a plain
    line every few seconds); nothing when standard error is not a terminal."""

    def __init__(self) -> None:
        self._on = sys.stderr.isatty()
        self._bar: Any = None
        self._name = ""
        self._lines = 0
        self._shown_at = 0.0
        try:
            import tqdm
            self._tqdm: Any = tqdm.tqdm
        except ImportError:
            self._tqdm = None

    def start(self, name: str) -> None:
        self.close()
        self._name, self._lines, self._shown_at = shown(name), 0, time.monotonic()
        if self._on and self._tqdm is not None:
            self._bar = self._tqdm(desc=self._name, unit=" lines", unit_scale=True, file=sys.stderr, leave=False)

    def advance(self, lines: int) -> None:
        self._lines += lines
        if self._bar is not None:
            self._bar.update(lines)
        elif self._on and time.monotonic() - self._shown_at >= 5.0:
            self._shown_at = time.monotonic()
            print(f"{PROGRAM}: {self._name}: {self._lines} lines read", file=sys.stderr)

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
            self._bar = None


def _reasons(counter: Any) -> str:
    return ", ".join(f"{count} {shown(str(reason))}" for reason, count in sorted(counter.items(), key=lambda i: -i[1]))


def print_summary(summary: "ingesting.Summary", command: str, stored: Optional[dict[str, int]] = None) -> None:
    err = sys.stderr
    for source in summary.sources:
        name = shown(source.name)
        if source.already_stored:
            print(f"{command}: {name}: already in the database, not read again", file=err)
            continue
        skipped = sum(source.skipped.values())
        line = (f"{command}: {name} ({shown(source.kind)}): {source.lines} lines read, {source.spots} spots, "
                f"{source.candidate_spots} candidate spots in {source.candidate_frames} candidate frames, "
                f"{skipped} lines skipped")
        if skipped:
            line += f" ({_reasons(source.skipped)})"
        print(line, file=err)
        for path, number, reason in source.first_skipped:
            print(f"  skipped {shown(str(path))} line {number}: {shown(str(reason))}", file=err)
    records = ", ".join(f"{summary.records.get(status, 0)} {status}" for status in STATUSES)
    total_skipped = summary.skipped()
    line = (f"{command}: {len(summary.sources)} sources, {summary.total('lines')} lines read, "
            f"{summary.total('spots')} spots, {summary.total('candidate_spots')} candidate spots, "
            f"{summary.total('candidate_frames')} candidate frames, {sum(total_skipped.values())} lines skipped; "
            f"records out of {summary.windows} windows: {records}")
    print(line, file=err)
    if stored is not None:
        held = ", ".join(f"{stored.get(status, 0)} {status}" for status in STATUSES)
        print(f"{command}: the database holds {held} records of this schema", file=err)


# The commands.

@guarded
def run_ingest(args: argparse.Namespace) -> int:
    from . import ingest as ingesting

    schema, definition = load_schema(args.schema)
    tolerances = tolerances_of(args)
    progress = _Progress()
    with ingesting.Sources(args.sources, args.source) as sources, Store(args.db) as store:
        try:
            summary = ingesting.ingest(
                store, schema, definition, sources, tolerances=tolerances, batch_lines=args.batch_lines,
                progress=progress.advance, start_source=progress.start)
        finally:
            progress.close()
        print_summary(summary, "ingest", store.record_counts(schema.name))
    return 0


@guarded
def run_records(args: argparse.Namespace) -> int:
    if not os.path.exists(args.db):
        raise BadInput(f"{shown(args.db)}: no such database")
    with Store(args.db, read_only=True) as store:
        fields = store.schema_fields()
        if args.schema is not None:
            if args.schema not in fields:
                raise BadInput(f"{shown(args.db)}: holds no records of a schema named {shown(args.schema)!r}")
            fields = {args.schema: fields[args.schema]}
        names = [name for schema_fields in fields.values() for name in schema_fields]
        rows = store.records(schema=args.schema, since=args.since, until=args.until, statuses=args.status)
        return to_stdout(lambda out: write_records(rows, args.output, names, out))


@guarded
def run_decode(args: argparse.Namespace) -> int:
    from . import ingest as ingesting

    schema, _ = load_schema(args.schema)
    progress = _Progress()
    with ingesting.Sources(args.sources, args.source) as sources:
        try:
            rows, summary = ingesting.decode(
                schema, sources, tolerances=tolerances_of(args), batch_lines=args.batch_lines,
                progress=progress.advance, start_source=progress.start)
        finally:
            progress.close()
    status = to_stdout(lambda out: write_records(rows, args.output, [f.name for f in schema.fields], out))
    print_summary(summary, "decode")
    return status
