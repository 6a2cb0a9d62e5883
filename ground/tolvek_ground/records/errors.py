# SPDX-License-Identifier: MIT
"""What a schema refuses: a schema that cannot work, and bits, frames or values."""

from __future__ import annotations

from typing import Optional


class SchemaError(ValueError):
    """A schema that cannot work, found when it is loaded."""

    def __init__(self, reason: str, field: Optional[str] = None) -> None:
        self.reason = reason
        self.field = field
        super().__init__(f"field {field!r}: {reason}" if field is not None else reason)


class RecordError(ValueError):
    """Bits, frames or values refused by a schema."""

    def __init__(self, reason: str, field: Optional[str] = None) -> None:
        self.reason = reason
        self.field = field
        super().__init__(f"field {field!r}: {reason}" if field is not None else reason)
