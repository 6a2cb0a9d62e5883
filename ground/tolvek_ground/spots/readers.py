# SPDX-License-Identifier: MIT
"""The reader of each kind of source, by the name ``kind`` gives it."""
from __future__ import annotations

from . import all_txt, clickhouse, wsprd, wsprnet
from .kinds import KINDS
from .reading import Reader

# Bytes of the (decompressed) start of a source that detection looks at.
HEAD_BYTES = 1 << 16

READERS: dict[str, Reader] = {
    "wsprd-spots": wsprd.spots_reader,
    "all-wspr": wsprd.all_reader,
    "all-txt": all_txt.reader,
    "wsprnet": wsprnet.reader,
    "clickhouse-csv": clickhouse.csv_reader,
    "clickhouse-tsv": clickhouse.tsv_reader,
    "clickhouse-json": clickhouse.json_reader,
}

assert tuple(READERS) == KINDS, "a reader for each kind, in the order kinds names them"

#: The kinds a station writes of its own receptions: their spots name no receiver.
OWN_KINDS = ("all-wspr", "all-txt", "wsprd-spots")

# Kinds recognised by a header in their first line, then kinds recognised by
# the shape of their lines, in the order ties between them go.
HEADED = ("clickhouse-json", "clickhouse-tsv", "clickhouse-csv")
LINED = ("all-wspr", "wsprd-spots", "all-txt", "wsprnet")

#: The schema formats whose frames each kind's spots may be of: a source of
#: a kind is read for the flights of these formats alone.
FORMATS: dict[str, tuple[str, ...]] = {
    "wsprd-spots": ("wspr",), "all-wspr": ("wspr",), "all-txt": ("ft4", "jt9"), "wsprnet": ("wspr",),
    "clickhouse-csv": ("wspr",), "clickhouse-tsv": ("wspr",), "clickhouse-json": ("wspr",),
}
