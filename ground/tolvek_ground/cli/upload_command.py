# SPDX-License-Identifier: MIT
"""``upload sondehub``: the stored records with a position, on SondeHub's
amateur map, each packet once."""

from __future__ import annotations

import argparse
import os
import sys
import time
from ..records import Schema
from ..sondehub import client as sondehub_client
from ..sondehub.upload import Counts, Station, Upload
from ..station import Store
from ..station.flight import stored_schema
from .errors import READER_GONE, TROUBLE, BadInput
from .options import (STATUSES, bounded_integer, load_schema, max_speed_option, parse_time, positive_seconds, seconds,
                      statuses)
from .output import quiet_stdout, standard_output
from .sondehub_options import callsign, check_position_roles, show_note, show_retry, station_options, url
from .summary import reasons
from .text import shown

PROGRAM = "tolvek-ground"
DESTINATIONS = ("sondehub",)


def register(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "upload", help="send the stored records with a position to SondeHub's amateur map",
        description="Sends the records of a flight that hold a position to SondeHub's amateur telemetry "
                    "API, one packet for each record and receiver that heard it, with the record's own "
                    "times; without --schema, of every flight that has a payload call sign, each as its "
                    "own. The database remembers what SondeHub took: running it again sends only what "
                    "is new. T is an ISO 8601 date or date-time (UTC unless a zone is given) or Unix seconds.")
    command.add_argument("destination", choices=DESTINATIONS, help="where to send them")
    command.add_argument("--db", required=True, help="the SQLite database")
    command.add_argument("--schema", metavar="FILE|NAME",
                         help="the schema's JSON file, or the name of a flight the database holds records of "
                              "(default: every flight with a payload call sign)")
    command.add_argument("--payload-callsign", type=callsign, metavar="NAME",
                         help="the name the flight has on SondeHub (default: the one flight add gave it)")
    command.add_argument("--since", type=parse_time, metavar="T", help="records starting at T or later")
    command.add_argument("--until", type=parse_time, metavar="T", help="records starting before T")
    command.add_argument("--status", type=statuses, metavar="LIST",
                         help=f"comma-separated, of {', '.join(STATUSES)} (default: all that hold a position)")
    command.add_argument("--dry-run", action="store_true",
                         help="print each request's JSON instead of sending it; nothing is remembered")
    command.add_argument("--url", type=url, default=sondehub_client.DEFAULT_URL,
                         help="the API's telemetry URL (default %(default)s)")
    max_speed_option(command)
    station_options(command)
    sending = command.add_argument_group("sending")
    sending.add_argument("--retries", type=bounded_integer(0, 99), metavar="N", default=sondehub_client.DEFAULT_RETRIES,
                         help="how often a request the server failed is tried again, waiting twice as long "
                              "each time (default %(default)s)")
    sending.add_argument("--backoff-seconds", type=seconds, metavar="S",
                         default=sondehub_client.DEFAULT_BACKOFF_SECONDS,
                         help="the wait before the first try again (default %(default)s)")
    sending.add_argument("--pace-seconds", type=seconds, metavar="S", default=sondehub_client.PACE_SECONDS,
                         help="the least time from the start of one request to the next one's "
                              "(default %(default)s)")
    sending.add_argument("--timeout-seconds", type=positive_seconds, metavar="S",
                         default=sondehub_client.DEFAULT_TIMEOUT_SECONDS,
                         help="how long one request may take in all (default %(default)s)")
    command.set_defaults(run=run_upload)


def upload_schema(store: Store, given: str, database: str) -> Schema:
    """The schema named by ``--schema``: a file's (its roles as the file
    gives them), which the database must hold records of, or a stored one."""
    if os.path.isfile(given):
        schema = load_schema(given)
        stored = stored_schema(store, schema.flight_name)
        if stored is None:
            raise BadInput(f"{shown(database)}: holds no records of a schema named {shown(schema.flight_name)!r}")
        if stored.identity != schema.identity:
            raise BadInput(f"{shown(database)}: holds records of a different schema named "
                           f"{shown(schema.flight_name)!r}")
        return schema
    schema = stored_schema(store, given)
    if schema is None:
        raise BadInput(f"{shown(given)}: neither a schema file nor a schema {shown(database)} holds records of")
    return schema


def run_upload(args: argparse.Namespace) -> int:
    if not os.path.exists(args.db):
        raise BadInput(f"{shown(args.db)}: no such database")
    out = standard_output() if args.dry_run else None
    # Opened for writing even for a dry run: an older database is made
    # one of this version, as its readers find it afterwards.
    with Store(args.db) as store:
        flights = _flights(store, args)
        for schema, _ in flights:
            check_position_roles(schema)
        status = 0
        for schema, payload in flights:
            status = _upload(store, schema, payload, args, out)
            if status != 0:
                break
    return status


def _flights(store: Store, args: argparse.Namespace) -> list[tuple[Schema, str]]:
    """The flights to upload, each with its payload name."""
    if args.schema is not None:
        schema = upload_schema(store, args.schema, args.db)
        payload = args.payload_callsign
        if payload is None:
            row = store.flight(schema.flight_name)
            payload = None if row is None else row.payload_callsign
        if payload is None:
            raise BadInput(f"{shown(schema.flight_name)}: no payload call sign: give --payload-callsign, or "
                           "give the flight one with flight add")
        return [(schema, payload)]
    if args.payload_callsign is not None:
        raise BadInput("--payload-callsign names one flight's payload: give the flight's --schema too")
    found = [(Schema.from_dict(row.definition), row.payload_callsign) for row in store.flights()
             if row.payload_callsign is not None]
    if not found:
        raise BadInput(f"{shown(args.db)}: no flight has a payload call sign: give --schema and "
                       "--payload-callsign, or add one with flight add --payload-callsign")
    return [(schema, payload) for schema, payload in found if payload is not None]


def _upload(store: Store, schema: Schema, payload: str, args: argparse.Namespace, out) -> int:
    """One flight's upload as ``payload``; the status."""
    command = "upload"
    client = None
    if not args.dry_run:
        client = sondehub_client.Client(
            args.url, retries=args.retries, backoff_seconds=args.backoff_seconds,
            timeout_seconds=args.timeout_seconds, pace_seconds=args.pace_seconds,
            tried=lambda reason, wait: show_retry(command, reason, wait))

    def dry_run(text: str) -> None:
        assert out is not None
        out.write(text + "\n")

    station = Station(args.station, args.station_locator)
    progress = _Progress() if sys.stderr.isatty() else None
    upload = Upload(store, schema, payload, client, station=lambda: station,
                    dry_run=dry_run if args.dry_run else None,
                    noted=lambda note, packets: show_note(command, note, packets),
                    progress=progress, max_speed_kmh=args.max_speed_kmh, waiting=lambda: print(
                        f"{command}: another upload of {shown(args.db)} as {shown(payload)} is "
                        "running; waiting for it", file=sys.stderr, flush=True))
    status = 0
    try:
        upload.run(args.since, args.until, args.status)
        if out is not None:
            out.flush()
    except sondehub_client.Refused as refusal:
        print(f"{command}: SondeHub refused the request: {shown(str(refusal))}; stopped", file=sys.stderr)
        status = TROUBLE
    except sondehub_client.Failed as failure:
        print(f"{command}: SondeHub: {shown(failure.reason)}, {failure.tries} tries; stopped", file=sys.stderr)
        status = TROUBLE
    except BrokenPipeError:
        quiet_stdout()
        _summary(upload.counts, store, schema, payload, args, command)
        return READER_GONE
    _summary(upload.counts, store, schema, payload, args, command)
    return status


class _Progress:
    def __init__(self) -> None:
        self._shown_at = time.monotonic()

    def __call__(self, counts: Counts) -> None:
        if time.monotonic() - self._shown_at >= 5.0:
            self._shown_at = time.monotonic()
            print(f"upload: {counts.packets} packets sent in {counts.requests} requests so far", file=sys.stderr)


def _summary(counts: Counts, store: Store, schema: Schema, payload: str, args: argparse.Namespace,
             command: str) -> None:
    err = sys.stderr
    sent = "printed, not sent (a dry run)" if args.dry_run else f"sent in {counts.requests} requests"
    line = (f"{command}: {counts.records} records of {shown(schema.flight_name)} with packets to send; "
            f"{counts.packets} packets {sent}")
    if not args.dry_run:
        line += f", {counts.warned} with a warning, {counts.refused} refused"
        if counts.unconfirmed:
            line += (f", {counts.unconfirmed} not remembered as taken (SondeHub's errors did not name the packets "
                     "they refused; the next run sends them again)")
    skipped = sum(counts.skipped.values())
    if skipped:
        line += f"; left out: {reasons(counts.skipped)}"
    print(line, file=err)
    print(f"{command}: the database remembers {store.sent_count(payload, schema.flight_name)} packets "
          f"SondeHub took as {shown(payload)}", file=err)
