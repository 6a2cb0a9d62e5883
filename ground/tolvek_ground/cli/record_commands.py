# SPDX-License-Identifier: MIT
"""The record subcommands: ``pack``, ``unpack``, ``describe`` and ``header``."""

from __future__ import annotations

import argparse
import json
import os
import sys
from typing import Dict, List, Optional, Tuple

from ..records import RecordError, Schema
from .errors import TROUBLE, BadInput
from .options import load_schema
from .output import standard_output, to_stdout
from .text import shown

PROGRAM = "tolvek-ground"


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
    standard_output()
    frames = schema.encode_levels(levels)
    for index, field in enumerate(schema.fields):
        if saturated >> index & 1:
            print(f"{PROGRAM}: field {field.name!r} saturated at {values[field.name]}", file=sys.stderr)
    return _write("".join(frame + "\n" for frame in frames))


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
    return _write(json.dumps(record.fields) + "\n")


def _place(schema: Schema, offset: int, width: int) -> str:
    """Where bits lie: "bits 35 ... 45 (11), frames 0 ... 1"."""
    first, last = offset // schema.bits_per_frame, (offset + width - 1) // schema.bits_per_frame
    frames = f"frame {first}" if first == last else f"frames {first} ... {last}"
    return f"bits {offset} ... {offset + width - 1} ({width}), {frames}"


def _describe(args: argparse.Namespace) -> int:
    schema = load_schema(args.schema)
    check = f", check {schema.check} ({schema.check_bits} bits)" if schema.check else ", no check"
    lines = [
        f"{schema.name}{' (flight ' + schema.flight + ')' if schema.flight else ''}: {schema.format}, {schema.bits} bits ({schema.data_bits} data{check})"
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
    return _write("".join(line + "\n" for line in lines))


def _header(args: argparse.Namespace) -> int:
    from .. import codegen

    schema = load_schema(args.schema)
    text = codegen.generate(schema, os.path.basename(args.schema))
    if args.output in (None, "-"):
        return _write(text)
    try:
        codegen.write_text(args.output, text)
    except OSError as error:
        print(f"{PROGRAM}: cannot write {shown(args.output)}: {shown(error.strerror or str(error))}", file=sys.stderr)
        return TROUBLE
    return 0


def _write(text: str) -> int:
    """Writes all of a command's output at once, after every check passed."""
    return to_stdout(lambda out: out.write(text), PROGRAM)


def register(subparsers: argparse._SubParsersAction) -> None:
    """Adds ``header``, ``pack``, ``unpack`` and ``describe`` to the program."""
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
