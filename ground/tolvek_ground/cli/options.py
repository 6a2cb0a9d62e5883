# SPDX-License-Identifier: MIT
"""The options several subcommands share, and the parsing of their values.

A value that cannot be used raises ``argparse.ArgumentTypeError``, which the
parser turns into bad input before the command does any work.
"""

from __future__ import annotations

import argparse
import math
import re
from typing import TYPE_CHECKING, Optional

from ..records import Schema, SchemaError
from ..times import parse_time as _parse_time
from .errors import BadInput
from .text import shown

# Schemas, reassembly and the spot readers are imported by the options of the commands
# that use them, so that the other commands start without them.
if TYPE_CHECKING:
    from ..assemble import Tolerances
    from ..records import Schema

STATUSES = ("complete", "partial", "rejected")
OUTPUTS = ("jsonl", "csv")

# The longest wait or timeout an option takes: a day is longer than anyone waits.
MAX_SECONDS = 86_400.0


def parse_time(text: str) -> float:
    """An ISO 8601 date or date-time (UTC unless it names a zone) or Unix seconds."""
    try:
        seconds = _parse_time(text)
    except (ValueError, OverflowError):
        raise argparse.ArgumentTypeError(
            f"{shown(text)} is neither an ISO 8601 date or time nor Unix seconds") from None
    if not math.isfinite(seconds):
        raise argparse.ArgumentTypeError(f"{shown(text)} is no time")
    return seconds


def statuses(text: str) -> tuple[str, ...]:
    chosen = tuple(part.strip() for part in text.split(",") if part.strip())
    wrong = [status for status in chosen if status not in STATUSES]
    if wrong or not chosen:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a list of {', '.join(STATUSES)}")
    return chosen


def bounded_integer(first: int, last: int, what: str = "whole number"):
    """A type for plain decimal digits from ``first`` to ``last``."""
    def parse(text: str) -> int:
        if not re.fullmatch(r"[0-9]{1,20}", text) or not first <= int(text) <= last:
            raise argparse.ArgumentTypeError(f"{shown(text)} is not a {what} from {first} to {last}")
        return int(text)
    return parse


#: A count of 1 or more, of a size a machine can hold.
positive_integer = bounded_integer(1, 2**31 - 1)


def seconds(text: str) -> float:
    """A span of seconds, 0 ... a day."""
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0.0 <= value <= MAX_SECONDS:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a number of seconds from 0 to {MAX_SECONDS:.0f}")
    return value


def positive_seconds(text: str) -> float:
    """A span of seconds above 0, a day at most: how long a request may take."""
    value = seconds(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a number of seconds above 0")
    return value


def hertz(text: str) -> float:
    """A frequency tolerance of 0 Hz or more."""
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0.0 <= value < math.inf:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a number of 0 or more")
    return value


#: The fastest a limit on a flight's ground speed may be: a satellite's.
MOST_KMH = 30_000.0


def speed_kmh(text: str) -> float:
    """A ground speed above 0 km/h."""
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0.0 < value <= MOST_KMH:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a speed above 0 and at most {MOST_KMH:.0f} km/h")
    return value


def max_speed_option(command: argparse.ArgumentParser) -> None:
    """The ground speed no balloon reaches: records that would need more are off the flight's track."""
    from ..records.track import DEFAULT_MAX_SPEED_KMH

    command.add_argument("--max-speed-kmh", type=speed_kmh, default=DEFAULT_MAX_SPEED_KMH, metavar="KMH",
                         help="a record its flight's track could reach only faster than this is marked "
                              "(implausible jump) and left off the track (default %(default)g)")


def schema_option(command: argparse.ArgumentParser, *, flights: bool = True) -> None:
    """``--schema``, given once a flight; ``flights``: with ``--db`` and
    none given, the database's flights that have not ended."""
    if flights:
        command.add_argument("--schema", action="append", metavar="FILE",
                             help="a flight's schema (JSON), once for each flight; none: every flight of the "
                                  "database that has not ended")
    else:
        command.add_argument("--schema", action="append", required=True, metavar="FILE",
                             help="a flight's schema (JSON), once for each flight")


def output_option(command: argparse.ArgumentParser) -> None:
    command.add_argument("--output", choices=OUTPUTS, default="jsonl", help="default %(default)s")


def source_options(command: argparse.ArgumentParser) -> None:
    from ..spots.kinds import KINDS

    command.add_argument("--source", choices=KINDS, metavar="KIND",
                         help=f"read every source as this kind: {', '.join(KINDS)} (default: recognised)")
    tolerance_options(command)
    command.add_argument("sources", nargs="+", metavar="SOURCE", help="spot files, - for standard input")


_CALLSIGN = re.compile(r"[A-Za-z0-9][A-Za-z0-9/_-]{0,31}\Z")


def callsign(text: str) -> str:
    """A payload's, a station's or a receiver's call sign: letters, digits, / _ -, at most 32."""
    if not _CALLSIGN.match(text):
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a call sign of 1 to 32 letters, digits, / _ or -")
    return text


def locator(text: str) -> str:
    from ..locator import locator_centre   # with its pattern: for a locator given

    if locator_centre(text) is None:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a Maidenhead locator of 4 to 10 characters")
    return text.strip()


class _Receiver(argparse.Action):
    """``--receiver CALL LOCATOR``, repeatable: a list of (call, locator)."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: object,
                 option: object = None) -> None:
        call, grid = values  # type: ignore[misc]
        try:
            named = (callsign(call), locator(grid))
        except argparse.ArgumentTypeError as error:
            raise argparse.ArgumentError(self, str(error)) from None
        setattr(namespace, self.dest, [*(getattr(namespace, self.dest) or []), named])


def receiver_option(command: argparse.ArgumentParser) -> None:
    """The receiver of the sources that name none (the station's own files)."""
    command.add_argument("--receiver", nargs=2, action=_Receiver, metavar=("CALL", "LOCATOR"),
                         help="the receiver that wrote the sources of the station's own kinds (all-wspr, "
                              "all-txt, wsprd-spots), which name none: once for all of them, or once for each, "
                              "in their order (default: this station, --station when uploading)")


def tolerance_options(command: argparse.ArgumentParser) -> None:
    """The tolerances of reassembly, which every command making records takes."""
    from ..assemble import DEFAULT_TOLERANCES

    tolerances = command.add_argument_group("tolerances")
    tolerances.add_argument("--frequency-window-hz", type=hertz, metavar="HZ",
                            default=DEFAULT_TOLERANCES.frequency_window_hz,
                            help="how far apart a record's frames may lie (default %(default)s)")
    tolerances.add_argument("--co-reception-hz", type=hertz, metavar="HZ",
                            default=DEFAULT_TOLERANCES.co_reception_hz,
                            help="how far a transmitter may move between two frames of a record, as the "
                                 "receivers that heard both see it (default %(default)s)")
    tolerances.add_argument("--report-jitter-hz", type=hertz, metavar="HZ",
                            default=DEFAULT_TOLERANCES.report_jitter_hz,
                            help="how far each of those receivers may stray from that shift (default %(default)s)")
    tolerances.add_argument("--max-combinations", type=positive_integer, metavar="N",
                            default=DEFAULT_TOLERANCES.max_combinations,
                            help="combinations tried per record at most (default %(default)s)")
    tolerances.add_argument("--min-frames", type=positive_integer, metavar="N",
                            default=DEFAULT_TOLERANCES.min_frames,
                            help="the fewest frames a partial record needs (default %(default)s)")


def tolerances_of(args: argparse.Namespace) -> Tolerances:
    from ..assemble import Tolerances

    return Tolerances(frequency_window_hz=args.frequency_window_hz, co_reception_hz=args.co_reception_hz,
                      report_jitter_hz=args.report_jitter_hz, max_combinations=args.max_combinations,
                      min_frames=args.min_frames)


def load_schema(path: str) -> Schema:
    """The schema in the file at ``path``; ``BadInput`` naming the file and the fault."""
    from ..records import Schema, SchemaError

    try:
        return Schema.load(path)
    except SchemaError as error:
        raise BadInput(f"{shown(path)}: {shown(str(error))}") from None
    except OSError as error:
        raise BadInput(f"{shown(path)}: cannot read: {shown(error.strerror or str(error))}") from None


def load_schemas(args: argparse.Namespace) -> list[Schema]:
    """The flights a command reads spots for: the schemas given, each
    another flight; without any, every flight of the database ``--db`` that
    has not ended. ``BadInput`` where there are none, or two schemas are
    the same flight."""
    if args.schema:
        schemas = [load_schema(path) for path in args.schema]
    else:
        schemas = database_flights(getattr(args, "db", None))
    names: dict[str, str] = {}
    for path, schema in zip(args.schema or [""] * len(schemas), schemas):
        if schema.flight_name in names:
            raise BadInput(f"{shown(path or schema.name)}: the same flight as {shown(names[schema.flight_name])} "
                           f"({shown(schema.flight_name)}): give each flight once, or give the schema a flight key")
        names[schema.flight_name] = path or schema.name
    return schemas


def database_flights(database: Optional[str]) -> list[Schema]:
    """The schemas of the flights of the database that have not ended."""
    import os
    import time

    from ..station import Store

    if database is None:
        raise BadInput("give --schema, once for each flight")
    if not os.path.exists(database):
        raise BadInput(f"{shown(database)}: no such database, so no flights: give --schema")
    with Store(database, read_only=True) as store:
        now = time.time()
        flights = [row for row in store.flights() if row.ended is None or row.ended > now]
    if not flights:
        raise BadInput(f"{shown(database)}: holds no flight that has not ended: give --schema, or add one "
                       "with flight add")
    try:
        return [Schema.from_dict(row.definition) for row in flights]
    except SchemaError as error:
        raise BadInput(f"{shown(database)}: a flight's schema cannot be read: {shown(str(error))}") from None


def one_format(schemas: list[Schema], format_name: str, given: bool, why: str) -> list[Schema]:
    """The flights of a source that gives only frames of ``format_name``:
    a schema given of another format is bad input (``why`` says what the
    source is); of the database's flights, those of the format are taken."""
    if given:
        for schema in schemas:
            if schema.format != format_name:
                raise BadInput(f"{shown(schema.name)}: {why}, and this schema's frames are {shown(schema.format)}")
        return schemas
    kept = [schema for schema in schemas if schema.format == format_name]
    if not kept:
        raise BadInput(f"no flight of the database has {format_name} frames: {why}")
    return kept


def one_upload(args: argparse.Namespace, schemas: list[Schema]) -> None:
    """A live upload names one payload, so it follows one flight."""
    if getattr(args, "upload_sondehub", None) is not None and len(schemas) > 1:
        raise BadInput("--upload-sondehub names one payload: follow one flight with it (upload sondehub "
                       "sends each flight under its own payload name)")
