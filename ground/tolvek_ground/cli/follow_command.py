# SPDX-License-Identifier: MIT
"""The ``follow`` subcommand: flights followed live through the archive."""

from __future__ import annotations

import argparse
import sys
import time
from typing import Optional

from .. import __version__
from ..archive import fetch as fetching
from ..archive import follow
from ..archive import sql
from ..archive.http import http_get
from ..archive.span import FOLLOWED_KIND, followed_identity, followed_name
from ..live import LiveRun
from ..records import Schema
from ..station import Pipeline, Store
from ..times import iso_time
from .errors import BadInput
from .live_run import printed_to, records_printed, run_live
from .live_uploads import start_uploads, upload_options
from .options import bounded_integer, load_schema, seconds, tolerance_options, tolerances_of
from .output import standard_output
from .query_command import band_number, server_url, table_name
from .sondehub_options import check_position_roles
from .text import shown

COMMAND = "follow"
USER_AGENT = f"tolvek-ground/{__version__} (follow)"


def _clock(text: str) -> follow.Clock:
    """ORIGIN,REAL_ORIGIN,SCALE: the follower's time ORIGIN at the real
    time REAL_ORIGIN, running SCALE times as fast (for tests)."""
    try:
        origin, real_origin, scale = (float(part) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not ORIGIN,REAL_ORIGIN,SCALE") from None
    if not 0 < scale <= 1000:
        raise argparse.ArgumentTypeError(f"{shown(text)}: the scale is above 0 and at most 1000")
    return follow.Clock(origin, real_origin, scale)


def register(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "follow", help="follow flights live through the public WSPR archive",
        description="Asks the WSPR archive (a ClickHouse server, the public one by default) for the spots "
                    "of every followed flight in one request, about 70 s after each slot any of them sends "
                    "in and never more than once in two minutes, stores them and prints each record as one "
                    "JSON line: a complete one at once, one still partial once an answer has covered its "
                    "last slot and the grace time. The time followed up to is kept in the database, so a "
                    "run started again goes on where the last one stopped. Stops, with a summary, on "
                    "Ctrl-C or SIGTERM.")
    command.add_argument("--db", required=True, help="the SQLite database, made if missing")
    command.add_argument("--schema", action="append", metavar="FILE",
                         help="a flight's schema (JSON); give it once for each flight (default: every WSPR "
                              "flight the database holds)")
    command.add_argument("--url", type=server_url, default=fetching.DEFAULT_URL,
                         help="the server's HTTP interface, http or https (default %(default)s)")
    command.add_argument("--table", type=table_name, default=sql.DEFAULT_TABLE,
                         help="the table of spots, as database.table (default %(default)s)")
    command.add_argument("--band", type=band_number, metavar="B",
                         help="only this band, the table's band number (14 for 20 m), where every flight sends "
                              "on it: the server then reads less (default all)")
    command.add_argument("--lookback", type=bounded_integer(1, follow.MOST_LOOKBACK_SECONDS // 60), metavar="MINUTES",
                         default=follow.DEFAULT_LOOKBACK_SECONDS // 60,
                         help="each request asks again for this many minutes before the time followed up to, "
                              "for the spots the archive takes late (default %(default)s, at most a day)")
    command.add_argument("--grace", type=seconds, metavar="SECONDS", default=follow.DEFAULT_GRACE_SECONDS,
                         help="how long after a record's last slot its spots are waited for before it is "
                              "printed as partial (default %(default)g)")
    command.add_argument("--timeout-seconds", type=bounded_integer(1, 3600), metavar="S",
                         default=int(fetching.DEFAULT_TIMEOUT_SECONDS),
                         help="how long a request may take in all (default %(default)s)")
    # The tests' clock: hours of slots in seconds. Not for use.
    command.add_argument("--test-clock", type=_clock, help=argparse.SUPPRESS)
    upload_options(command, station=False)
    tolerance_options(command)
    command.set_defaults(run=run_follow)


def followed_schemas(paths: Optional[list[str]], store: Store) -> list[Schema]:
    """The flights a run follows: those named, else every WSPR flight of the
    database that has not ended. ``BadInput`` where there is none, or one
    is not WSPR."""
    if paths:
        schemas = [load_schema(path) for path in paths]
        for path, schema in zip(paths, schemas):
            if schema.format != "wspr":
                raise BadInput(f"{shown(path)}: the archive holds WSPR spots only, "
                               f"and this schema's frames are {schema.format}")
    else:
        now = time.time()
        schemas = [Schema.from_dict(row.definition) for row in store.flights()
                   if row.format == "wspr" and (row.ended is None or row.ended > now)]
        if not schemas:
            raise BadInput(f"{shown(store.path)} holds no WSPR flight that has not ended: name one with --schema")
    names = [schema.flight_name for schema in schemas]
    twice = sorted({name for name in names if names.count(name) > 1})
    if twice:
        raise BadInput(f"flight {shown(twice[0])} is named twice")
    return schemas


def run_follow(args: argparse.Namespace) -> int:
    tolerances = tolerances_of(args)
    clock = args.test_clock or follow.Clock(0.0, 0.0, 1.0)
    out = standard_output()
    with Store(args.db) as store:
        schemas = followed_schemas(args.schema, store)
        if args.upload_sondehub is not None:
            if len(schemas) != 1:
                raise BadInput("--upload-sondehub names one payload: follow one flight (one --schema) with it")
            check_position_roles(schemas[0])
        run = LiveRun(printed_to(out), clock=clock.now)
        start = clock.now()
        flights = []
        for schema in schemas:
            pipeline = Pipeline(store, schema, tolerances)
            feed = pipeline.feed(followed_name(args.url, args.table), FOLLOWED_KIND,
                                 content=followed_identity(args.url, args.table, schema.flight_name), mtime=time.time())
            flights.append(follow.FollowedFlight(pipeline, feed, args.grace, run.show, start))
        fetcher = fetching.Fetcher(url=args.url, table=args.table, band=args.band, window_seconds=2 * 86_400,
                                   timeout_seconds=float(args.timeout_seconds),
                                   get=lambda url, timeout: http_get(url, timeout, USER_AGENT))
        follow_run = follow.Follower(flights, fetcher, clock, args.lookback * 60,
                                     told=lambda line: print(f"{COMMAND}: {line}", file=sys.stderr, flush=True))
        names = ", ".join(shown(schema.flight_name) for schema in schemas)
        uploads = start_uploads(args, schemas[0], COMMAND) if args.upload_sondehub is not None else None
        return run_live(COMMAND, run, flights, follow_run.run, uploads=uploads,
                        started=f"records of {names} from {shown(followed_name(args.url, args.table))}, "
                                + "; ".join(f"{shown(flight.schema.flight_name)} followed up to {iso_time(flight.followed)}"
                                            for flight in flights),
                        progress=lambda: _progress(follow_run), summary=lambda: _summary(follow_run))


def _progress(follower: follow.Follower) -> str:
    counts = follower.counts
    return (f"{counts.answers} answers, {counts.spots} spots used, "
            f"{sum(sum(flight.printed.values()) for flight in follower.flights)} records printed so far")


def _summary(follower: follow.Follower) -> list[str]:
    counts = follower.counts
    lines = [f"{counts.requests} requests, {counts.answers} answered, {counts.failures} failed; {counts.rows} rows "
             f"received ({counts.bytes} bytes), {counts.spots} spots of the flights' frames"]
    for flight in follower.flights:
        lines.append(f"{shown(flight.schema.flight_name)}: followed up to {iso_time(flight.followed)}, {flight.used} spots "
                     f"used, {flight.feed.candidate_spots} candidate spots in {len(flight.feed.frame_ids)} "
                     f"candidate frames; " + records_printed(flight))
    return lines
