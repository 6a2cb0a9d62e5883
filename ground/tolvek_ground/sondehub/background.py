# SPDX-License-Identifier: MIT
"""Uploads beside a live run: each record handed over is uploaded in a
thread of its own, with a connection to the store of its own, so that the
run never waits for SondeHub.

A failure is reported and the next record tried; what was not taken stays
for ``upload sondehub`` to send. When the run ends the records still
waiting get a short while, then the thread stops after the request under
way, which its timeout bounds.
"""

from __future__ import annotations

import collections
import queue
import threading
from typing import Any, Callable, Optional

from ..records import Schema
from ..records.track import DEFAULT_MAX_SPEED_KMH
from ..station.store import RecordRow, Store
from .client import Client, Failed, Refused, Stopped
from .replies import Note
from .upload import Counts, Station, Upload

# Records waiting at most; a run that outpaces SondeHub drops the rest, for
# ``upload sondehub`` to send later.
_WAITING = 10_000
#: How long the records still waiting get once the run ends.
FINISH_SECONDS = 10.0


class BackgroundUpload:
    def __init__(self, database: str, schema: Schema, payload: str, url: str, station: Callable[[], Station], *,
                 noted: Callable[[Note, list[dict[str, Any]]], None], failed: Callable[[str], None],
                 tried: Optional[Callable[[str, float], None]] = None,
                 max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH, finish_seconds: float = FINISH_SECONDS) -> None:
        self.database = database
        self.schema = schema
        self.payload = payload
        self.url = url
        self.station = station
        self.noted = noted
        self.failed = failed
        self.tried = tried
        self.max_speed_kmh = max_speed_kmh
        self.finish_seconds = finish_seconds
        self.counts = Counts()
        self.failures: collections.Counter = collections.Counter()   # reason -> records
        self.dropped = 0
        self._unfinished = 0
        self._queue: queue.Queue[Optional[float]] = queue.Queue(_WAITING)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="sondehub upload", daemon=True)
        self._thread.start()

    def add(self, row: RecordRow) -> None:
        """Uploads the packets not sent yet of the records starting where ``row`` does."""
        try:
            self._queue.put_nowait(row.start)
        except queue.Full:
            self.dropped += 1

    def _wait(self, seconds: float) -> bool:
        return not self._stop.wait(seconds)

    def _run(self) -> None:
        try:
            store = Store(self.database)
        except Exception as error:  # noqa: BLE001 - reported, as the run goes on without uploads
            self.failed(f"cannot open the database: {error}")
            return
        with store:
            client = Client(self.url, wait=self._wait, tried=self.tried)
            upload = Upload(store, self.schema, self.payload, client, station=self.station, noted=self.noted,
                            max_speed_kmh=self.max_speed_kmh)
            upload.counts = self.counts
            while True:
                start = self._queue.get()
                if start is None:
                    return
                try:
                    upload.run(start, start + self.schema.slot_seconds)
                except Stopped:
                    self._unfinished += 1
                    return
                except (Refused, Failed) as failure:
                    self.failures[str(failure)] += 1
                    self.failed(str(failure))
                except Exception as error:  # noqa: BLE001 - a database failure: reported, the run goes on
                    self.failures[str(error)] += 1
                    self.failed(str(error))

    def close(self) -> int:
        """Ends the uploads: the records waiting get ``finish_seconds``, then
        the thread stops after its request under way. Returns how many
        records were left waiting."""
        try:
            self._queue.put(None, timeout=1.0)
        except queue.Full:
            pass
        self._thread.join(self.finish_seconds)
        self._stop.set()
        self._thread.join()
        left = self._unfinished
        while True:
            try:
                left += self._queue.get_nowait() is not None
            except queue.Empty:
                return left
