# SPDX-License-Identifier: MIT
"""SondeHub uploads as a part of the service: every little while, each
flight's packets SondeHub has not taken yet, as ``upload sondehub`` sends
them. What SondeHub took is remembered in the store, so a restart sends
nothing twice; a failure is tried again with growing waits.

A complete record goes at once; a partial one once its spots can no
longer come (``SETTLE_SECONDS`` after its last slot), as the live
commands hand records on, so that a record still filling in is not sent
as one and again as another.
"""

from __future__ import annotations

import time
from typing import Callable, Sequence

from ..cli.text import shown
from ..live.stop import Stop
from ..records import Schema
from ..records.track import DEFAULT_MAX_SPEED_KMH
from ..sondehub.client import Client, Failed, Refused, Stopped
from ..sondehub.packets import has_position_roles
from ..sondehub.replies import Note
from ..sondehub.upload import Station, Upload
from ..station import Store
from .config import Uploads
from .log import Log
from .runner import RUNNING, SourceFailed, ThreadRunner

#: How long after a partial record's last slot its spots may still come in.
SETTLE_SECONDS = 600.0
# SondeHub's requests bounded in time, so that a stop waits little for one.
_TIMEOUT_SECONDS = 10.0


class UploadsRunner(ThreadRunner):
    kind = "uploads"

    def __init__(self, database: str, schemas: Sequence[Schema], settings: Uploads, station: Station,
                 log: Log, clock: Callable[[], float] = time.time,
                 max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH) -> None:
        super().__init__("sondehub", log)
        self.clock = clock
        self.max_speed_kmh = max_speed_kmh
        self.database, self.settings, self.station = database, settings, station
        self.flights = []
        for schema in schemas:
            if schema.flight_name not in settings.payloads:
                continue
            if not has_position_roles(schema):
                log.error(f"sondehub: {schema.name}: SondeHub needs a position, and no field of its schema has the "
                          "role latitude, longitude or altitude: nothing of it is uploaded")
                continue
            self.flights.append((schema, settings.payloads[schema.flight_name]))
        self.packets = 0

    def _noted(self, note: Note, packets: list) -> None:
        kind = "refused" if note.error else "warned of"
        self.log.warning(f"sondehub: SondeHub {kind} a packet of {shown(note.uploader or '?')} at "
                         f"{shown(note.datetime or '?')}: {shown(note.message)}")

    def attempt(self, stop: Stop) -> None:
        client = Client(self.settings.url, timeout_seconds=_TIMEOUT_SECONDS, wait=lambda seconds: not stop.wait(seconds),
                        tried=lambda reason, wait: self.log.warning(
                            f"sondehub: {shown(reason)}; trying again in {wait:g} s"))
        with Store(self.database) as store:
            self.set_state(RUNNING)
            while not stop.is_set():
                self._upload(store, client)
                if stop.wait(self.settings.every_seconds):
                    break

    def _upload(self, store: Store, client: Client) -> None:
        now = self.clock()
        for schema, payload in self.flights:
            upload = Upload(store, schema, payload, client, station=lambda: self.station, noted=self._noted,
                            max_speed_kmh=self.max_speed_kmh)
            settled = now - SETTLE_SECONDS - schema.interval_slots * schema.slot_seconds
            try:
                upload.run(statuses=["complete"])
                upload.run(until=settled, statuses=["partial"])
            except Stopped:
                return
            except (Refused, Failed) as failure:
                raise SourceFailed(f"{payload}: {failure}") from None
            counts = upload.counts
            if counts.packets:
                self.packets += counts.packets
                self.heard(counts.packets)
                self.log.info(f"sondehub: {payload}: SondeHub took {counts.packets} packets of {counts.records} "
                              "records")
