# SPDX-License-Identifier: MIT
"""The kinds of source, by name: known without loading their readers."""
from __future__ import annotations

#: Every source kind open_spots can read, as ``kind`` names it (``readers`` has one reader each).
KINDS: tuple[str, ...] = ("wsprd-spots", "all-wspr", "all-txt", "wsprnet", "clickhouse-csv", "clickhouse-tsv",
                          "clickhouse-json")
