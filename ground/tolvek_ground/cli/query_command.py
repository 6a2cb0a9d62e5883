# SPDX-License-Identifier: MIT
"""The ``query`` subcommand: our frames from a ClickHouse spot archive.

The frame check runs in the archive's server (``archive.sql``), the span is
fetched window by window (``archive.fetch``) into one file of query results,
and that file goes down the same road as any spot file: stored with
``--db`` (a source is known by its content, so a query run again adds
nothing), else decoded and printed as ``decode`` prints records.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import re
import sys
import tempfile
import time
from typing import Optional

from .. import station
from ..archive import fetch as fetching
from ..archive import sql
from ..archive import url as archive_url
from ..archive.span import source_name, span
from ..records import Schema
from ..station import Pipeline, Source, Store, assemblies_for
from ..times import iso_time
from .errors import TROUBLE, BadInput
from .options import (bounded_integer, load_schemas, one_format, output_option, parse_time, positive_integer,
                      positive_seconds, schema_option, seconds, tolerance_options, tolerances_of)
from .output import standard_output, to_stdout, write_records
from .summary import flight_counts, print_summary
from .text import shown

PROGRAM = "tolvek-ground"


def _time(text: str) -> float:
    value = parse_time(text)
    if not (sql.FIRST_TIME <= value <= sql.END_TIME):
        raise argparse.ArgumentTypeError(f"{shown(text)} lies outside the archive's times (1970 ... 2106)")
    return value


def band_number(text: str) -> int:
    # int() takes blanks, "_" and digits of other scripts; a band is plain digits.
    if not re.fullmatch(r"-?[0-9]{1,6}", text) or not sql.FIRST_BAND <= int(text) < sql.END_BAND:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a band number (14 for 20 m, 7 for 40 m, ...)")
    return int(text)


def table_name(text: str) -> str:
    try:
        return sql.checked_table(text)
    except sql.QueryError as error:
        raise argparse.ArgumentTypeError(f"{shown(text)}: {error.reason}") from None


def server_url(text: str) -> str:
    try:
        return archive_url.checked_url(text)
    except archive_url.UrlError as error:
        # The URL may hold a password, which no message shows.
        raise argparse.ArgumentTypeError(f"{shown(archive_url.without_credentials(text))}: {error}") from None


def register(subparsers: argparse._SubParsersAction) -> None:
    """Adds ``query`` to the program."""
    command = subparsers.add_parser(
        "query", help="fetch our frames from a ClickHouse spot archive (the public WSPR database)",
        description="Asks a ClickHouse server holding WSPR spots (the public archive by default) for the "
                    "spots that are frames of the schema, the check running in the server, and stores "
                    "them (--db) or prints their records. T is an ISO 8601 date or date-time (UTC unless "
                    "a zone is given) or Unix seconds; --since is inclusive, --until exclusive.")
    schema_option(command)
    command.add_argument("--url", type=server_url, default=fetching.DEFAULT_URL,
                         help="the server's HTTP interface, http or https (default %(default)s)")
    command.add_argument("--table", type=table_name, default=sql.DEFAULT_TABLE,
                         help="the table of spots, as database.table (default %(default)s)")
    command.add_argument("--since", type=_time, metavar="T", help="spots at T or later (default: a day before --until)")
    command.add_argument("--until", type=_time, metavar="T", help="spots before T (default: now)")
    command.add_argument("--band", type=band_number, metavar="B",
                         help="only this band (the table's band number; default all)")
    command.add_argument("--db", help="store in this SQLite database (made if missing) instead of printing")
    output_option(command)
    fetch = command.add_argument_group("fetching")
    fetch.add_argument("--limit", type=bounded_integer(1, fetching.MOST_ROWS), metavar="N", default=fetching.DEFAULT_LIMIT,
                       help="rows a request asks for at most; a window giving as many is split, and a result "
                            f"may take at most {fetching.BYTES_PER_ROW} bytes a row asked for (default "
                            "%(default)s)")
    fetch.add_argument("--window-seconds", type=positive_integer, metavar="S",
                       default=fetching.DEFAULT_WINDOW_SECONDS, help="the span of one request (default %(default)s)")
    fetch.add_argument("--pause-seconds", type=seconds, metavar="S", default=fetching.DEFAULT_PAUSE_SECONDS,
                       help="the pause between two requests (default %(default)s)")
    fetch.add_argument("--retries", type=bounded_integer(0, 999), metavar="N", default=fetching.DEFAULT_RETRIES,
                       help="how often a failed request is tried again, waiting twice as long each "
                            "time (default %(default)s)")
    fetch.add_argument("--backoff-seconds", type=seconds, metavar="S",
                       default=fetching.DEFAULT_BACKOFF_SECONDS,
                       help="the wait before the first try again (default %(default)s)")
    fetch.add_argument("--timeout-seconds", type=positive_seconds, metavar="S", default=fetching.DEFAULT_TIMEOUT_SECONDS,
                       help="how long a request may take in all: connecting, the reply's headers and its "
                            "whole result (default %(default)s)")
    tolerance_options(command)
    command.set_defaults(run=run_query, source=sql.SOURCE_KIND, batch_lines=station.DEFAULT_BATCH_LINES)


class _WindowProgress:
    """A line a window on a terminal."""

    def __init__(self) -> None:
        self._on = sys.stderr.isatty()

    def __call__(self, since: int, until: int, rows: int) -> None:
        if self._on:
            print(f"query: {iso_time(since)} ... {iso_time(until)}: {rows} spots", file=sys.stderr)


def run_query(args: argparse.Namespace) -> int:
    schemas = one_format(load_schemas(args), "wspr", bool(args.schema), "the archive holds WSPR spots only")
    try:
        since, until = span(args.since, args.until, time.time())
    except ValueError as error:
        raise BadInput(str(error)) from None
    if args.db is None:
        standard_output()
    fetcher = fetching.Fetcher(
        url=args.url, table=args.table, band=args.band, limit=args.limit, window_seconds=args.window_seconds,
        pause_seconds=args.pause_seconds, retries=args.retries, backoff_seconds=args.backoff_seconds,
        timeout_seconds=args.timeout_seconds, progress=_WindowProgress())
    failure: Optional[fetching.FetchError] = None
    interrupted = False
    with contextlib.ExitStack() as stack:
        # The database is opened first: one that cannot be used is refused before any request.
        store = stack.enter_context(Store(args.db)) if args.db is not None else None
        folder = stack.enter_context(tempfile.TemporaryDirectory(prefix="tolvek-ground-query-"))
        path = os.path.join(folder, "spots.tsv")
        with open(path, "wb") as out:
            try:
                stats = fetcher.fetch(since, until, out)
            except fetching.FetchError as error:
                failure, stats = error, error.stats
            except KeyboardInterrupt:
                # What came before is whole windows; it is kept, as after a failure.
                interrupted, stats = True, fetcher.stats
        fetched = []
        if os.path.getsize(path):
            fetched.append(Source(source_name(args.url, args.table, args.band, since, until), path, sql.SOURCE_KIND))
        status = _road(args, schemas, fetched, store)
    print(f"query: {stats.requests} requests ({stats.retries} tried again), {stats.windows} windows "
          f"({stats.splits} split as full), {stats.rows} spots received, {stats.bytes} bytes", file=sys.stderr)
    kept = "stored" if args.db is not None else "used"
    if interrupted:
        print(f"{PROGRAM}: query: interrupted; the spots fetched before were {kept}", file=sys.stderr)
        return 130
    if failure is not None:
        tried = f" (tried {failure.attempts} times)" if failure.attempts else ""
        print(f"{PROGRAM}: query: {iso_time(failure.since)} ... {iso_time(failure.until)}: "
              f"{shown(failure.reason)}{tried}; the spots fetched before were {kept}", file=sys.stderr)
        return TROUBLE
    return status


def _road(args: argparse.Namespace, schemas: list[Schema], fetched: list[Source], store: Optional[Store]) -> int:
    """The fetched spots down the road of every spot: stored, or decoded and printed."""
    tolerances = tolerances_of(args)
    if store is not None:
        with assemblies_for(store, schemas, tolerances, [item.path for item in fetched]) as assemblies:
            summary = station.ingest(Pipeline(store, schemas, tolerances, assemblies), fetched,
                                     batch_lines=args.batch_lines)
        print_summary(summary, "query", *flight_counts(store, schemas))
        return TROUBLE if summary.broken() else 0
    rows, summary = station.decode(schemas, fetched, tolerances=tolerances, batch_lines=args.batch_lines)
    names = list(dict.fromkeys(f.name for schema in schemas for f in schema.fields))
    status = to_stdout(lambda out: write_records(rows, args.output, names, out), PROGRAM)
    print_summary(summary, "query")
    return TROUBLE if status == 0 and summary.broken() else status
