# SPDX-License-Identifier: MIT
"""The C++ header of a record schema, for the tracker's firmware.

Stands alone: it needs the schema and nothing else of the ground station,
not even the decoding library, so a firmware build runs it anywhere
(``python3 -m tolvek_ground.codegen SCHEMA -o HEADER``; CMake's
``tolvek_add_record`` does).
"""

from __future__ import annotations

from .header import generate, header_name
from .output import write_text

__all__ = ["generate", "header_name", "write_text"]
