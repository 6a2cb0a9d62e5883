# SPDX-License-Identifier: MIT
"""The station database's tables, and how to tell a database of ours."""

from __future__ import annotations

import sqlite3
from collections.abc import Mapping
from typing import Any, Iterator, Optional

#: Bumped whenever the tables change in a way older code cannot read.
STORE_VERSION = 3

TABLES = """
CREATE TABLE schemas (
    name TEXT PRIMARY KEY,
    format TEXT NOT NULL,
    layout TEXT NOT NULL,              -- what the records depend on: fields, check, timing
    definition TEXT NOT NULL,          -- the schema's JSON as last given, keys sorted
    field_names TEXT NOT NULL,         -- JSON list, in record order
    slot_seconds REAL NOT NULL,
    window_slots INTEGER NOT NULL,
    tolerances TEXT NOT NULL           -- JSON of the tolerances the records were made with
);
CREATE TABLE sources (
    id INTEGER PRIMARY KEY,
    sha256 TEXT NOT NULL,
    size INTEGER NOT NULL,
    path TEXT NOT NULL,                -- where it was last read from
    mtime REAL,
    kind TEXT NOT NULL,
    UNIQUE (sha256, size)
);
CREATE TABLE flights (                 -- what the station follows: one schema's records under its name
    name TEXT PRIMARY KEY REFERENCES schemas(name),   -- the flight key, else the schema's name
    schema TEXT NOT NULL,              -- the schema's own name (its definition is in schemas)
    payload_callsign TEXT,             -- the name its records go to SondeHub as, NULL for none
    launch REAL,                       -- Unix seconds, NULL where not given
    ended REAL                         -- Unix seconds, NULL while it flies
);
CREATE TABLE source_progress (         -- one source read for the flights of one format
    source_id INTEGER NOT NULL REFERENCES sources(id),
    format TEXT NOT NULL,
    flights TEXT NOT NULL,             -- JSON list: the flights holding its spots up to line at least
    line INTEGER NOT NULL,             -- lines up to this one are stored
    done INTEGER NOT NULL,
    lines INTEGER NOT NULL,
    spots INTEGER NOT NULL,
    candidate_spots INTEGER NOT NULL,
    skipped TEXT NOT NULL,             -- JSON: reason -> count, for the lines not read
    PRIMARY KEY (source_id, format)
);
CREATE TABLE frames (                  -- a format's candidate frames, one copy for all its flights
    id INTEGER PRIMARY KEY,
    format TEXT NOT NULL,
    slot INTEGER NOT NULL,
    time INTEGER NOT NULL,
    text TEXT NOT NULL,
    sequence INTEGER,
    UNIQUE (format, slot, text)
);
CREATE TABLE spots (                   -- the candidate spots: one receiver's report of a frame
    frame_id INTEGER NOT NULL REFERENCES frames(id),
    reporter TEXT NOT NULL,
    snr INTEGER NOT NULL,
    frequency_hz REAL NOT NULL,
    source_id INTEGER NOT NULL REFERENCES sources(id),
    line INTEGER,
    grid TEXT,                         -- the receiver's locator as reported, NULL where none was (or before version 2)
    PRIMARY KEY (frame_id, reporter)
) WITHOUT ROWID;
CREATE TABLE dirty_windows (
    schema TEXT NOT NULL,
    window INTEGER NOT NULL,
    PRIMARY KEY (schema, window)
) WITHOUT ROWID;
CREATE TABLE records (
    id INTEGER PRIMARY KEY,
    schema TEXT NOT NULL REFERENCES schemas(name),
    slot INTEGER NOT NULL,             -- frame 0's slot
    start INTEGER NOT NULL,            -- Unix seconds of frame 0's slot start (REAL at a half second)
    format TEXT NOT NULL,
    status TEXT NOT NULL,
    fields TEXT NOT NULL,              -- JSON object, in the schema's order
    frames TEXT NOT NULL,              -- JSON list of texts, null where missing
    missing TEXT NOT NULL,             -- JSON list of positions
    verified INTEGER NOT NULL,
    ambiguous INTEGER NOT NULL,
    reason TEXT,
    receivers INTEGER NOT NULL,
    UNIQUE (schema, slot, frames)
);
CREATE INDEX records_by_start ON records (start);
CREATE TABLE sondehub_sent (           -- packets SondeHub took: a record as one receiver heard it
    payload TEXT NOT NULL,             -- the payload call sign it went as
    schema TEXT NOT NULL,
    slot INTEGER NOT NULL,             -- the record's, with its frames: a record completed later is another
    frames TEXT NOT NULL,
    receiver TEXT NOT NULL,
    sent REAL NOT NULL,                -- Unix seconds
    PRIMARY KEY (payload, schema, slot, frames, receiver)
) WITHOUT ROWID;
"""

#: What makes a database of each older version one of this version, in the
#: order given; each step leaves the columns ``COLUMNS`` has.
MIGRATIONS = {
    1: ("ALTER TABLE spots ADD COLUMN grid TEXT",
        TABLES[TABLES.index("CREATE TABLE sondehub_sent"):].rstrip().rstrip(";")),
    # Each schema becomes the flight of its name; a source's progress goes
    # from per schema to per format: every schema it was read for holds its
    # spots up to the least of their lines (all of them where all were done).
    2: (TABLES[TABLES.index("CREATE TABLE flights"):TABLES.index("CREATE TABLE source_progress")].rstrip().rstrip(";"),
        "INSERT INTO flights (name, schema) SELECT name, coalesce(json_extract(definition, '$.name'), name) "
        "FROM schemas",
        "ALTER TABLE source_progress RENAME TO source_progress_2",
        TABLES[TABLES.index("CREATE TABLE source_progress"):TABLES.index("CREATE TABLE frames")].rstrip().rstrip(";"),
        # spots and skipped, bare columns, come from one of the group's rows: SQLite's choice.
        "INSERT INTO source_progress SELECT p.source_id, s.format, json_group_array(p.schema), min(p.line), "
        "min(p.done), max(p.lines), p.spots, max(p.candidate_spots), p.skipped FROM source_progress_2 p "
        "JOIN schemas s ON s.name = p.schema GROUP BY p.source_id, s.format",
        "DROP TABLE source_progress_2",
        # Each schema's copy of its format's frames becomes the format's one,
        # their receptions joined (a receiver's report of a frame once).
        "ALTER TABLE spots RENAME TO spots_2",
        "ALTER TABLE frames RENAME TO frames_2",
        TABLES[TABLES.index("CREATE TABLE frames"):TABLES.index("CREATE TABLE spots")].rstrip().rstrip(";"),
        TABLES[TABLES.index("CREATE TABLE spots"):TABLES.index("CREATE TABLE dirty_windows")].rstrip().rstrip(";"),
        "INSERT OR IGNORE INTO frames (format, slot, time, text, sequence) "
        "SELECT s.format, f.slot, f.time, f.text, f.sequence FROM frames_2 f JOIN schemas s ON s.name = f.schema "
        "ORDER BY f.id",
        "INSERT OR IGNORE INTO spots SELECT n.id, p.reporter, p.snr, p.frequency_hz, p.source_id, p.line, p.grid "
        "FROM spots_2 p JOIN frames_2 f ON f.id = p.frame_id JOIN schemas s ON s.name = f.schema "
        "JOIN frames n ON n.format = s.format AND n.slot = f.slot AND n.text = f.text ORDER BY f.id, p.reporter",
        "DROP TABLE spots_2",
        "DROP TABLE frames_2"),
}


def _expected_columns() -> dict[str, list[str]]:
    """Each table's columns, as the tables above make them."""
    db = sqlite3.connect(":memory:")
    try:
        db.executescript(TABLES)
        return columns(db)
    finally:
        db.close()


def columns(db: sqlite3.Connection) -> dict[str, list[str]]:
    tables = [row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
    return {table: [row[1] for row in db.execute(f"PRAGMA table_info({table})")] for table in tables}


def _version_2_columns(current: dict[str, list[str]]) -> dict[str, list[str]]:
    old = {table: list(names) for table, names in current.items() if table != "flights"}
    old["source_progress"] = ["source_id", "schema", "line", "done", "lines", "spots", "candidate_spots", "skipped"]
    old["frames"] = ["id", "schema", "slot", "time", "text", "sequence"]
    return old


def _version_1_columns(version_2: dict[str, list[str]]) -> dict[str, list[str]]:
    old = {table: list(names) for table, names in version_2.items() if table != "sondehub_sent"}
    old["spots"].remove("grid")
    return old


_made: Optional[dict[int, dict[str, list[str]]]] = None


def _columns_of_version() -> dict[int, dict[str, list[str]]]:
    global _made
    if _made is None:
        current = _expected_columns()
        version_2 = _version_2_columns(current)
        _made = {1: _version_1_columns(version_2), 2: version_2, STORE_VERSION: current}
    return _made


class _ColumnsOfVersion(Mapping):
    """Made when first looked at: the tables are made in a database in
    memory, a millisecond that a new database and a decode need not wait."""

    def __getitem__(self, version: int) -> dict[str, list[str]]:
        return _columns_of_version()[version]

    def __iter__(self) -> Iterator[int]:
        return iter(_columns_of_version())

    def __len__(self) -> int:
        return len(_columns_of_version())


#: Each table's columns by store version, for the versions this code opens.
COLUMNS_OF_VERSION: Mapping[int, dict[str, list[str]]] = _ColumnsOfVersion()


def __getattr__(name: str) -> Any:
    # COLUMNS, each table's columns in a database of ours, made when first asked for.
    if name == "COLUMNS":
        return _columns_of_version()[STORE_VERSION]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
