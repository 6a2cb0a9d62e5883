# SPDX-License-Identifier: MIT
"""An upload: the packets of a schema's stored records that SondeHub has not
taken yet, sent in requests of a few hundred, each request's packets
remembered in the store once the server took them; one upload of a database
and payload at a time (``lock``).

So a second run sends nothing new, a run stopped halfway (a failure, Ctrl-C)
leaves remembered what was taken before, and a record that became complete
later, being another record, is sent then. A packet the server refused (an
error in a 202) is not remembered: the next run tries it again; so are all
of a request's packets when an error names none of them.
"""

from __future__ import annotations

import collections
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Sequence

from ..records import Schema
from ..records.track import DEFAULT_MAX_SPEED_KMH
from ..station.store import Store
from ..station.track import KeptMarks, Marks, key_of
from .client import Client, body_of
from .lock import UploadLock
from .packets import heard_by, packet, telemetry
from .replies import Note

#: Packets in one request, at most.
BATCH_PACKETS = 500
# Records are read a day at a time, so memory stays with a day's packets.
_SPAN_SECONDS = 86_400.0

#: Why a packet or record was not sent.
NO_POSITION = "records without a whole position"
NO_STATION = "packets of this station's own receptions, without its call sign"
AMBIGUOUS = "records marked ambiguous"
OFF_TRACK = "records off the flight's track (implausible jumps)"


@dataclass(frozen=True)
class Station:
    """The call sign and locator of the station's own receiver, for the
    receptions that name none (its own files, WSJT-X)."""

    callsign: Optional[str] = None
    locator: Optional[str] = None


@dataclass
class Counts:
    records: int = 0                  # records with packets to send
    packets: int = 0                  # packets SondeHub took
    warned: int = 0                   # of those, with a warning
    refused: int = 0                  # packets SondeHub refused
    unconfirmed: int = 0              # not remembered: SondeHub's errors did not say which it refused
    requests: int = 0
    skipped: collections.Counter = field(default_factory=collections.Counter)   # reason -> count


class Upload:
    """The packets of ``schema``'s records in ``store``, as ``payload``.
    Without a client it is a dry run: each request's JSON goes to
    ``dry_run`` and nothing is sent or remembered. ``noted`` hears of each
    warning and error with the packets it names; ``progress`` of each
    request done. A record that does not claim to be sound (ambiguous) or
    lies off the flight's track (faster than ``max_speed_kmh`` from it) is
    never sent."""

    def __init__(self, store: Store, schema: Schema, payload: str, client: Optional[Client], *,
                 station: Callable[[], Station] = Station, dry_run: Optional[Callable[[str], None]] = None,
                 noted: Optional[Callable[[Note, list[dict[str, Any]]], None]] = None,
                 progress: Optional[Callable[[Counts], None]] = None,
                 waiting: Optional[Callable[[], None]] = None,
                 clock: Callable[[], float] = time.time,
                 max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH) -> None:
        self.store = store
        self.schema = schema
        self.payload = payload
        self.client = client
        self.station = station
        self.dry_run = dry_run
        self.noted = noted
        self.progress = progress
        self.waiting = waiting
        self.clock = clock
        self.max_speed_kmh = max_speed_kmh
        # A live upload runs once a record: the flight's track followed again only when it changed.
        self._kept_marks = KeptMarks(store.changes)
        self._marks: Marks = {}
        self.counts = Counts()

    def run(self, since: Optional[float] = None, until: Optional[float] = None,
            statuses: Optional[Sequence[str]] = None) -> Counts:
        """Sends every packet not taken yet of the records (of ``statuses``,
        default all) starting from ``since`` (inclusive) to ``until``
        (exclusive), a day at a time. Another upload of the database as
        this payload is waited for (``waiting`` hears of it), so that no
        packet is sent twice; a dry run waits for none."""
        if self.client is None:
            return self._run(since, until, statuses)
        with UploadLock(self.store.path, self.payload).acquire(self.client.wait, self.waiting):
            return self._run(since, until, statuses)

    def _run(self, since: Optional[float], until: Optional[float], statuses: Optional[Sequence[str]]) -> Counts:
        span = self.store.record_span(self.schema.flight_name)
        if span is None:
            return self.counts
        # The flight's track as a whole, whatever span is sent.
        self._marks = self._kept_marks(self.store, self.schema, self.max_speed_kmh)
        first = span[0] if since is None else max(since, span[0])
        end = span[1] + self.schema.slot_seconds if until is None else min(until, span[1] + self.schema.slot_seconds)
        batch: list[tuple[tuple[int, str, str], dict[str, Any]]] = []
        while first < end:
            last = min(first + _SPAN_SECONDS, end)
            self._add_span(first, last, statuses, batch)
            first = last
        if batch:
            self._send(batch)
        return self.counts

    def _add_span(self, since: float, until: float, statuses: Optional[Sequence[str]],
                  batch: list[tuple[tuple[int, str, str], dict[str, Any]]]) -> None:
        """Adds the packets of the span's records to ``batch``, sending it
        whenever it is full."""
        schema, counts = self.schema, self.counts
        found = list(self.store.unsent_receptions(schema.flight_name, schema.interval_slots, self.payload, since=since,
                                                  until=until, statuses=statuses))
        for row, frames, receptions in found:
            if row.ambiguous:
                counts.skipped[AMBIGUOUS] += 1
                continue
            if key_of(row.schema, row.slot, row.frames) in self._marks:
                counts.skipped[OFF_TRACK] += 1
                continue
            fields = telemetry(schema, row)
            if fields is None:
                counts.skipped[NO_POSITION] += 1
                continue
            station = self.station()
            now = self.clock()
            added = 0
            for heard in heard_by(receptions):
                uploader, grid = heard.receiver, heard.grid
                if not uploader:
                    if not station.callsign:
                        counts.skipped[NO_STATION] += 1
                        continue
                    uploader, grid = station.callsign, station.locator
                batch.append(((row.slot, frames, heard.receiver),
                              packet(schema, row, fields, heard, self.payload, uploader, grid, now)))
                added += 1
                if len(batch) == BATCH_PACKETS:
                    self._send(batch)
                    batch.clear()
            counts.records += bool(added)

    def _send(self, batch: list[tuple[tuple[int, str, str], dict[str, Any]]]) -> None:
        packets = [sent for _, sent in batch]
        counts = self.counts
        counts.requests += 1
        if self.client is None:
            if self.dry_run is not None:
                self.dry_run(body_of(packets).decode("utf-8"))
            counts.packets += len(packets)
            return
        reply = self.client.put(packets)
        refused: set[int] = set()
        warned: set[int] = set()
        unnamed = 0
        for note in reply.notes:
            named = [index for index, sent in enumerate(packets)
                     if sent["uploader_callsign"] == note.uploader and sent["datetime"] == note.datetime]
            (refused if note.error else warned).update(named)
            unnamed += note.error and not named
            if self.noted is not None:
                self.noted(note, [packets[index] for index in named])
        taken = [key for index, (key, _) in enumerate(batch) if index not in refused]
        if unnamed:
            # Errors that name no packet sent: which were refused is unknown,
            # so none is remembered and the next run sends them all again.
            counts.unconfirmed += len(taken)
            taken = []
        self.store.mark_sent(self.payload, self.schema.flight_name, taken, self.clock())
        counts.packets += len(taken)
        counts.refused += min(len(packets), len(refused) + unnamed)
        counts.warned += len(warned - refused)
        if self.progress is not None:
            self.progress(counts)
