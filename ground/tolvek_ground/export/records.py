# SPDX-License-Identifier: MIT
"""Records as ``records`` prints them: JSON Lines, or CSV with a column per field."""

from __future__ import annotations

import csv
import json
from typing import Any, Iterable, Sequence, TextIO

from ..station.store import RecordRow
from ..times import iso_time

# Columns of the CSV output before the schema's fields and after them.
_CSV_HEAD = ("start", "schema", "format", "status")
_CSV_TAIL = ("frames", "missing", "verified", "ambiguous", "reason", "receivers", "false_pass", "mark")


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
        "audit": row.audit,
        "mark": row.mark,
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
    """``output`` is "jsonl" or "csv"."""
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
               _csv_value(row.verified), _csv_value(row.ambiguous), _csv_value(row.reason), str(row.receivers),
               _csv_value(row.audit.get("false_pass") if row.audit else None), _csv_value(row.mark)])
