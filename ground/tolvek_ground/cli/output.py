# SPDX-License-Identifier: MIT
"""What the commands write to standard output: records as JSON Lines or CSV.

Standard output is written only once a command's input has passed every
check. A reader that has gone (a closed pipe) ends the program quietly with
``READER_GONE``; any other failed write is trouble.
"""

from __future__ import annotations

import csv
import json
import os
import sys
from typing import Any, Callable, Iterable, Sequence, TextIO

from ..station import RecordRow
from ..times import iso_time
from .errors import READER_GONE, TROUBLE, BadInput

# Columns of the CSV output before the schema's fields and after them.
_CSV_HEAD = ("start", "schema", "format", "status")
_CSV_TAIL = ("frames", "missing", "verified", "ambiguous", "reason", "receivers")


def record_object(row: RecordRow) -> dict[str, Any]:
    """A record as the JSON Lines output gives it."""
    return {
        "start": iso_time(row.start),
        "schema": row.schema,
        "format": row.format,
        "status": row.status,
        "fields": row.fields,
        "frames": list(row.frames),
        "missing": list(row.missing),
        "verified": row.verified,
        "ambiguous": row.ambiguous,
        "reason": row.reason,
        "receivers": row.receivers,
    }


def record_line(row: RecordRow) -> str:
    return json.dumps(record_object(row)) + "\n"


def _csv_value(value: object) -> str:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def csv_columns(field_names: Iterable[str]) -> tuple[list[str], list[str]]:
    """The header, and the field behind each field column; a field named
    like a fixed column is headed "fields.NAME"."""
    fixed = set(_CSV_HEAD + _CSV_TAIL)
    fields = list(dict.fromkeys(field_names))
    header = list(_CSV_HEAD) + [f"fields.{name}" if name in fixed else name for name in fields] + list(_CSV_TAIL)
    return header, fields


def write_records(rows: Iterable[RecordRow], output: str, field_names: Sequence[str], out: TextIO) -> None:
    if output == "jsonl":
        for row in rows:
            out.write(record_line(row))
        return
    header, fields = csv_columns(field_names)
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(header)
    for row in rows:
        writer.writerow(
            [iso_time(row.start), row.schema, row.format, row.status]
            + [_csv_value(row.fields.get(name)) for name in fields]
            + [";".join("" if frame is None else frame for frame in row.frames),
               ";".join(str(position) for position in row.missing),
               _csv_value(row.verified), _csv_value(row.ambiguous), _csv_value(row.reason), str(row.receivers)])


def standard_output() -> TextIO:
    """Standard output, or ``BadInput`` when there is none (closed before
    the program started), found before any work."""
    if sys.stdout is None:
        raise BadInput("standard output is closed")
    return sys.stdout


def to_stdout(write: Callable[[TextIO], None], program: str) -> int:
    """Runs ``write`` on standard output and flushes it: the command's status."""
    out = standard_output()
    try:
        write(out)
        out.flush()
        return 0
    except BrokenPipeError:
        quiet_stdout()
        return READER_GONE
    except OSError as error:
        quiet_stdout()
        print(f"{program}: cannot write standard output: {error.strerror or error}", file=sys.stderr)
        return TROUBLE


def quiet_stdout() -> None:
    """Points standard output at /dev/null, so that the interpreter's last
    flush of what could not be written stays quiet."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, AttributeError, ValueError):
        pass
