# SPDX-License-Identifier: MIT
"""The ``subscribe`` subcommand: FT4 records live from PSK Reporter's MQTT feed."""

from __future__ import annotations

import argparse
import ipaddress
import re
import signal
import sys
import time
from typing import Any, Optional

from ..pskreporter.follower import SOURCE_KIND, Follower
from ..pskreporter.subscription import DEFAULT_BROKER, NoClient, Subscription, client_available, ft4_topic
from ..station import Pipeline, RecordRow, Store
from .errors import READER_GONE, TROUBLE, BadInput
from .listen_command import finish_uploads, sondehub_listen_options, start_uploads
from .options import STATUSES, load_schema, schema_option, seconds, tolerance_options, tolerances_of
from .output import quiet_stdout, record_line, standard_output
from .sondehub_options import check_position_roles
from .summary import held, reasons
from .text import shown

PROGRAM = "tolvek-ground"
COMMAND = "subscribe"
#: How long after a record's last slot its reports may still come: the
#: decoding programs send their reports to PSK Reporter every five minutes.
DEFAULT_GRACE_SECONDS = 360.0
_PROGRESS_SECONDS = 60.0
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
    sondehub_listen_options(command, station=False)
    tolerance_options(command)
    command.set_defaults(run=run_subscribe)


def run_subscribe(args: argparse.Namespace) -> int:
    schema = load_schema(args.schema)
    if schema.format != "ft4":
        raise BadInput(f"{shown(args.schema)}: PSK Reporter's feed gives FT4 frames; this schema is "
                       f"{shown(schema.format)}")
    if args.upload_sondehub is not None:
        check_position_roles(schema)
    out = standard_output()
    if not client_available():
        raise BadInput(_NO_CLIENT)
    tolerances = tolerances_of(args)
    host, port = args.mqtt
    topic = ft4_topic(args.band)
    with Store(args.db) as store:
        pipeline = Pipeline(store, schema, tolerances)
        address = f"[{host}]:{port}" if ":" in host else f"{host}:{port}"
        # A run of the subscriber is a source of its own; its "lines" are messages.
        feed = pipeline.feed(f"mqtt://{address}/{topic}", SOURCE_KIND, mtime=time.time())
        uploads: list[Any] = []

        def show(row: RecordRow) -> None:
            out.write(record_line(row))
            out.flush()
            if uploads:
                uploads[0].add(row)

        follower = Follower(pipeline, feed, args.grace, show)

        def told(what: str, wait: Optional[float]) -> None:
            again = f"; trying again in {wait:g} s" if wait is not None else ""
            print(f"{COMMAND}: {shown(what)}{again}", file=sys.stderr, flush=True)

        try:
            subscription = Subscription(host, port, topic, follower.take, told)
        except NoClient:
            raise BadInput(_NO_CLIENT) from None
        started = start_uploads(args, schema, COMMAND, lambda: ("", ""))
        if started is not None:
            uploads.append(started)
        stop = [False]

        def finish(signum: int, frame: Any) -> None:
            stop[0] = True

        signal.signal(signal.SIGINT, finish)
        signal.signal(signal.SIGTERM, finish)
        print(f"{COMMAND}: records of {shown(schema.name)} ({schema.format}) from {shown(address)}, "
              f"topic {shown(topic)}", file=sys.stderr, flush=True)
        shown_at = [time.monotonic()]
        terminal = sys.stderr.isatty()

        def tick() -> None:
            follower.commit()
            follower.emit(time.time())
            if terminal and time.monotonic() - shown_at[0] >= _PROGRESS_SECONDS:
                shown_at[0] = time.monotonic()
                counts = follower.counts
                print(f"{COMMAND}: {counts.messages} messages, {counts.candidates} candidate reports, "
                      f"{sum(counts.printed.values())} records printed so far", file=sys.stderr)

        status = 0
        try:
            subscription.run(stop, tick)
            tick()
        except BrokenPipeError:
            quiet_stdout()
            status = READER_GONE
        except OSError as error:
            if error.filename is not None:
                raise
            quiet_stdout()
            print(f"{PROGRAM}: cannot write standard output: {error.strerror or error}", file=sys.stderr)
            status = TROUBLE
        follower.commit(done=True)
        _summary(follower, subscription.connections, store.record_counts(schema.name))
        finish_uploads(uploads[0] if uploads else None, COMMAND)
    return status


def _summary(follower: Follower, connections: int, stored: dict[str, int]) -> None:
    counts = follower.counts
    err = sys.stderr
    dropped = sum(counts.dropped.values())
    line = (f"{COMMAND}: {counts.messages} messages read over {connections} connections; "
            f"{counts.used} reports used, {dropped} dropped")
    if dropped:
        line += f" ({reasons(counts.dropped)})"
    print(line, file=err)
    print(f"{COMMAND}: {counts.candidates} candidate reports in {len(follower.feed.frame_ids)} candidate frames "
          f"({follower.feed.candidate_spots} stored receptions); records printed: "
          + ", ".join(f"{counts.printed.get(status, 0)} {status}" for status in STATUSES), file=err)
    print(f"{COMMAND}: the database holds {held(stored)} records of this schema", file=err)
