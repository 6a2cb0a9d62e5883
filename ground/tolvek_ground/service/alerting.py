# SPDX-License-Identifier: MIT
"""Alerts as a part of the service: each flight's stored records looked at
whenever the store changes (and every little while, for silences), the
events of every rule handed to the ``Dispatcher``, which delivers each
once per channel and remembers it, so that a restart never repeats one.
Events from before alerts were first kept are history, never sent."""

from __future__ import annotations

import time
from typing import Callable, Optional, Sequence

from ..alerts import Command, Dispatcher, Mail, Silent, SqliteMemory, Webhook, detect, samples
from ..alerts.channel import Channel
from ..alerts.command import CommandSettings
from ..alerts.mail import MailSettings
from ..alerts.webhook import WebhookSettings
from ..live.stop import Stop
from ..records import Schema
from ..records.track import DEFAULT_MAX_SPEED_KMH
from ..station import Store
from ..station.track import flight_marks, marked
from .config import Alerts, ChannelSettings
from .log import Log
from .runner import RUNNING, ThreadRunner

#: How often the store is looked at for changes, and at most how long
#: between two looks at the flights (a silence grows with no change).
LOOK_SECONDS = 1.0
EVERY_SECONDS = 60.0
#: How long deliveries under way get when the service stops.
STOP_SECONDS = 1.0


def channel_of(settings: ChannelSettings) -> Channel:
    if isinstance(settings, WebhookSettings):
        return Webhook(settings)
    if isinstance(settings, CommandSettings):
        return Command(settings)
    assert isinstance(settings, MailSettings)
    return Mail(settings)


class AlertsRunner(ThreadRunner):
    kind = "alerts"

    def __init__(self, database: str, schemas: Sequence[Schema], settings: Alerts, log: Log,
                 behind: Callable[[], bool] = lambda: False, max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH) -> None:
        super().__init__("alerts", log)
        self.database, self.schemas, self.settings = database, list(schemas), settings
        self.max_speed_kmh = max_speed_kmh
        self.sources_behind = behind
        self.delivered = 0
        self._dispatcher: Optional[Dispatcher] = None

    def _done(self, event: object, channel: str, outcome: str) -> None:
        if outcome == "sent":
            self.delivered += 1
            self.heard()

    def attempt(self, stop: Stop) -> None:
        settings = self.settings
        memory = SqliteMemory(settings.memory)
        dispatcher = Dispatcher({name: channel_of(channel) for name, channel in settings.channels.items()}, memory,
                                retrying=settings.retrying, notes=self.log, done=self._done)
        self._dispatcher = dispatcher
        try:
            since = memory.kept_since(time.time())
            with Store(self.database) as store:
                self.set_state(RUNNING)
                seen: Optional[int] = None
                looked = 0.0
                while not stop.is_set():
                    version = store.data_version()
                    if version != seen or time.monotonic() - looked >= EVERY_SECONDS:
                        seen, looked = version, time.monotonic()
                        self._look(store, dispatcher, since)
                    stop.wait(LOOK_SECONDS)
        finally:
            dispatcher.stop(STOP_SECONDS)
            memory.close()

    def _look(self, store: Store, dispatcher: Dispatcher, since: float) -> None:
        now = time.time()
        # A source reading spots written long ago may hold a flight's newer
        # records: a silence lasting till now waits until it has caught up.
        held = self.sources_behind()
        for schema in self.schemas:
            name = schema.flight_name
            # Records off the flight's track (another balloon's) are no samples of it.
            marks = flight_marks(store, schema, self.max_speed_kmh, name)
            found = samples(schema, marked(store.records(schema=name), marks))
            if not found:
                continue
            for rule in self.settings.rules:
                if rule.flights is not None and name not in rule.flights:
                    continue
                for event in detect(name, found, rule.rule, now, since):
                    if held and isinstance(rule.rule, Silent) and event.slot == found[-1].slot:
                        continue
                    dispatcher.submit(event, rule.channels)
