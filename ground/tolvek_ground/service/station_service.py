# SPDX-License-Identifier: MIT
"""The station as one process: every source the configuration names, the
page, the uploads and the alerts, each a runner of its own, started
together and stopped together.

Each flight's schema is entered in the database before anything starts;
the flights followed are those the configuration names, or every flight
of the database that has not ended. A stop asks every runner to end at once and waits for
them a few seconds in all: each source stores what it received before it
ends, and what a runner still had under way when the time ran out is left
for the next start, which goes on from what is stored.
"""

from __future__ import annotations

import time
from dataclasses import replace
from typing import Any

from ..live.stop import Stop
from ..records import Schema
from ..sondehub.upload import Station
from ..station import Pipeline, Store
from ..station.flight import stored_schema
from .alerting import AlertsRunner
from .config import Config
from .log import Log
from .page import PageRunner
from .runner import FAILED, WAITING, Runner
from .sources import source_runners, test_clock
from .uploads import UploadsRunner

#: How long a stop waits for the runners, in all.
STOP_SECONDS = 4.5


class NoFlight(Exception):
    """A flight the configuration names that the database does not hold."""

    def __init__(self, flight: str) -> None:
        super().__init__(flight)
        self.flight = flight


def flight_schemas(config: Config) -> list[Schema]:
    """The schemas of the flights to follow, those of the configuration
    entered in the database first: those ``flights`` names (``NoFlight``
    for one neither holds), or else every flight of the database that has
    not ended, and those ``schemas`` enters."""
    now = time.time()
    with Store(config.database) as store:
        for schema in config.schemas:
            Pipeline(store, schema)               # enters (or updates) its definition
        known = {name: stored_schema(store, name) for name in store.schema_definitions()}
        if config.flights is not None:
            names = list(config.flights)
        else:
            going = {row.name for row in store.flights() if row.ended is None or row.ended > now}
            names = sorted(going | {schema.flight_name for schema in config.schemas})
    schemas = []
    for name in names:
        schema = known.get(name)
        if schema is None:
            raise NoFlight(name)
        schemas.append(schema)
    return schemas


def flight_payloads(config: Config, schemas: list[Schema]) -> dict[str, str]:
    """Each flight's payload call sign on SondeHub: the configuration's,
    else the one the database holds for it; flights with neither are not uploaded."""
    given = config.sondehub.payloads if config.sondehub is not None else {}
    with Store(config.database, read_only=True) as store:
        held = {row.name: row.payload_callsign for row in store.flights() if row.payload_callsign}
    payloads = {}
    for schema in schemas:
        payload = given.get(schema.flight_name) or held.get(schema.flight_name)
        if payload:
            payloads[schema.flight_name] = payload
    return payloads


class Service:
    def __init__(self, config: Config, log: Log) -> None:
        self.config = config
        self.log = log
        self.started = time.time()
        self.schemas = flight_schemas(config)
        clock = test_clock()
        self.runners: list[Runner] = source_runners(config, self.schemas, log, clock)
        self.sources = list(self.runners)
        if config.sondehub is not None:
            station = Station(config.station.call, config.station.locator)
            uploads = replace(config.sondehub, payloads=flight_payloads(config, self.schemas))
            if not uploads.payloads:
                log.warning("sondehub: no flight has a payload call sign: nothing is uploaded")
            self.runners.append(UploadsRunner(config.database, self.schemas, uploads, station, log,
                                              time.time if clock is None else clock.now, config.max_speed_kmh))
        if config.alerts is not None:
            self.runners.append(AlertsRunner(config.database, self.schemas, config.alerts, log, self.behind,
                                             config.max_speed_kmh))
        if config.page is not None:
            self.runners.append(PageRunner(config.database, config.page, self.health, log, config.max_speed_kmh))

    def behind(self) -> bool:
        """Whether a source is reading spots written long before."""
        return any(getattr(runner, "behind", False) for runner in self.sources)

    def health(self) -> dict[str, Any]:
        """The state of every part, as ``/api/health`` gives it."""
        parts = []
        for runner in self.runners:
            state = runner.state()
            parts.append({"name": runner.name, "kind": runner.kind, **state.as_dict()})
        troubled = [part["name"] for part in parts if part["state"] in (WAITING, FAILED)]
        return {"status": "degraded" if troubled else "ok", "troubled": troubled, "time": time.time(),
                "started": self.started, "flights": [schema.flight_name for schema in self.schemas], "parts": parts}

    def run(self, stop: Stop) -> None:
        """Runs every part until ``stop`` is set, then stops them all."""
        names = ", ".join(schema.flight_name for schema in self.schemas) or "none yet"
        self.log.info(f"started: flights {names}; {len(self.sources)} sources")
        for runner in self.runners:
            runner.start()
        while not stop.is_set():
            stop.wait(0.5)
        self.stop()

    def stop(self) -> None:
        self.log.info("stopping")
        for runner in self.runners:
            runner.stop()
        deadline = time.monotonic() + STOP_SECONDS
        left = [runner.name for runner in self.runners if not runner.join(deadline - time.monotonic())]
        if left:
            self.log.warning(f"stopped with {', '.join(left)} still under way: left for the next start")
        else:
            self.log.info("stopped")


__all__ = ["NoFlight", "Service", "flight_payloads", "flight_schemas"]
