# SPDX-License-Identifier: MIT
"""The tolvek ground station: telemetry records from received frames.

``Schema.load(path)`` reads a record schema (a JSON file); a schema packs
values into bits and frames (``pack``, ``encode``) and turns received frames
back into values (``decode``, ``decode_frames``). Frames are made and read by
the ``framedecode`` package beside this one.
"""

from __future__ import annotations

from .schema import DecodedRecord, Field, RecordError, Schema, SchemaError

__all__ = ["DecodedRecord", "Field", "RecordError", "Schema", "SchemaError"]
