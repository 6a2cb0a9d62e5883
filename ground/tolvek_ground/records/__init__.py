# SPDX-License-Identifier: MIT
"""Record schemas: fields declared once, laid out in bits, checked, packed
into frames and back. Nothing here loads the decoding library until frames
are made or read, so the header generator runs without it."""

from __future__ import annotations

from .errors import RecordError, SchemaError
from .field import Field
from .schema import DecodedRecord, Schema

__all__ = ["DecodedRecord", "Field", "RecordError", "Schema", "SchemaError"]
