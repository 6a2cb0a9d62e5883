# SPDX-License-Identifier: MIT
"""The ``subscribe`` subcommand: FT4 records live from PSK Reporter's MQTT feed."""

from __future__ import annotations

import argparse
import ipaddress
import re
import sys
import time
from typing import Optional

from ..live import LiveRun
from ..pskreporter.follower import SOURCE_KIND, Follower
from ..pskreporter.subscription import DEFAULT_BROKER, NoClient, Subscription, client_available, ft4_topic
from ..station import Pipeline, Store
from .errors import BadInput
from .live_run import followed, printed_to, records_printed, run_live
from .live_uploads import start_uploads, upload_options
from .options import load_schemas, one_format, one_upload, schema_option, seconds, tolerance_options, tolerances_of
from .output import standard_output
from .sondehub_options import check_position_roles
from .summary import reasons
from .text import shown

COMMAND = "subscribe"
#: How long after a record's last slot its reports may still come: the
#: decoding programs send their reports to PSK Reporter every five minutes.
DEFAULT_GRACE_SECONDS = 360.0
_NO_CLIENT = "subscribe needs Debian's python3-paho-mqtt (apt-get install python3-paho-mqtt)"


# A label of a host name: letters, digits, hyphens (and the underscores some
# networks' names hold), 1 to 63 of them, no hyphen at either end.
_LABEL = re.compile(r"(?!-)[A-Za-z0-9_-]{1,63}(?<!-)")


def _usable_host(host: str) -> bool:
    """An IP address, or a name a lookup can take: labels as above, 253
    characters at most, the last not all digits (no address form)."""
    try:
        ipaddress.ip_address(host)
        return True
    except ValueError:
        pass
    labels = (host[:-1] if host.endswith(".") else host).split(".")
    return (len(host.rstrip(".")) <= 253 and all(_LABEL.fullmatch(label) for label in labels)
            and not labels[-1].isdigit())


def broker(text: str) -> tuple[str, int]:
    """HOST:PORT ([HOST]:PORT for IPv6), the host left for the client to
    look up: a name no lookup could take is bad input, not a broker to try
    again and again."""
    host, sep, port_text = text.rpartition(":")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    if not sep or not host or not re.fullmatch(r"[0-9]{1,5}", port_text) or not 0 < int(port_text) < 65536:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not HOST:PORT")
    if not _usable_host(host):
        raise argparse.ArgumentTypeError(f"{shown(text)} is not HOST:PORT: {shown(host)} is no host name")
    return host, int(port_text)


def band(text: str) -> str:
    """A band as PSK Reporter's topics name it: 20m, 70cm."""
    if not re.fullmatch(r"[0-9]{1,4}(\.[0-9]{1,2})?(m|cm|mm)", text):
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a band such as 20m or 70cm")
    return text


def register(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "subscribe", help="make FT4 records live from PSK Reporter's MQTT feed",
        description="Subscribes to PSK Reporter's public MQTT feed of FT4 reception reports, stores the "
                    "reports of the schema's frames as spots of their receivers and prints each record as "
                    "one JSON line: a complete one at once, one still partial once its last slot and the "
                    "grace time have passed. Reconnects when the connection fails. Stops, with a summary, "
                    "on Ctrl-C or SIGTERM.")
    schema_option(command)
    command.add_argument("--db", required=True, help="the SQLite database, made if missing")
    command.add_argument("--mqtt", type=broker, default=DEFAULT_BROKER, metavar="HOST:PORT",
                         help="the MQTT broker (default %(default)s)")
    command.add_argument("--band", type=band, metavar="B", help="only reports on this band, as 20m (default all)")
    command.add_argument("--grace", type=seconds, metavar="SECONDS", default=DEFAULT_GRACE_SECONDS,
                         help="how long after a record's last slot its reports may still come, before it is "
                              "printed as partial (default %(default)g: receivers report every five minutes)")
    upload_options(command, station=False)
    tolerance_options(command)
    command.set_defaults(run=run_subscribe)


def run_subscribe(args: argparse.Namespace) -> int:
    schemas = one_format(load_schemas(args), "ft4", bool(args.schema), "PSK Reporter's feed gives FT4 frames")
    one_upload(args, schemas)
    schema = schemas[0]
    if args.upload_sondehub is not None:
        check_position_roles(schema)
    out = standard_output()
    if not client_available():
        raise BadInput(_NO_CLIENT)
    tolerances = tolerances_of(args)
    host, port = args.mqtt
    topic = ft4_topic(args.band)
    with Store(args.db) as store:
        pipeline = Pipeline(store, schemas, tolerances)
        address = f"[{host}]:{port}" if ":" in host else f"{host}:{port}"
        # A run of the subscriber is a source of its own; its "lines" are messages.
        feed = pipeline.feed(f"mqtt://{address}/{topic}", SOURCE_KIND, mtime=time.time())
        run = LiveRun(printed_to(out))
        follower = Follower(pipeline, feed, args.grace, run.show)

        def told(what: str, wait: Optional[float]) -> None:
            again = f"; trying again in {wait:g} s" if wait is not None else ""
            print(f"{COMMAND}: {shown(what)}{again}", file=sys.stderr, flush=True)

        try:
            subscription = Subscription(host, port, topic, follower.take, told)
        except NoClient:
            raise BadInput(_NO_CLIENT) from None
        return run_live(COMMAND, run, follower, subscription.run, uploads=start_uploads(args, schema, COMMAND),
                        started=f"records of {followed(schemas)} from {shown(address)}, "
                                f"topic {shown(topic)}",
                        progress=lambda: _progress(follower),
                        summary=lambda: _summary(follower, subscription.connections))


def _progress(follower: Follower) -> str:
    counts = follower.counts
    return (f"{counts.messages} messages, {counts.candidates} candidate reports, "
            f"{sum(follower.printed.values())} records printed so far")


def _summary(follower: Follower, connections: int) -> list[str]:
    counts = follower.counts
    dropped = sum(counts.dropped.values())
    line = (f"{counts.messages} messages read over {connections} connections; {counts.used} reports used, "
            f"{dropped} dropped")
    if dropped:
        line += f" ({reasons(counts.dropped)})"
    return [line, f"{counts.candidates} candidate reports in {len(follower.feed.frame_ids)} candidate frames "
                  f"({follower.feed.candidate_spots} stored receptions); " + records_printed(follower)]
