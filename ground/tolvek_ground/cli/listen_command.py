# SPDX-License-Identifier: MIT
"""The ``listen`` subcommand: its options, its run and its summary."""

from __future__ import annotations

import argparse
import ipaddress
import socket
import time

from ..live import SOURCE_KIND, Listener, LiveRun, listen, open_socket
from ..live.clock import receiving_clock
from ..station import Pipeline, Store
from .errors import BadInput
from .live_run import followed, printed_to, records_printed, run_live
from .live_uploads import start_uploads, upload_options
from .options import load_schemas, one_upload, schema_option, seconds, tolerance_options, tolerances_of
from .output import standard_output
from .sondehub_options import check_position_roles
from .summary import reasons
from .text import shown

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
    upload_options(command)
    tolerance_options(command)
    command.set_defaults(run=run_listen)


def run_listen(args: argparse.Namespace) -> int:
    schemas = load_schemas(args)
    one_upload(args, schemas)
    tolerances = tolerances_of(args)
    host, port = args.udp
    if args.interface is not None and not ipaddress.ip_address(host).is_multicast:
        raise BadInput(f"--interface is for a multicast group; {shown(host)} is none")
    grace = max(schema.slot_seconds for schema in schemas) if args.grace is None else args.grace
    if args.upload_sondehub is not None:
        check_position_roles(schemas[0])
    out = standard_output()
    with Store(args.db) as store:
        pipeline = Pipeline(store, schemas, tolerances)
        try:
            sock = open_socket(host, port, args.interface)
        except OSError as error:
            raise BadInput(f"{shown(host)}:{port}: cannot listen: {shown(error.strerror or str(error))}") from None
        with sock:
            bound = sock.getsockname()[1]
            address = f"[{host}]:{bound}" if ":" in host else f"{host}:{bound}"
            # A run of the listener is a source of its own; its "lines" are datagrams.
            feed = pipeline.feed(f"udp://{address}", SOURCE_KIND, mtime=time.time())
            clock = receiving_clock()
            run = LiveRun(printed_to(out), clock=clock)
            listener = Listener(pipeline, feed, grace, run.show)
            return run_live("listen", run, listener, lambda stop, tick: listen(sock, listener, stop, tick, clock),
                            uploads=start_uploads(args, schemas[0], "listen", lambda: listener.station),
                            started=f"records of {followed(schemas)} from {address}",
                            progress=lambda: _progress(listener), summary=lambda: _summary(listener))


def _progress(listener: Listener) -> str:
    counts = listener.counts
    return (f"{counts.datagrams} datagrams, {counts.used} decodes used, {sum(listener.printed.values())} records "
            "printed so far")


def _summary(listener: Listener) -> list[str]:
    counts = listener.counts
    messages = ", ".join(f"{counts.messages.get(kind, 0)} {kind}"
                         for kind in ("status", "decode", "wspr decode", "clear"))
    skipped = sum(counts.skipped.values())
    dropped = sum(counts.dropped.values())
    line = f"{counts.datagrams} datagrams read ({messages}); {skipped} skipped"
    if skipped:
        line += f" ({reasons(counts.skipped)})"
    line += f"; {dropped} dropped"
    if dropped:
        line += f" ({reasons(counts.dropped)})"
    return [line, f"{counts.used} decodes used, {listener.feed.candidate_spots} candidate spots in "
                  f"{len(listener.feed.frame_ids)} candidate frames; " + records_printed(listener)]
