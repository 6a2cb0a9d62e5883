# SPDX-License-Identifier: MIT
"""The options several subcommands share, and the parsing of their values.

A value that cannot be used raises ``argparse.ArgumentTypeError``, which the
parser turns into bad input before the command does any work.
"""

from __future__ import annotations

import argparse
import math
import re
from typing import TYPE_CHECKING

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


def schema_option(command: argparse.ArgumentParser) -> None:
    command.add_argument("--schema", required=True, metavar="FILE", help="the record's schema (JSON)")


def output_option(command: argparse.ArgumentParser) -> None:
    command.add_argument("--output", choices=OUTPUTS, default="jsonl", help="default %(default)s")


def source_options(command: argparse.ArgumentParser) -> None:
    from ..spots.kinds import KINDS

    command.add_argument("--source", choices=KINDS, metavar="KIND",
                         help=f"read every source as this kind: {', '.join(KINDS)} (default: recognised)")
    tolerance_options(command)
    command.add_argument("sources", nargs="+", metavar="SOURCE", help="spot files, - for standard input")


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
