# SPDX-License-Identifier: MIT
"""Record schemas: fields declared once, laid out in bits, checked, packed
into frames and back. Nothing here loads the decoding library until frames
are made or read, so the header generator runs without it.

Each name loads its module when first used (see ``lazy``)."""

from __future__ import annotations

from typing import TYPE_CHECKING

from ..lazy import lazy_package

if TYPE_CHECKING:
    from .errors import RecordError, SchemaError
    from .field import Field
    from .schema import DecodedRecord, Schema

__all__ = ["DecodedRecord", "Field", "RecordError", "Schema", "SchemaError"]

lazy_package(__name__, {"RecordError": ".errors", "SchemaError": ".errors", "Field": ".field",
                        "DecodedRecord": ".schema", "Schema": ".schema"})
