# SPDX-License-Identifier: MIT
"""The ``listen`` subcommand: its options, its run and its summary."""

from __future__ import annotations

import argparse
import ipaddress
import signal
import socket
import sys
import time
from typing import Any, Optional

from ..live import SOURCE_KIND, Counts, Listener, listen, open_socket
from ..sondehub import client as sondehub_client
from ..sondehub.background import BackgroundUpload
from ..sondehub.upload import Station
from ..station import Pipeline, RecordRow, Store
from .errors import READER_GONE, TROUBLE, BadInput
from .options import STATUSES, load_schema, schema_option, seconds, tolerance_options, tolerances_of
from .output import quiet_stdout, record_line, standard_output
from .sondehub_options import (callsign, check_position_roles, locator, show_note, show_retry, station_options,
                               url)
from .summary import held, reasons
from .text import shown

PROGRAM = "tolvek-ground"

DEFAULT_ADDRESS = "127.0.0.1:2237"     # WSJT-X's default UDP server


def parse_address(text: str) -> tuple[str, int]:
    """HOST:PORT ([HOST]:PORT for IPv6) as an address literal and a port
    0 ... 65535; a host name is resolved."""
    host, sep, port_text = text.rpartition(":")
    if not sep or not host or not (port_text.isascii() and port_text.isdigit()) or int(port_text) > 65535:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not HOST:PORT")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    try:
        ipaddress.ip_address(host)
    except ValueError:
        try:
            host = socket.getaddrinfo(host, None, socket.AF_INET, socket.SOCK_DGRAM)[0][4][0]
        except (OSError, UnicodeError, IndexError):
            raise argparse.ArgumentTypeError(f"{shown(text)}: no such host") from None
    return host, int(port_text)


def register(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "listen", help="make records live from WSJT-X's UDP messages",
        description="Listens for the UDP messages of WSJT-X (Settings, Reporting, UDP Server), stores "
                    "its FT4, JT9 and WSPR decodes as spots and prints each record as one JSON line: a "
                    "complete one at once, one still partial once its last slot has passed. Stops, with "
                    "a summary, on Ctrl-C or SIGTERM.")
    schema_option(command)
    command.add_argument("--db", required=True, help="the SQLite database, made if missing")
    command.add_argument("--udp", type=parse_address, default=DEFAULT_ADDRESS, metavar="HOST:PORT",
                         help="the address WSJT-X sends to: unicast, or a multicast group to join "
                              "(default %(default)s; port 0 takes a free one)")
    command.add_argument("--interface", metavar="ADDRESS",
                         help="for a multicast group: the local address (IPv4) or interface name (IPv6) "
                              "to join it on")
    command.add_argument("--grace", type=seconds, metavar="SECONDS",
                         help="how long after a record's last slot its decodes may still come, before "
                              "it is printed as partial (default: one slot)")
    sondehub_listen_options(command)
    tolerance_options(command)
    command.set_defaults(run=run_listen)


def sondehub_listen_options(command: argparse.ArgumentParser, station: bool = True) -> None:
    """Uploading records to SondeHub as a live run shows them; ``station``:
    with the options naming this station, for its own receptions."""
    uploading = command.add_argument_group("uploading to SondeHub")
    uploading.add_argument("--upload-sondehub", type=callsign, metavar="NAME",
                           help="upload each record with a position to SondeHub as it is printed, as the "
                                "payload NAME")
    uploading.add_argument("--sondehub-url", type=url, default=sondehub_client.DEFAULT_URL, metavar="URL",
                           help="the API's telemetry URL (default %(default)s)")
    if station:
        station_options(uploading, " (default: as WSJT-X's Status names it)")


def _valid(check, text: str) -> bool:
    try:
        check(text)
        return True
    except argparse.ArgumentTypeError:
        return False


def start_uploads(args: argparse.Namespace, schema, command: str, heard_station) -> Optional[BackgroundUpload]:
    """The uploads of a live run, if asked for. ``heard_station`` gives the
    call sign and locator the station's own software last named, used
    where ``--station`` and ``--station-locator`` are not given."""
    if args.upload_sondehub is None:
        return None

    def station() -> Station:
        call, grid = heard_station()
        return Station(getattr(args, "station", None) or (call if call and _valid(callsign, call) else None),
                       getattr(args, "station_locator", None) or (grid if grid and _valid(locator, grid) else None))

    return BackgroundUpload(
        args.db, schema, args.upload_sondehub, args.sondehub_url, station,
        noted=lambda note, packets: show_note(command, note, packets),
        failed=lambda text: print(f"{command}: upload to SondeHub failed: {shown(text)}", file=sys.stderr,
                                  flush=True),
        tried=lambda reason, wait: show_retry(command, reason, wait))


def finish_uploads(uploads: Optional[BackgroundUpload], command: str) -> None:
    if uploads is None:
        return
    left = uploads.close() + uploads.dropped
    counts = uploads.counts
    line = (f"{command}: SondeHub took {counts.packets} packets of {counts.records} records in {counts.requests} "
            f"requests, {counts.warned} with a warning, {counts.refused} refused")
    failures = sum(uploads.failures.values())
    if failures:
        line += f"; {failures} uploads failed"
    if left:
        line += f"; {left} records not uploaded yet"
    if failures or left or counts.refused:
        line += " (upload sondehub sends what was not taken)"
    print(line, file=sys.stderr)


def run_listen(args: argparse.Namespace) -> int:
    schema = load_schema(args.schema)
    tolerances = tolerances_of(args)
    host, port = args.udp
    if args.interface is not None and not ipaddress.ip_address(host).is_multicast:
        raise BadInput(f"--interface is for a multicast group; {shown(host)} is none")
    grace = schema.slot_seconds if args.grace is None else args.grace
    if args.upload_sondehub is not None:
        check_position_roles(schema)
    out = standard_output()
    with Store(args.db) as store:
        pipeline = Pipeline(store, schema, tolerances)
        try:
            sock = open_socket(host, port, args.interface)
        except OSError as error:
            raise BadInput(f"{shown(host)}:{port}: cannot listen: {shown(error.strerror or str(error))}") from None
        with sock:
            bound = sock.getsockname()[1]
            address = f"[{host}]:{bound}" if ":" in host else f"{host}:{bound}"
            # A run of the listener is a source of its own; its "lines" are datagrams.
            feed = pipeline.feed(f"udp://{address}", SOURCE_KIND, mtime=time.time())

            uploads: list[BackgroundUpload] = []

            def show(row: RecordRow) -> None:
                out.write(record_line(row))
                out.flush()
                if uploads:
                    uploads[0].add(row)

            listener = Listener(pipeline, feed, grace, show)
            started = start_uploads(args, schema, "listen", lambda: listener.station)
            if started is not None:
                uploads.append(started)
            stop = [False]

            def finish(signum: int, frame: Any) -> None:
                stop[0] = True

            signal.signal(signal.SIGINT, finish)
            signal.signal(signal.SIGTERM, finish)
            print(f"listen: records of {shown(schema.name)} ({schema.format}) from {address}",
                  file=sys.stderr, flush=True)
            status = 0
            progress = _show_progress if sys.stderr.isatty() else None
            try:
                listen(sock, listener, stop, progress)
            except BrokenPipeError:
                # The reader has gone; nothing more can be printed, but what
                # was heard is stored and summed up.
                quiet_stdout()
                status = READER_GONE
            except OSError as error:
                if error.filename is not None:
                    raise
                quiet_stdout()
                print(f"{PROGRAM}: cannot write standard output: {error.strerror or error}", file=sys.stderr)
                status = TROUBLE
            listener.finish()
            listener.commit(done=True)
            _summary(listener, store.record_counts(schema.name))
            finish_uploads(uploads[0] if uploads else None, "listen")
    return status


def _show_progress(counts: Counts) -> None:
    printed = sum(counts.printed.values())
    print(f"listen: {counts.datagrams} datagrams, {counts.used} decodes used, {printed} records printed so far",
          file=sys.stderr)


def _summary(listener: Listener, stored: dict[str, int]) -> None:
    counts = listener.counts
    err = sys.stderr
    messages = ", ".join(f"{counts.messages.get(kind, 0)} {kind}"
                         for kind in ("status", "decode", "wspr decode", "clear"))
    skipped = sum(counts.skipped.values())
    dropped = sum(counts.dropped.values())
    line = f"listen: {counts.datagrams} datagrams read ({messages}); {skipped} skipped"
    if skipped:
        line += f" ({reasons(counts.skipped)})"
    line += f"; {dropped} dropped"
    if dropped:
        line += f" ({reasons(counts.dropped)})"
    print(line, file=err)
    print(f"listen: {counts.used} decodes used, {listener.feed.candidate_spots} candidate spots in "
          f"{len(listener.feed.frame_ids)} candidate frames; records printed: "
          + ", ".join(f"{counts.printed.get(status, 0)} {status}" for status in STATUSES), file=err)
    print(f"listen: the database holds {held(stored)} records of this schema", file=err)
