# SPDX-License-Identifier: MIT
"""The tolvek-ground command: argparse subcommands.

Bad input (a bad schema, value or frame, a file that cannot be read) gives a
message on standard error, exit status 2 and nothing on standard output; a
failed write gives status 1.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from typing import Dict, List, NoReturn, Optional, Sequence, Tuple

from .schema import RecordError, Schema, SchemaError

PROGRAM = "tolvek-ground"


class BadInput(Exception):
    """What the user gave cannot be used; the message says why."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise BadInput(f"{self.prog}: {message}")


def load_schema(path: str) -> Schema:
    """The schema at ``path``, or ``BadInput`` naming the file and the fault."""
    try:
        return Schema.load(path)
    except SchemaError as error:
        raise BadInput(f"{path!r}: {error}") from None
    except OSError as error:
        raise BadInput(f"{path!r}: cannot read: {error.strerror or error}") from None


def _parse_value(schema: Schema, assignment: str) -> Tuple[str, object]:
    name, sep, text = assignment.partition("=")
    if not sep:
        raise BadInput(f"{assignment!r} is not name=value")
    try:
        field = schema.field(name)
    except KeyError:
        raise BadInput(f"{name!r} is no field of {schema.name}") from None
    if field.kind == "bool":
        lowered = text.lower()
        if lowered in ("1", "true", "yes", "on"):
            return name, True
        if lowered in ("0", "false", "no", "off"):
            return name, False
        raise BadInput(f"field {name!r}: {text!r} is not true or false")
    if field.kind == "enum":
        return name, text
    try:
        return name, int(text, 10)
    except ValueError:
        raise BadInput(f"field {name!r}: {text!r} is not an integer") from None


def _pack(args: argparse.Namespace) -> int:
    schema = load_schema(args.schema)
    values: Dict[str, object] = {}
    for assignment in args.values:
        name, value = _parse_value(schema, assignment)
        if name in values:
            raise BadInput(f"field {name!r} is given twice")
        values[name] = value
    try:
        levels, saturated = schema.levels(values, clamp=args.clamp)
    except (RecordError, TypeError) as error:
        raise BadInput(str(error)) from None
    from framedecode import encode_frames

    frames = encode_frames(schema.format, schema.pack_levels(levels), schema.bits)
    for index, field in enumerate(schema.fields):
        if saturated >> index & 1:
            print(f"{PROGRAM}: field {field.name!r} saturated at {values[field.name]}", file=sys.stderr)
    _write("".join(frame + "\n" for frame in frames))
    return 0


def _unpack(args: argparse.Namespace) -> int:
    schema = load_schema(args.schema)
    frames: List[Optional[str]] = [None if frame == "-" else frame for frame in args.frames]
    try:
        record = schema.decode_frames(frames)
    except RecordError as error:
        raise BadInput(str(error)) from None
    if record.status == "partial":
        print(
            f"{PROGRAM}: partial record: frames {', '.join(map(str, record.missing))} missing;"
            f" {len(record.fields)} of {len(schema.fields)} fields, unverified",
            file=sys.stderr,
        )
    _write(json.dumps(record.fields) + "\n")
    return 0


def _place(schema: Schema, offset: int, width: int) -> str:
    """Where bits lie: "bits 35 ... 45 (11), frames 0 ... 1"."""
    first, last = offset // schema.bits_per_frame, (offset + width - 1) // schema.bits_per_frame
    frames = f"frame {first}" if first == last else f"frames {first} ... {last}"
    return f"bits {offset} ... {offset + width - 1} ({width}), {frames}"


def _describe(args: argparse.Namespace) -> int:
    schema = load_schema(args.schema)
    check = f", check {schema.check} ({schema.check_bits} bits)" if schema.check else ", no check"
    lines = [
        f"{schema.name}: {schema.format}, {schema.bits} bits ({schema.data_bits} data{check})"
        f" in {schema.frames_per_record} frame{'s' if schema.frames_per_record != 1 else ''}"
        f" of {schema.bits_per_frame} bits",
    ]
    for field in schema.fields:
        if field.kind == "range":
            what = f"range {field.min} ... {field.max} step {field.step}"
        elif field.kind == "enum":
            assert field.values is not None
            what = "enum " + ", ".join(field.values)
        else:
            what = field.kind
        lines.append(f"  {field.name}: {_place(schema, field.offset, field.width)}: {what}")
    if schema.check:
        lines.append(f"  check {schema.check}: {_place(schema, schema.data_bits, schema.check_bits)}")
    _write("".join(line + "\n" for line in lines))
    return 0


def _header(args: argparse.Namespace) -> int:
    from . import header

    schema = load_schema(args.schema)
    text = header.generate(schema, os.path.basename(args.schema))
    if args.output in (None, "-"):
        _write(text)
        return 0
    # Written beside and renamed: a build never sees half a header.
    temporary = f"{args.output}.{os.getpid()}.tmp"
    try:
        with open(temporary, "w", encoding="ascii") as file:
            file.write(text)
        os.replace(temporary, args.output)
    except OSError:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return 0


def _write(text: str) -> None:
    """Writes all of a command's output at once, after every check passed."""
    sys.stdout.write(text)
    sys.stdout.flush()


def build_parser() -> argparse.ArgumentParser:
    """The program's parser. A subcommand sets ``run``, a function of the
    parsed arguments returning the exit status; it raises ``BadInput`` for bad
    input before writing anything to standard output."""
    parser = _Parser(prog=PROGRAM, description="Telemetry records: schemas, frames and fields.")
    subparsers = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)

    header = subparsers.add_parser("header", help="write the C++ header of a schema")
    header.add_argument("schema", help="the record's schema (JSON file)")
    header.add_argument("-o", "--output", help="the header to write (default: standard output)")
    header.set_defaults(run=_header)

    pack = subparsers.add_parser("pack", help="print the frames of one record")
    pack.add_argument("--schema", required=True, help="the record's schema (JSON file)")
    pack.add_argument("--clamp", action="store_true", help="saturate values outside their range, round between steps")
    pack.add_argument("values", nargs="+", metavar="name=value", help="every field's value")
    pack.set_defaults(run=_pack)

    unpack = subparsers.add_parser("unpack", help="print the fields of a record's frames as JSON")
    unpack.add_argument("--schema", required=True, help="the record's schema (JSON file)")
    unpack.add_argument("frames", nargs="+", metavar="FRAME", help="the frames in order, - for one missing")
    unpack.set_defaults(run=_unpack)

    describe = subparsers.add_parser("describe", help="print the layout: each field's bits and frames")
    describe.add_argument("--schema", required=True, help="the record's schema (JSON file)")
    describe.set_defaults(run=_describe)

    from . import station_commands

    station_commands.register(subparsers)
    from . import archive_command, live_command

    archive_command.register(subparsers)
    live_command.register(subparsers)
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    try:
        args = build_parser().parse_args(argv)
        return int(args.run(args))
    except BadInput as error:
        message = str(error)
        print(message if message.startswith(PROGRAM) else f"{PROGRAM}: {message}", file=sys.stderr)
        return 2
    except OSError as error:
        # A failed write (a full disk, a closed pipe) is an error too.
        try:
            print(f"{PROGRAM}: cannot write: {error}", file=sys.stderr)
        except OSError:
            pass
        return 1
