# SPDX-License-Identifier: MIT
"""The station's SQLite store: sources, candidate spots, frames and records.

The database runs in WAL mode, so readers query it while an ingest writes.
Every write happens in a transaction that leaves the database consistent:
a batch of spots together with the reading position it reaches in its
source, or the records of one time window together with clearing that
window's mark. An ingest killed at any point therefore resumes where its last
transaction ended, and the unique keys make reading a source again add
nothing.

Records are computed per window of slots (``Store.window_slots``). A frame
that arrives marks its window and both neighbours as "dirty"; the records of
a dirty window are recomputed from the frames of the window and its
neighbours, so that a later frame completes an earlier partial record and the
result depends only on the frames stored, never on the order they came in.
"""

from __future__ import annotations

import functools
import json
import os
import sqlite3
import time
from dataclasses import dataclass
from typing import Any, Callable, Iterable, Iterator, Optional, Sequence

from ..assemble.types import CandidateFrame, Reception
from ..records.slots import slot_start
from .tables import COLUMNS_OF_VERSION, MIGRATIONS, STORE_VERSION, TABLES, columns

# How long a run waits for others that hold the database.
_BUSY_SECONDS = 30
# Rows of spots one statement inserts: within SQLite's limit of parameters.
_SPOT_ROWS = 512


@functools.lru_cache(maxsize=None)
def _insert_spots(rows: int) -> str:
    return "INSERT OR IGNORE INTO spots VALUES " + ", ".join(["(?, ?, ?, ?, ?, ?, ?)"] * rows)


class StoreError(Exception):
    """A database this program cannot use: not SQLite, of another version,
    or holding a different schema under the same name."""

    def __init__(self, path: str, reason: str) -> None:
        super().__init__(f"{path}: {reason}")
        self.path = path
        self.reason = reason


@dataclass(frozen=True)
class RecordRow:
    """A record as stored; ``frames`` holds texts, None where missing."""

    schema: str
    slot: int
    start: float                       # Unix seconds of frame 0's slot start, an int where whole
    format: str
    status: str
    fields: dict[str, Any]
    frames: tuple[Optional[str], ...]
    missing: tuple[int, ...]
    verified: bool
    ambiguous: bool
    reason: Optional[str]
    receivers: int
    # What the check was asked (the combinations tried, how many passed, its
    # width, the chance of a false pass); None in records stored without it.
    audit: Optional[dict[str, Any]] = None
    # Why the record lies off its flight's track (an implausible jump), as
    # the readers that follow the track find it; never stored.
    mark: Optional[str] = None


def frames_of_rows(rows: Sequence[tuple]) -> list[CandidateFrame]:
    """The frames of ``Store.frame_rows_between``'s rows (a frame is one slot and text)."""
    frames: list[CandidateFrame] = []
    current: Optional[tuple[int, str]] = None
    for slot, start, text, sequence, reporter, snr, frequency, line in rows:
        if (slot, text) != current:
            current = (slot, text)
            frames.append(CandidateFrame(start, slot, text, sequence, []))
        frames[-1].receptions.append(Reception(reporter, snr, frequency, line))
    return frames


# The audit rides in the fields' JSON object under a key no field can have.
AUDIT_KEY = "#audit"


@dataclass(frozen=True)
class Progress:
    line: int
    done: bool
    flights: frozenset[str] = frozenset()   # the flights holding the source's spots up to line at least


@dataclass(frozen=True)
class FlightRow:
    """A flight as the store keeps it."""

    name: str
    schema: str                        # the schema's own name
    format: str
    definition: dict
    payload_callsign: Optional[str]
    launch: Optional[float]
    ended: Optional[float]



# Flights at most whose records are counted each by its key (see ``record_counts_of``).
_KEYED_COUNTS = 8

# A record's columns but its id and flight: what a copy of it for another flight takes.
_RECORD_COLUMNS = ("slot", "start", "format", "status", "fields", "frames", "missing", "verified", "ambiguous",
                   "reason", "receivers")

# The starts a date can be written for: the years 1 to 9999.
_FIRST_START, _END_START = -62_135_596_800, 253_402_300_800


def record_row(row: Sequence[Any], path: str) -> RecordRow:
    """A record as the store's queries give it. ``StoreError`` (damaged)
    where a row is not as this code writes them: JSON that is not, or a
    start no date can hold (a hand-edited or damaged database)."""
    try:
        start = slot_start(row[1], row[2])
        fields, frames, missing = json.loads(row[5]), json.loads(row[6]), json.loads(row[7])
        sound = (isinstance(fields, dict) and isinstance(frames, list) and isinstance(missing, list)
                 and _FIRST_START <= start < _END_START)
    except (ValueError, TypeError, OverflowError, RecursionError):
        sound = False
    if not sound:
        raise StoreError(path, f"damaged: the record of {str(row[0])[:100]!r} in slot {str(row[1])[:40]} "
                               "is not one this program stored (its values or its time)")
    audit = fields.pop(AUDIT_KEY, None)
    return RecordRow(row[0], row[1], start, row[3], row[4], fields, tuple(frames), tuple(missing), bool(row[8]),
                     bool(row[9]), row[10], row[11], audit if isinstance(audit, dict) else None)


def _stored_fields(row: RecordRow) -> str:
    return json.dumps(row.fields if row.audit is None else {**row.fields, AUDIT_KEY: row.audit})


def _read_only_filesystem(path: str) -> bool:
    try:
        return bool(os.statvfs(os.path.dirname(os.path.abspath(path)) or ".").f_flag & os.ST_RDONLY)
    except OSError:
        return False


def _identity(path: str) -> Optional[tuple[int, int, int, int]]:
    """The file's device and inode, size and time of change; None when gone."""
    try:
        found = os.stat(path)
    except OSError:
        return None
    return found.st_dev, found.st_ino, found.st_size, found.st_mtime_ns


def damaged(error: sqlite3.DatabaseError) -> bool:
    """Whether SQLite's error says the file is damaged."""
    return "malformed" in str(error)


class Store:
    """An open station database. Use as a context manager, or ``close()``.

    ``read_only`` opens it for reading alone, as commands that only read do,
    so that a database on a read-only medium can still be read."""

    def __init__(self, path: str, *, read_only: bool = False) -> None:
        if not path or path == ":memory:":
            raise StoreError(path, "a station database is a file: name its path")
        if os.path.exists(path) and not os.path.isfile(path):
            # SQLite would wait forever to open a FIFO, and fail later on a folder or a device.
            raise StoreError(path, "not a station database: not a regular file")
        self._open(path, read_only)

    @classmethod
    def in_memory(cls) -> Store:
        """A store of this process alone, gone when closed."""
        store = cls.__new__(cls)
        store._open(":memory:", False)
        return store

    def _open(self, path: str, read_only: bool) -> None:
        self.path = path
        self.read_only = read_only
        self.immutable = False
        self._identity = _identity(path) if read_only else None
        try:
            self._db = self._connect()
        except sqlite3.Error as error:
            raise StoreError(path, f"cannot open: {error}") from None
        try:
            try:
                self._prepare()
            except sqlite3.OperationalError as error:
                if not (read_only and "readonly" in str(error) and not os.path.exists(path + "-wal")):
                    raise
                # A reader that cannot write the folder cannot make the files
                # a WAL database's readers share; with no writer's WAL the
                # database is whole in its file, read as it stands.
                self._db.close()
                self.immutable = True
                self._db = self._connect()
                self._prepare()
        except sqlite3.DatabaseError as error:
            self._db.close()
            if damaged(error):
                raise StoreError(path, f"damaged: {error}") from None
            if "locked" in str(error):
                raise StoreError(path, f"held by another run for too long: {error}") from None
            raise StoreError(path, f"not a station database: {error}") from None
        except BaseException:
            self._db.close()
            raise

    def _connect(self) -> sqlite3.Connection:
        if not self.read_only:
            # A source read ahead on a thread of its own writes through this
            # connection once the writes before it are done: never two at once.
            return sqlite3.connect(self.path, isolation_level=None, timeout=_BUSY_SECONDS, check_same_thread=False)
        import pathlib

        uri = pathlib.Path(self.path).absolute().as_uri() + "?mode=ro"
        if self.immutable or _read_only_filesystem(self.path):
            # Nobody can write there, and SQLite could not make the files a
            # reader of a WAL database shares with writers.
            uri += "&immutable=1"
        return sqlite3.connect(uri, uri=True, isolation_level=None, timeout=_BUSY_SECONDS)

    def _prepare(self) -> None:
        # Runs making the same new database at once may find each other's
        # locks where SQLite does not wait (changing the journal mode, a read
        # lock upgraded): each step is safe to take again, so they wait here.
        deadline = time.monotonic() + _BUSY_SECONDS
        while True:
            try:
                return self._prepare_once()
            except sqlite3.OperationalError as error:
                if "locked" not in str(error) or time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def _prepare_once(self) -> None:
        if self.read_only:
            self._check(self._db.execute("PRAGMA user_version").fetchone()[0])
            return
        # Made or checked inside one write transaction, so that two runs
        # making the same new database at once agree which one makes it.
        self._db.execute("BEGIN IMMEDIATE")
        try:
            version = self._db.execute("PRAGMA user_version").fetchone()[0]
            if version == 0 and not self._db.execute("SELECT count(*) FROM sqlite_master").fetchone()[0]:
                for statement in TABLES.split(";"):
                    if statement.strip():
                        self._db.execute(statement)
                self._db.execute(f"PRAGMA user_version = {STORE_VERSION}")
                self.version = STORE_VERSION
            else:
                self._check(version)
                # An older database becomes one of this version in the same
                # transaction: all of it, or (killed halfway) none of it.
                if version < STORE_VERSION:
                    for step in range(version, STORE_VERSION):
                        for statement in MIGRATIONS[step]:
                            self._db.execute(statement)
                    self._db.execute(f"PRAGMA user_version = {STORE_VERSION}")
                    self._check(STORE_VERSION)
            self._db.execute("COMMIT")
        except BaseException:
            if self._db.in_transaction:
                self._db.execute("ROLLBACK")
            raise
        self._db.execute("PRAGMA journal_mode=WAL")
        # In WAL mode NORMAL keeps the database consistent through a killed
        # process; only a power cut may lose the last transactions.
        self._db.execute("PRAGMA synchronous=NORMAL")

    def _check(self, version: int) -> None:
        """That the database is one of ours: a version this code opens, and
        its tables with their columns (another program's tables under our
        names are not ours). Tables of other names are left alone: those a
        module keeps beside ours (``predictions``), or SQLite's own. A reader takes an older version as it is."""
        if version not in COLUMNS_OF_VERSION:
            raise StoreError(self.path, f"not a station database of version {STORE_VERSION}")
        found, expected = columns(self._db), COLUMNS_OF_VERSION[version]
        # Tables of other names are left as they are: room for tables made on demand.
        if any(found.get(table) != names for table, names in expected.items()):
            raise StoreError(self.path, f"not a station database of version {STORE_VERSION}")
        self.version = version

    @property
    def _frames_of_record(self) -> str:
        """SQL telling the frames ``f`` a record ``r`` may hold: its format's
        (each schema's own before version 3)."""
        return "f.format = r.format" if self.version >= 3 else "f.schema = r.schema"

    @property
    def _frames_of_flight(self) -> str:
        """SQL telling the frames ``f`` of the flight a parameter names."""
        return ("f.format = (SELECT format FROM schemas WHERE name = ?)" if self.version >= 3
                else "f.schema = ?")

    def close(self) -> None:
        self._db.close()

    def __enter__(self) -> Store:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    # Transactions.

    class _Transaction:
        """A transaction, or within one a savepoint: its writes kept or
        undone with it, and committed only with the outermost."""

        def __init__(self, db: sqlite3.Connection) -> None:
            self._db = db
            self._nested = False

        def __enter__(self) -> None:
            if self._db.in_transaction:
                self._nested = True
                self._db.execute("SAVEPOINT inner")
                return
            # IMMEDIATE takes the write lock at once, so two writers wait for
            # each other instead of failing halfway.
            self._db.execute("BEGIN IMMEDIATE")

        def __exit__(self, kind: object, *rest: object) -> None:
            if self._nested:
                if kind is not None and self._db.in_transaction:
                    self._db.execute("ROLLBACK TO inner")
                if self._db.in_transaction:
                    self._db.execute("RELEASE inner")
            elif kind is None:
                self._db.execute("COMMIT")
            elif self._db.in_transaction:
                self._db.execute("ROLLBACK")

    def transaction(self) -> Store._Transaction:
        return Store._Transaction(self._db)

    def execute(self, statement: str, parameters: Sequence[object] = ()) -> sqlite3.Cursor:
        """One statement on the database, for a table a module keeps beside
        the store's own (made on demand, outside the store's version)."""
        return self._db.execute(statement, parameters)

    def table_exists(self, name: str) -> bool:
        return self._db.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                                (name,)).fetchone() is not None

    def data_version(self) -> int:
        """A number that changes when another connection commits to the
        database (SQLite's data_version; this one's own commits leave it),
        cheap enough to ask a few times a second."""
        return int(self._db.execute("PRAGMA data_version").fetchone()[0])

    def changes(self) -> tuple[int, int]:
        """A value that changes whenever the database does, by another
        connection's commit or this one's own writes."""
        return self.data_version(), self._db.total_changes

    def stop_when(self, stop: Callable[[], bool]) -> None:
        """Makes the queries under way fail (``sqlite3.OperationalError``,
        interrupted) once ``stop()`` is true, asked every few thousand of
        SQLite's steps: a reader whose answer nobody waits for any more."""
        self._db.set_progress_handler(lambda: 1 if stop() else 0, 10_000)

    def unchanged(self) -> bool:
        """Whether the file this reader opened is still the one it read: the
        same file, and, read as it stands (``immutable``), not written since
        and with no writer's WAL beside it. A read found changed is read again."""
        now = _identity(self.path)
        if self.immutable:
            return now == self._identity and not os.path.exists(self.path + "-wal")
        return now is not None and self._identity is not None and now[:2] == self._identity[:2]

    # Schemas.

    def register_schema(
        self, name: str, format: str, layout: str, definition: dict, field_names: Sequence[str],
        slot_seconds: float, window_slots: int, tolerances: dict, keep_tolerances: bool = False,
    ) -> bool:
        """Enters a schema, or checks its layout against the one stored under
        its name (a changed description is fine, a changed field is not).
        Returns whether the tolerances differ from those the stored records
        were made with; then every window holding frames is marked dirty, so
        the records are made again (``keep_tolerances``: a stored schema
        keeps its own, and ``tolerances`` are a new one's). Call inside a
        transaction."""
        text = json.dumps(definition, sort_keys=True)
        tolerances_text = json.dumps(tolerances, sort_keys=True)
        row = self._db.execute(
            "SELECT layout, tolerances FROM schemas WHERE name = ?", (name,)).fetchone()
        if row is not None and keep_tolerances:
            tolerances_text = row[1]
        if row is None:
            self._db.execute(
                "INSERT INTO schemas VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                (name, format, layout, text, json.dumps(list(field_names)), slot_seconds, window_slots,
                 tolerances_text))
            self._db.execute("INSERT OR IGNORE INTO flights (name, schema) VALUES (?, ?)",
                             (name, str(definition.get("name", name))))
            return False
        if row[0] != layout:
            raise StoreError(self.path, f"holds records of a different schema named {name!r}")
        self._db.execute("UPDATE schemas SET definition = ? WHERE name = ?", (text, name))
        if row[1] == tolerances_text:
            return False
        self._db.execute("UPDATE schemas SET tolerances = ? WHERE name = ?", (tolerances_text, name))
        self._db.execute(
            "INSERT OR IGNORE INTO dirty_windows SELECT DISTINCT ?, slot / ? + d FROM frames, "
            "(SELECT -1 AS d UNION ALL SELECT 0 UNION ALL SELECT 1) WHERE format = ?",
            (name, window_slots, format))
        return True

    def schema_definitions(self) -> dict[str, dict]:
        """Each schema's JSON as last given (units and roles among it), by name."""
        return {name: json.loads(text) for name, text in
                self._db.execute("SELECT name, definition FROM schemas ORDER BY name")}

    def schema_fields(self) -> dict[str, list[str]]:
        """Field names by schema name."""
        return {name: json.loads(names) for name, names in
                self._db.execute("SELECT name, field_names FROM schemas ORDER BY name")}

    # Sources.

    def source_id(self, sha256: str, size: int, path: str, mtime: Optional[float], kind: str) -> int:
        """The id of a source by its content, entered if new. Call inside a transaction."""
        row = self._db.execute("SELECT id FROM sources WHERE sha256 = ? AND size = ?", (sha256, size)).fetchone()
        if row is not None:
            self._db.execute("UPDATE sources SET path = ?, mtime = ? WHERE id = ?", (path, mtime, row[0]))
            return int(row[0])
        cursor = self._db.execute(
            "INSERT INTO sources (sha256, size, path, mtime, kind) VALUES (?, ?, ?, ?, ?)",
            (sha256, size, path, mtime, kind))
        return int(cursor.lastrowid)

    def set_source_content(self, source_id: int, sha256: str, size: int) -> None:
        """Names a source entered before its content was known by its content. Call inside a transaction."""
        self._db.execute("UPDATE sources SET sha256 = ?, size = ? WHERE id = ?", (sha256, size, source_id))

    def find_source(self, sha256: str, size: int) -> Optional[int]:
        row = self._db.execute("SELECT id FROM sources WHERE sha256 = ? AND size = ?", (sha256, size)).fetchone()
        return None if row is None else int(row[0])

    def progress(self, source_id: int, format: str) -> Progress:
        """How far a source is stored for the flights of a format."""
        row = self._db.execute(
            "SELECT line, done, flights FROM source_progress WHERE source_id = ? AND format = ?",
            (source_id, format)).fetchone()
        if row is None:
            return Progress(0, False)
        flights = self._damage_checked(row[2], list, "a source's progress")
        return Progress(int(row[0]), bool(row[1]), frozenset(str(flight) for flight in flights))

    def progress_tally(self, source_id: int, format: str) -> tuple[int, int, dict[str, int]]:
        """The lines, spots and skipped lines (by reason) a source's progress
        for the flights of a format counts; nothing for one not begun."""
        row = self._db.execute("SELECT lines, spots, skipped FROM source_progress WHERE source_id = ? AND format = ?",
                               (source_id, format)).fetchone()
        if row is None:
            return 0, 0, {}
        return int(row[0]), int(row[1]), self._damage_checked(row[2], dict, "a source's progress")

    def _damage_checked(self, text: Any, kind: type, what: str) -> Any:
        """The JSON value of a column this code writes; ``StoreError``
        (damaged) where it is not one of ``kind``."""
        try:
            value = json.loads(text)
        except (TypeError, ValueError, RecursionError):
            value = None
        if not isinstance(value, kind):
            raise StoreError(self.path, f"damaged: {what} is not one this program stored")
        return value

    def progress_of_kind(self, kind: str, flight: str) -> list[tuple[str, int, int, int]]:
        """Each source of a kind read for a flight: its path, how far it is
        stored (its line), the spots of its latest commit and its candidate
        spots in all, the furthest first."""
        # A database of version 2, read as it is, keeps a source's progress per schema.
        read_for = ("EXISTS (SELECT 1 FROM json_each(p.flights) WHERE value = ?)" if self.version >= 3
                    else "p.schema = ?")
        rows = self._db.execute(
            "SELECT s.path, p.line, p.spots, p.candidate_spots FROM sources s JOIN source_progress p "
            f"ON p.source_id = s.id WHERE s.kind = ? AND {read_for} ORDER BY p.line DESC, s.id", (kind, flight))
        return [(str(path), int(line), int(spots), int(candidates)) for path, line, spots, candidates in rows]

    def set_progress(
        self, source_id: int, format: str, flights: Iterable[str], line: int, done: bool,
        lines: int, spots: int, candidate_spots: int, skipped: dict[str, int],
    ) -> None:
        """Records how far a source is stored for ``flights`` of a format.
        Call in the transaction that stores its spots."""
        self._db.execute(
            "INSERT INTO source_progress VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (source_id, format) DO UPDATE SET flights = excluded.flights, line = excluded.line, "
            "done = excluded.done, lines = excluded.lines, spots = excluded.spots, "
            "candidate_spots = source_progress.candidate_spots + excluded.candidate_spots, "
            "skipped = excluded.skipped",
            (source_id, format, json.dumps(sorted(flights)), line, int(done), lines, spots, candidate_spots,
             json.dumps(skipped, sort_keys=True)))

    # Flights.

    def flights(self, name: Optional[str] = None) -> list[FlightRow]:
        """Every flight, by name, or the one of ``name`` (in a database of
        version 2, read as it is: every schema)."""
        one, asked = ("", ()) if name is None else (" WHERE s.name = ?", (name,))
        if self.version < 3:
            return [FlightRow(key, str(json.loads(definition).get("name", key)), format, json.loads(definition),
                              None, None, None) for key, format, definition in self._db.execute(
                                  f"SELECT s.name, s.format, s.definition FROM schemas s{one} ORDER BY s.name", asked)]
        return [FlightRow(key, schema, format, json.loads(definition), payload, launch, ended)
                for key, schema, format, definition, payload, launch, ended in self._db.execute(
                    "SELECT f.name, f.schema, s.format, s.definition, f.payload_callsign, f.launch, f.ended "
                    f"FROM flights f JOIN schemas s ON s.name = f.name{one} ORDER BY f.name", asked)]

    def flight(self, name: str) -> Optional[FlightRow]:
        found = self.flights(name)
        return found[0] if found else None

    def set_flight(self, name: str, *, payload_callsign: Optional[str] = None, launch: Optional[float] = None,
                   ended: Optional[float] = None) -> None:
        """Sets what is given of a registered flight (None: left as it is).
        Call inside a transaction."""
        for column, value in (("payload_callsign", payload_callsign), ("launch", launch), ("ended", ended)):
            if value is not None:
                self._db.execute(f"UPDATE flights SET {column} = ? WHERE name = ?", (value, name))

    # Frames and their receptions.

    def add_frames(self, format: str, frames: Sequence[tuple[int, float, str, Optional[int]]]) -> list[int]:
        """Stores the format's frames (its flights all share them) of each
        (slot, time, text, sequence), distinct by slot and text, that it
        does not hold, in one go: the ids of all, in order. Call inside a
        transaction."""
        if not frames:
            return []
        known = self._frame_ids(format, [(slot, text) for slot, _, text, _ in frames])
        fresh = [(format, slot, time, text, sequence) for slot, time, text, sequence in frames
                 if (slot, text) not in known]
        ids = known
        if fresh:
            self._db.executemany(
                "INSERT OR IGNORE INTO frames (format, slot, time, text, sequence) VALUES (?, ?, ?, ?, ?)", fresh)
            ids = {**known, **self._frame_ids(format, [(slot, text) for _, slot, _, text, _ in fresh])}
        return [ids[(slot, text)] for slot, _, text, _ in frames]

    def _frame_ids(self, format: str, keys: Sequence[tuple[int, str]]) -> dict[tuple[int, str], int]:
        """The ids of those of the frames (slot, text) stored, each found by
        its key: a batch's late rows may span a day of slots, whose every
        frame a search by slots would read."""
        query = ("SELECT f.slot, f.text, f.id FROM json_each(?) j CROSS JOIN frames f ON f.format = ? "
                 "AND f.slot = json_extract(j.value, '$[0]') AND f.text = json_extract(j.value, '$[1]')")
        return {(slot, text): frame_id for slot, text, frame_id in
                self._db.execute(query, (json.dumps([[slot, text] for slot, text in keys]), format))}

    def add_spot_columns(self, frame_ids: Sequence[int], reporters: Sequence[str], snrs: Sequence[int],
                         frequencies: Sequence[float], source_id: int, lines: Sequence[Optional[int]],
                         grids: Sequence[Optional[str]]) -> None:
        """Stores receptions given as columns (grid None where the source
        names no locator), many rows a statement: SQLite, not Python, goes
        from row to row. A receiver's second report of a frame is ignored.
        Call inside a transaction."""
        count = len(frame_ids)
        values = [None] * (7 * count)
        values[0::7] = frame_ids
        values[1::7] = reporters
        values[2::7] = snrs
        values[3::7] = frequencies
        values[4::7] = [source_id] * count
        values[5::7] = lines
        values[6::7] = grids
        done = 0
        while done < count:
            # Statements of a few sizes only, so that SQLite keeps them prepared.
            rows = _SPOT_ROWS if count - done >= _SPOT_ROWS else 1 << ((count - done).bit_length() - 1)
            self._db.execute(_insert_spots(rows), values[7 * done:7 * (done + rows)])
            done += rows

    def mark_dirty(self, flights: Sequence[str], windows: Iterable[int]) -> None:
        """Marks the windows for each of the flights, in one statement."""
        self._db.execute("INSERT OR IGNORE INTO dirty_windows SELECT f.value, w.value FROM json_each(?) f, "
                         "json_each(?) w", (json.dumps(list(flights)), json.dumps(sorted(windows))))

    def dirty_windows_of(self, flights: Sequence[str], until: Optional[int] = None) -> dict[int, set[str]]:
        """The windows marked for any of the flights (``until``: up to that
        one), in order, each with the flights it is marked for."""
        query = "SELECT window, schema FROM dirty_windows WHERE schema IN (SELECT value FROM json_each(?))"
        args: list[object] = [json.dumps(list(flights))]
        if until is not None:
            query += " AND window <= ?"
            args.append(until)
        marked: dict[int, set[str]] = {}
        for window, flight in self._db.execute(query + " ORDER BY window", args):
            marked.setdefault(window, set()).add(flight)
        return marked

    def frame_rows_between(self, format: str, first_slot: int, last_slot: int) -> list[tuple]:
        """The receptions of the format's frames of slots first_slot ... last_slot as
        rows (slot, time, text, sequence, reporter, snr, frequency, line), by
        slot, text and receiver (``frames_of_rows`` makes them frames)."""
        query = (
            "SELECT f.slot, f.time, f.text, f.sequence, s.reporter, s.snr, s.frequency_hz, s.line "
            "FROM frames f JOIN spots s ON s.frame_id = f.id "
            "WHERE f.format = ? AND f.slot BETWEEN ? AND ? ORDER BY f.slot, f.text, s.reporter")
        return self._db.execute(query, (format, first_slot, last_slot)).fetchall()

    def replace_windows(self, window: int, window_slots: int,
                        made: Sequence[tuple[str, Sequence[RecordRow]]]) -> None:
        """Puts each flight's records (flight, records) whose frame 0 lies in
        the window in place of those stored there, under the flight's name
        whatever their own, and clears the window's marks; a list given for
        several flights is written out once and copied for the others by
        SQLite. Call inside a transaction."""
        first, last = window * window_slots, window * window_slots + window_slots - 1
        names = json.dumps([flight for flight, _ in made])
        self._db.execute("DELETE FROM records WHERE schema IN (SELECT value FROM json_each(?)) "
                         "AND slot BETWEEN ? AND ?", (names, first, last))
        alike: dict[int, tuple[Sequence[RecordRow], list[str]]] = {}
        for flight, records in made:
            if records:
                alike.setdefault(id(records), (records, []))[1].append(flight)
        for records, (written, *copied) in alike.values():
            self._db.executemany(
                "INSERT OR IGNORE INTO records (schema, slot, start, format, status, fields, frames, missing, "
                "verified, ambiguous, reason, receivers) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                [(written, r.slot, r.start, r.format, r.status, _stored_fields(r), json.dumps(list(r.frames)),
                  json.dumps(list(r.missing)), int(r.verified), int(r.ambiguous), r.reason, r.receivers)
                 for r in records])
            if copied:
                self._db.execute(
                    f"INSERT OR IGNORE INTO records (schema, {', '.join(_RECORD_COLUMNS)}) SELECT j.value, "
                    f"{', '.join('r.' + column for column in _RECORD_COLUMNS)} FROM records r, json_each(?) j "
                    "WHERE r.schema = ? AND r.slot BETWEEN ? AND ?", (json.dumps(copied), written, first, last))
        self._db.execute("DELETE FROM dirty_windows WHERE schema IN (SELECT value FROM json_each(?)) AND window = ?",
                         (names, window))

    # Reading records.

    def records(
        self, *, schema: Optional[str] = None, since: Optional[float] = None, until: Optional[float] = None,
        statuses: Optional[Sequence[str]] = None,
    ) -> Iterator[RecordRow]:
        """Records by start time; ``since`` is inclusive, ``until`` exclusive."""
        for row in self._select_records("", [], schema, since, until, statuses):
            yield record_row(row, self.path)

    def heard_records(
        self, schema: str, interval_slots: int, *, since: Optional[float] = None, until: Optional[float] = None,
        statuses: Optional[Sequence[str]] = None,
    ) -> Iterator[tuple[RecordRow, list[str]]]:
        """The records of one schema as ``records`` gives them, each with the
        receivers (sorted) that heard any of its frames, in one query."""
        for row in self.heard_record_texts(schema, interval_slots, since=since, until=until, statuses=statuses):
            yield record_row(row, self.path), sorted(json.loads(row[12]))

    def heard_record_texts(
        self, schema: str, interval_slots: int, *, since: Optional[float] = None, until: Optional[float] = None,
        statuses: Optional[Sequence[str]] = None,
    ) -> Iterable[tuple]:
        """The same as stored: schema, slot, slot_seconds, format, status,
        fields, frames and missing as JSON texts, verified, ambiguous,
        reason, receivers' count, and the receivers as a JSON list, for
        whoever passes the JSON on as it is."""
        # Frame i of a record lies in slot + i * interval_slots; json_each gives i as its key.
        # CROSS JOIN keeps the record's frames the outer loop, each found by
        # the unique key of (format, slot, text): left to itself, the planner
        # may search every frame of the format for each record.
        heard = (", (SELECT json_group_array(DISTINCT p.reporter) FROM json_each(r.frames) j "
                 f"CROSS JOIN frames f ON {self._frames_of_record} "
                 "AND f.slot = r.slot + j.key * ? AND f.text = j.value "
                 "JOIN spots p ON p.frame_id = f.id)")
        return self._select_records(heard, [interval_slots], schema, since, until, statuses)

    def receiver_grids(self, schema: str, first_slot: int, last_slot: int) -> dict[str, str]:
        """The locator each receiver gave with its latest report of the
        schema's frames in slots first_slot ... last_slot, for receivers that
        gave one."""
        if self.version < 2:
            return {}
        # With max(), SQLite takes the bare column (the grid) from the row of the maximum.
        return {reporter: grid for reporter, grid, _ in self._db.execute(
            "SELECT p.reporter, p.grid, max(f.slot) FROM frames f JOIN spots p ON p.frame_id = f.id "
            f"WHERE {self._frames_of_flight} AND f.slot BETWEEN ? AND ? AND p.grid IS NOT NULL GROUP BY p.reporter",
            (schema, first_slot, last_slot))}

    def frame_reports(self, schema: str, slot: int, text: str) -> list[tuple[str, int, float, Optional[str],
                                                                            str, Optional[int]]]:
        """Every receiver's report of one frame: (reporter, snr, frequency_hz,
        grid, the source's path, its line), by reporter."""
        grid = "p.grid" if self.version >= 2 else "NULL"
        return [tuple(row) for row in self._db.execute(
            f"SELECT p.reporter, p.snr, p.frequency_hz, {grid}, s.path, p.line FROM frames f "
            "JOIN spots p ON p.frame_id = f.id JOIN sources s ON s.id = p.source_id "
            f"WHERE {self._frames_of_flight} AND f.slot = ? AND f.text = ? ORDER BY p.reporter", (schema, slot, text))]

    def unsent_receptions(
        self, schema: str, interval_slots: int, payload: str, *, since: Optional[float] = None,
        until: Optional[float] = None, statuses: Optional[Sequence[str]] = None,
    ) -> Iterator[tuple[RecordRow, str, list[tuple[str, int, float, Optional[str], int]]]]:
        """The records of one schema as ``records`` gives them, each with its
        frames as stored (JSON) and the receptions of its frames, (reporter,
        snr, frequency_hz, grid, slot), of receivers whose packet of the
        record SondeHub has not taken as ``payload``; records without such
        receptions are left out. One query, its frames found as
        ``heard_record_texts`` finds them (CROSS JOIN)."""
        receptions = (
            ", (SELECT json_group_array(json_array(p.reporter, p.snr, p.frequency_hz, p.grid, f.slot)) "
            "FROM json_each(r.frames) j "
            f"CROSS JOIN frames f ON {self._frames_of_record} AND f.slot = r.slot + j.key * ? AND f.text = j.value "
            "JOIN spots p ON p.frame_id = f.id "
            "WHERE NOT EXISTS (SELECT 1 FROM sondehub_sent x WHERE x.payload = ? AND x.schema = r.schema "
            "AND x.slot = r.slot AND x.frames = r.frames AND x.receiver = p.reporter))")
        for row in self._select_records(receptions, [interval_slots, payload], schema, since, until, statuses):
            heard = json.loads(row[12])
            if heard:
                yield record_row(row, self.path), row[6], [tuple(reception) for reception in heard]

    def track_texts(self, schema: str, latitude: str, longitude: str) -> Iterable[tuple]:
        """What following a flight's track reads of each of its records that
        was not rejected, by start: slot, the stored values of the fields
        ``latitude`` and ``longitude`` as a JSON array, receivers' count,
        the frames that arrived, ambiguous, the mean frequency of its first
        frame's receptions (None where frame 0 is missing), and its frames
        as JSON text. SQLite picks the two values out, so the fields' JSON
        is not parsed whole here; where a record's JSON is damaged they
        are None."""
        return self._db.execute(
            "SELECT r.slot, CASE WHEN json_valid(r.fields) THEN json_extract(r.fields, ?, ?) END, "
            "r.receivers, CASE WHEN json_valid(r.frames) THEN "
            "(SELECT count(*) FROM json_each(r.frames) WHERE type = 'text') END, r.ambiguous, "
            "CASE WHEN json_valid(r.frames) THEN (SELECT avg(p.frequency_hz) FROM frames f "
            f"JOIN spots p ON p.frame_id = f.id WHERE {self._frames_of_record} AND f.slot = r.slot "
            "AND f.text = json_extract(r.frames, '$[0]')) END, r.frames FROM records r "
            "WHERE r.schema = ? AND r.status != 'rejected' ORDER BY r.slot, r.frames",
            (f'$."{latitude}"', f'$."{longitude}"', schema))

    def mark_sent(self, payload: str, schema: str, packets: Iterable[tuple[int, str, str]], when: float) -> None:
        """Remembers that SondeHub took the packets (slot, frames as stored,
        receiver) of a schema's records as ``payload``, in one transaction."""
        with self.transaction():
            self._db.executemany(
                "INSERT OR IGNORE INTO sondehub_sent VALUES (?, ?, ?, ?, ?, ?)",
                [(payload, schema, slot, frames, receiver, when) for slot, frames, receiver in packets])

    def sent_count(self, payload: str, schema: str) -> int:
        """How many packets of the schema's records SondeHub has taken as ``payload``."""
        if self.version < 2:
            return 0
        return int(self._db.execute("SELECT count(*) FROM sondehub_sent WHERE payload = ? AND schema = ?",
                                    (payload, schema)).fetchone()[0])

    def _select_records(
        self, extra: str, extra_args: list, schema: Optional[str], since: Optional[float], until: Optional[float],
        statuses: Optional[Sequence[str]],
    ) -> Iterable[tuple]:
        # The start is the slot's, exactly: databases written before FT4's
        # half seconds were kept hold it rounded down, a second early at most,
        # so the stored column only narrows the search.
        where, args = [], list(extra_args)
        if schema is not None:
            where.append("r.schema = ?")
            args.append(schema)
        if since is not None:
            where.append("r.start >= ? AND r.slot * s.slot_seconds >= ?")
            args += [since - 1, since]
        if until is not None:
            where.append("r.start < ? AND r.slot * s.slot_seconds < ?")
            args += [until, until]
        if statuses:
            where.append(f"r.status IN ({', '.join('?' * len(statuses))})")
            args.extend(statuses)
        query = ("SELECT r.schema, r.slot, s.slot_seconds, r.format, r.status, r.fields, r.frames, r.missing, "
                 f"r.verified, r.ambiguous, r.reason, r.receivers{extra} FROM records r "
                 "JOIN schemas s ON s.name = r.schema")
        if where:
            query += " WHERE " + " AND ".join(where)
        query += " ORDER BY r.slot * s.slot_seconds, r.schema, r.frames"
        return self._db.execute(query, args)

    def record_span(self, schema: str) -> Optional[tuple[float, float, int]]:
        """The first and the last record's start and how many there are; None without records."""
        row = self._db.execute(
            "SELECT min(r.slot), max(r.slot), count(*), s.slot_seconds FROM records r "
            "JOIN schemas s ON s.name = r.schema WHERE r.schema = ?", (schema,)).fetchone()
        if row is None or not row[2]:
            return None
        try:
            first, last = slot_start(row[0], row[3]), slot_start(row[1], row[3])
            sound = _FIRST_START <= first and last < _END_START
        except (TypeError, ValueError, OverflowError):
            sound = False
        if not sound:
            raise StoreError(self.path, f"damaged: a record of {schema[:100]!r} has a slot no date can hold")
        return first, last, int(row[2])

    def last_heard(self, schema: str) -> Optional[float]:
        """The start of the latest slot a frame of the flight's records was
        heard in, of those its check did not refuse: the frames of its
        format that other flights send are stored with it too."""
        row = self._db.execute("SELECT definition, slot_seconds FROM schemas WHERE name = ?", (schema,)).fetchone()
        if row is None:
            return None
        latest: Optional[int] = None
        try:
            interval = int(json.loads(row[0]).get("interval_slots", 1))
            # Records of a flight follow each other: the latest frame is among the latest records.
            for slot, frames in self._db.execute(
                    "SELECT slot, frames FROM records WHERE schema = ? AND status != 'rejected' "
                    "ORDER BY slot DESC LIMIT 16", (schema,)):
                for position, text in enumerate(json.loads(frames)):
                    if text is not None and (latest is None or slot + position * interval > latest):
                        latest = slot + position * interval
            return None if latest is None else slot_start(latest, row[1])
        except (ValueError, TypeError, AttributeError, OverflowError, RecursionError):
            raise StoreError(self.path, f"damaged: the records of {schema[:100]!r} are not as this program "
                                        "stores them") from None

    def counts(self) -> dict[str, int]:
        """Rows per table, for summaries and tests."""
        return {table: self._db.execute(f"SELECT count(*) FROM {table}").fetchone()[0]
                for table in ("sources", "source_progress", "frames", "spots", "records", "dirty_windows")}

    def record_counts_of(self, flights: Sequence[str]) -> dict[str, dict[str, int]]:
        """Each flight's records by status. A few flights' records are found
        by their key; for many, one pass over the table reads less."""
        counts: dict[str, dict[str, int]] = {flight: {} for flight in flights}
        if len(counts) <= _KEYED_COUNTS:
            rows: Iterable[tuple] = (
                (flight, status, count) for flight in counts for status, count in self._db.execute(
                    "SELECT status, count(*) FROM records WHERE schema = ? GROUP BY status", (flight,)))
        else:
            rows = self._db.execute("SELECT schema, status, count(*) FROM records NOT INDEXED GROUP BY schema, status")
        for flight, status, count in rows:
            if flight in counts:
                counts[flight][status] = count
        return {flight: dict(sorted(found.items())) for flight, found in counts.items()}
