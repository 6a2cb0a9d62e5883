# SPDX-License-Identifier: MIT
"""The station's subcommands: ``ingest``, ``records`` and ``decode``."""

from __future__ import annotations

import argparse
import os
from typing import Optional

from typing import TYPE_CHECKING

from ..station.batch import DEFAULT_BATCH_LINES
from .errors import TROUBLE, BadInput
from .options import (STATUSES, bounded_integer, load_schemas, max_speed_option, output_option, parse_time,
                      positive_integer, receiver_option, schema_option, source_options, statuses, tolerances_of)

if TYPE_CHECKING:
    from ..station.sources import Source, Sources
from .output import standard_output, to_stdout
from .progress import Progress
from .summary import flight_counts, print_summary
from .text import shown

PROGRAM = "tolvek-ground"


def register(subparsers: argparse._SubParsersAction) -> None:
    """Adds ``ingest``, ``records`` and ``decode`` to the program."""
    for add in REGISTER.values():
        add(subparsers)


def register_ingest(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "ingest", help="read spot files into a station database and make records",
        description="Reads spot files (- for standard input) into the database, picks out the frames of "
                    "each flight's schema and makes records of them; each source is read once for all "
                    "flights. Reading the same file again adds nothing; an "
                    "interrupted ingest finishes when run again.")
    schema_option(command)
    command.add_argument("--db", required=True, help="the SQLite database, made if missing")
    source_options(command)
    receiver_option(command)
    command.add_argument("--batch-lines", type=positive_integer, default=DEFAULT_BATCH_LINES,
                         metavar="N", help="lines read between two commits (default %(default)s)")
    command.add_argument("--jobs", type=bounded_integer(1, 64), metavar="N",
                         help="processes that make records (default: by the size of the sources and the cores; "
                              "1: this one alone)")
    command.set_defaults(run=run_ingest)


def register_records(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "records", help="print the records of a station database",
        description="Prints records by start time, one a line. T is an ISO 8601 date or date-time "
                    "(UTC unless a zone is given) or Unix seconds; --since is inclusive, --until exclusive.")
    command.add_argument("--db", required=True, help="the SQLite database")
    command.add_argument("--schema", metavar="NAME",
                         help="only records of this flight (its name, as flight list shows it)")
    command.add_argument("--since", type=parse_time, metavar="T", help="records starting at T or later")
    command.add_argument("--until", type=parse_time, metavar="T", help="records starting before T")
    command.add_argument("--status", type=statuses, metavar="LIST",
                         help=f"comma-separated, of {', '.join(STATUSES)}")
    max_speed_option(command)
    output_option(command)
    command.set_defaults(run=run_records)


def register_decode(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "decode", help="print the records of spot files, without a database",
        description="Reads spot files (- for standard input) and prints the records found in them, "
                    "as the records command prints them.")
    schema_option(command, flights=False)
    source_options(command)
    receiver_option(command)
    output_option(command)
    command.set_defaults(run=run_decode, batch_lines=DEFAULT_BATCH_LINES)


#: What adds each command: a run builds its own command's parser alone
#: (that of records loads the track's rules, which ingest and decode need not).
REGISTER = {"ingest": register_ingest, "records": register_records, "decode": register_decode}


def run_ingest(args: argparse.Namespace) -> int:
    from .. import station
    from ..station import Pipeline, Sources, Store, assemblies_for

    schemas = load_schemas(args)
    tolerances = tolerances_of(args)
    progress = Progress(PROGRAM)
    with Sources(args.sources, args.source) as sources:
        items = _named(sources, args.receiver)       # refused before the database is made
        with Store(args.db) as store:
            try:
                with assemblies_for(store, schemas, tolerances, [item.path for item in items],
                                    args.jobs) as assemblies:
                    summary = station.ingest(Pipeline(store, schemas, tolerances, assemblies), items,
                                             batch_lines=args.batch_lines, progress=progress.advance,
                                             start_source=progress.start, notice=progress.note)
            finally:
                progress.close()
            print_summary(summary, "ingest", *flight_counts(store, schemas))
    return TROUBLE if summary.broken() else 0


def run_records(args: argparse.Namespace) -> int:
    if not os.path.exists(args.db):
        raise BadInput(f"{shown(args.db)}: no such database")
    from ..station.flight import stored_schema
    from ..station.store import Store
    from ..station.track import Marks, flight_marks, marked
    from .output import write_records

    standard_output()
    with Store(args.db, read_only=True) as store:
        fields = store.schema_fields()
        if args.schema is not None:
            if args.schema not in fields:
                raise BadInput(f"{shown(args.db)}: holds no records of a schema named {shown(args.schema)!r}")
            fields = {args.schema: fields[args.schema]}
        names = [name for schema_fields in fields.values() for name in schema_fields]
        marks: Marks = {}
        for name in fields:
            schema = stored_schema(store, name)
            if schema is not None:
                marks.update(flight_marks(store, schema, args.max_speed_kmh, name))
        rows = marked(store.records(schema=args.schema, since=args.since, until=args.until, statuses=args.status),
                      marks)
        return to_stdout(lambda out: write_records(rows, args.output, names, out), PROGRAM)


def run_decode(args: argparse.Namespace) -> int:
    from .. import station
    from ..station import Sources
    from .output import write_records

    schemas = load_schemas(args)
    standard_output()
    progress = Progress(PROGRAM)
    with Sources(args.sources, args.source) as sources:
        items = _named(sources, args.receiver)
        try:
            rows, summary = station.decode(schemas, items, tolerances=tolerances_of(args),
                                           batch_lines=args.batch_lines, progress=progress.advance,
                                           start_source=progress.start, notice=progress.note)
        finally:
            progress.close()
    names = list(dict.fromkeys(f.name for schema in schemas for f in schema.fields))
    status = to_stdout(lambda out: write_records(rows, args.output, names, out), PROGRAM)
    print_summary(summary, "decode")
    return TROUBLE if status == 0 and summary.broken() else status


def _named(sources: Sources, receivers: Optional[list[tuple[str, str]]]) -> list[Source]:
    """The sources, those of the station's own kinds named by ``--receiver``."""
    from ..spots.readers import OWN_KINDS
    from ..station.sources import ReceiversUnmatched, with_receivers

    try:
        return with_receivers(sources.items, receivers or [])
    except ReceiversUnmatched as error:
        kinds = ", ".join(OWN_KINDS)
        if not error.own:
            raise BadInput(f"--receiver: no source is of the station's own kinds ({kinds}); "
                           "the others name their receivers") from None
        raise BadInput(f"--receiver: {error.given} given for {error.own} sources of the station's own kinds "
                       f"({kinds}): give one for all of them, or one each") from None
