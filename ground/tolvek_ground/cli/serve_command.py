# SPDX-License-Identifier: MIT
"""``serve``: the station's web page, live from its database."""

from __future__ import annotations

import argparse
import os
import re
import sys
import urllib.parse

from ..station import Store
from .errors import BadInput
from .options import bounded_integer, max_speed_option, positive_seconds
from .output import standard_output
from .text import shown

PROGRAM = "tolvek-ground"


def tile_url(text: str) -> str:
    problem = None
    if not re.fullmatch(r"https?://[\x21-\x7e]+", text) or not all(part in text for part in ("{z}", "{x}", "{y}")):
        problem = "http:// or https://, with {z}, {x} and {y}"
    else:
        # The page's policy names the server: its host and port must be ones.
        try:
            parts = urllib.parse.urlsplit(text.replace("{s}", "a"))
            parts.port
            if not parts.hostname:
                problem = "it names no host"
        except ValueError as error:
            problem = str(error)
    if problem:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not an XYZ tile URL ({shown(problem)})")
    return text


def register(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "serve", help="serve a web page of the flights a station database holds",
        description="Serves the page of a station database: a flight's map, plots of its values, the table of "
                    "its records and their exports, following the database live. The database is only read. "
                    "Prints the page's URL; Ctrl-C stops.")
    command.add_argument("--db", required=True, help="the SQLite database")
    command.add_argument("--host", default="127.0.0.1",
                         help="the address to listen on (default %(default)s: this machine alone)")
    command.add_argument("--port", type=bounded_integer(0, 65535, "port"), default=8000,
                         help="the port (default %(default)s; 0 takes a free one)")
    command.add_argument("--schema", metavar="NAME", help="the schema the page shows first (default: the latest flight)")
    command.add_argument("--tiles", type=tile_url, metavar="URL",
                         help="an XYZ tile server's URL template, for a map layer beneath the bundled outline")
    command.add_argument("--tiles-attribution", metavar="TEXT", help="the tile layer's attribution, shown as text")
    command.add_argument("--allow-host", action="append", default=[], type=host_name, metavar="NAME",
                         help="a name the page is reached by beyond its address, localhost and this machine's "
                              "names (a proxy's, a name in /etc/hosts); may be given again. Requests naming "
                              "any other host are refused, against DNS rebinding")
    command.add_argument("--request-timeout-seconds", type=positive_seconds, metavar="S", default=10.0,
                         help="how long a client may take to send a request's head before its connection is "
                              "closed (default %(default)s)")
    max_speed_option(command)
    command.set_defaults(run=run_serve)


def run_serve(args: argparse.Namespace) -> int:
    if not os.path.exists(args.db):
        raise BadInput(f"{shown(args.db)}: no such database")
    with Store(args.db, read_only=True) as store:
        if args.schema is not None and args.schema not in store.schema_definitions():
            raise BadInput(f"{shown(args.db)}: holds no records of a schema named {shown(args.schema)!r}")
    from ..web.assets import unservable

    problem = unservable()
    if problem is not None:
        raise BadInput(shown(problem))
    from ..web.server import AddressError, is_loopback, serve

    out = standard_output()

    def ready(url: str) -> None:
        if not is_loopback(args.host):
            print(f"serve: listening on {shown(args.host)}: other machines can reach the page", file=sys.stderr)
        out.write(url + "\n")
        out.flush()
        print(f"serve: the page of {shown(args.db)} at {url}; Ctrl-C stops", file=sys.stderr)

    try:
        served = serve(args.db, args.host, args.port, ready=ready, schema=args.schema, tiles=args.tiles,
                       tiles_attribution=args.tiles_attribution, allow_hosts=args.allow_host,
                       head_seconds=args.request_timeout_seconds, max_speed_kmh=args.max_speed_kmh)
    except AddressError as error:
        raise BadInput(f"cannot listen on {shown(error.host)}:{error.port}: {shown(error.reason)}") from None
    told = [(served.given_up, "given up (their clients had gone, or the server stopped)"),
            (served.refused, "refused as busy (503)"), (served.wrong_hosts, "naming another host (421)"),
            (served.timed_out, "connections closed for a request not sent in time"),
            (served.turned_away, "connections turned away, too many being open"),
            (served.accept_failures, "failed accepts")]
    parts = "".join(f", {count} {what}" for count, what in told if count)
    print(f"serve: stopped after {served.requests} requests{parts}", file=sys.stderr)
    return 0


def host_name(text: str) -> str:
    name = text.strip().lower().rstrip(".")
    if not re.fullmatch(r"[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)*", name):
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a host name")
    return name
