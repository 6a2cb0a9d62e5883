# SPDX-License-Identifier: MIT
"""The service's sources, each a runner (``runner``) on a thread of its own
with a connection to the store of its own, every flight's pipeline fed
from one reading: WSJT-X's UDP messages, PSK Reporter's feed and folders
of spot files, and the archive followed for the WSPR flights."""

from __future__ import annotations

import os
import time
from typing import Callable, Optional, Sequence

from .. import __version__
from ..archive import fetch as fetching
from ..archive import follow as following
from ..archive import sql as archive_sql
from ..archive.http import http_get
from ..archive.span import FOLLOWED_KIND, followed_identity, followed_name
from ..live.clock import receiving_clock
from ..live.listener import SOURCE_KIND as UDP_KIND
from ..live.listener import Listener
from ..live.live_feed import LiveFeed
from ..live.stop import Stop
from ..live.udp import listen, open_socket
from ..pskreporter.follower import SOURCE_KIND as MQTT_KIND
from ..pskreporter.follower import Follower
from ..pskreporter.subscription import Subscription, client_available, ft4_topic
from ..records import Schema
from ..station import Pipeline, RecordRow, Store
from .config import ArchiveSource, Config, FolderSource, PskReporterSource, WsjtxSource
from .folder.follow import FolderFollower, follow
from .log import Log
from .runner import RUNNING, WAITING, Runner, SourceFailed, ThreadRunner

#: How long after a record's last slot PSK Reporter's reports may still
#: come: receivers send theirs every five minutes.
PSKREPORTER_GRACE_SECONDS = 360.0


def format_pipelines(store: Store, schemas: Sequence[Schema]) -> list[Pipeline]:
    """A pipeline for the flights of each format: a source is read once for
    all flights of a format, its progress kept for them together."""
    by_format: dict[str, list[Schema]] = {}
    for schema in schemas:
        by_format.setdefault(schema.format, []).append(schema)
    return [Pipeline(store, together) for together in by_format.values()]


def _no_show(row: RecordRow) -> None:
    """Live sources hand on records as they fall due; the service's uploads
    and alerts read them from the store instead."""


class _Fanout:
    """One source's messages to every flight's feed, and their commits."""

    def __init__(self, runner: ThreadRunner, feeds: Sequence[LiveFeed], take: Callable[[LiveFeed, bytes, float], int],
                 clock: Callable[[], float]) -> None:
        self.runner = runner
        self.feeds = list(feeds)
        self._take = take
        self.clock = clock

    def take(self, data: bytes, now: float) -> None:
        self.runner.heard(max(self._take(feed, data, now) for feed in self.feeds))

    def tick(self) -> None:
        now = self.clock()
        for feed in self.feeds:
            if feed.pending:
                feed.commit()
                # Kept for a command's summary, which a service never gives: it would only grow.
                feed.feed.frame_ids.clear()
            feed.emit(now)

    def finish(self) -> None:
        for feed in self.feeds:
            feed.finish()
            feed.commit(done=True)


def _used(counts_of: Callable[[LiveFeed], int]) -> Callable[[LiveFeed, bytes, float], int]:
    def take(feed: LiveFeed, data: bytes, now: float) -> int:
        before = counts_of(feed)
        feed.take(data, now)  # type: ignore[attr-defined]
        return counts_of(feed) - before
    return take


class WsjtxRunner(ThreadRunner):
    kind = "wsjtx"

    def __init__(self, database: str, schemas: Sequence[Schema], settings: WsjtxSource, log: Log) -> None:
        super().__init__("wsjtx", log)
        self.database, self.schemas, self.settings = database, list(schemas), settings

    def attempt(self, stop: Stop) -> None:
        host, port = self.settings.address, self.settings.port
        with Store(self.database) as store:
            pipelines = format_pipelines(store, self.schemas)
            try:
                sock = open_socket(host, port, None)
            except OSError as error:
                raise SourceFailed(f"cannot listen on {host}:{port}: {error.strerror or error}") from None
            with sock:
                address = f"[{host}]:{port}" if ":" in host else f"{host}:{port}"
                clock = receiving_clock()
                feeds = [Listener(pipeline, pipeline.feed(f"udp://{address}", UDP_KIND, mtime=time.time()),
                                  pipeline.schema.slot_seconds, _no_show) for pipeline in pipelines]
                fanout = _Fanout(self, feeds, _used(lambda feed: feed.counts.used), clock)  # type: ignore[attr-defined]
                self.set_state(RUNNING)
                try:
                    listen(sock, fanout, stop, fanout.tick, clock)  # type: ignore[arg-type]
                finally:
                    fanout.finish()


class PskReporterRunner(ThreadRunner):
    kind = "pskreporter"

    def __init__(self, database: str, schemas: Sequence[Schema], settings: PskReporterSource, log: Log) -> None:
        super().__init__("pskreporter", log)
        self.database, self.settings = database, settings
        # The feed gives FT4 reports alone.
        self.schemas = [schema for schema in schemas if schema.format == "ft4"]

    def attempt(self, stop: Stop) -> None:
        if not client_available():
            raise SourceFailed("needs Debian's python3-paho-mqtt")
        if not self.schemas:
            raise SourceFailed("no flight sends FT4, the only mode of PSK Reporter's feed")
        host, port = self.settings.broker
        topics = [ft4_topic(band) for band in self.settings.bands] or [ft4_topic(None)]
        with Store(self.database) as store:
            pipelines = format_pipelines(store, self.schemas)
            address = f"[{host}]:{port}" if ":" in host else f"{host}:{port}"
            feeds = [Follower(pipeline, pipeline.feed(f"mqtt://{address}/{topics[0]}", MQTT_KIND, mtime=time.time()),
                              PSKREPORTER_GRACE_SECONDS, _no_show) for pipeline in pipelines]
            fanout = _Fanout(self, feeds, _used(lambda feed: feed.counts.used), time.time)  # type: ignore[attr-defined]

            def told(what: str, wait: Optional[float]) -> None:
                if wait is None:
                    self.set_state(RUNNING, None)
                else:
                    self.set_state(WAITING, what, wait)

            subscription = Subscription(host, port, topics, fanout.take, told)
            try:
                subscription.run(stop, fanout.tick)
            finally:
                fanout.finish()


class FolderRunner(ThreadRunner):
    kind = "folder"

    def __init__(self, database: str, schemas: Sequence[Schema], settings: FolderSource, station_call: Optional[str],
                 log: Log, poll_seconds: float = 0.5) -> None:
        super().__init__(f"folder {settings.path}", log)
        self.database, self.schemas, self.settings = database, list(schemas), settings
        self.poll_seconds = poll_seconds
        receiver = settings.receiver if settings.receiver and settings.receiver != station_call else ""
        self.reporter = (receiver, (settings.locator or "") if receiver else "")

    def attempt(self, stop: Stop) -> None:
        if not os.path.isdir(self.settings.path):
            raise SourceFailed(f"{self.settings.path}: no such folder")
        with Store(self.database) as store:
            pipelines = format_pipelines(store, self.schemas)
            follower = FolderFollower(self.settings.path, pipelines, kind=self.settings.kind, reporter=self.reporter,
                                      heard=self.heard, note=lambda text: self.log.info(f"{self.name}: {text}"),
                                      behind=lambda far: setattr(self, "behind", far))
            self.set_state(RUNNING)
            try:
                follow(follower, stop.is_set, stop.wait, self.poll_seconds)
            finally:
                self.behind = False


#: A clock for tests, as ``follow``'s hidden ``--test-clock`` takes it:
#: ORIGIN,REAL_ORIGIN,SCALE, hours of slots in seconds for the archive's
#: follower and the uploads' wait for partial records. Not for use.
TEST_CLOCK_VARIABLE = "TOLVEK_GROUND_TEST_CLOCK"
ARCHIVE_USER_AGENT = f"tolvek-ground/{__version__} (run)"


class BadTestClock(Exception):
    def __init__(self, text: str) -> None:
        super().__init__(text)
        self.text = text


def test_clock() -> Optional[following.Clock]:
    text = os.environ.get(TEST_CLOCK_VARIABLE)
    if not text:
        return None
    try:
        origin, real_origin, scale = (float(part) for part in text.split(","))
    except ValueError:
        raise BadTestClock(text) from None
    if not 0 < scale <= 1000:
        raise BadTestClock(text)
    return following.Clock(origin, real_origin, scale)


class ArchiveRunner(ThreadRunner):
    """The archive followed for the WSPR flights, as ``follow`` follows it:
    each flight's position kept in the store, so a restart goes on from it.
    Between requests it is running, and says what it waits for; after a
    failed request it is waiting, the follower's own backoff told."""

    kind = "archive"

    def __init__(self, database: str, schemas: Sequence[Schema], settings: ArchiveSource, log: Log,
                 clock: Optional[following.Clock] = None) -> None:
        super().__init__("archive", log)
        self.database, self.settings = database, settings
        self.schemas = [schema for schema in schemas if schema.format == "wspr"]
        self.clock = clock or following.Clock(0.0, 0.0, 1.0)

    def attempt(self, stop: Stop) -> None:
        if not self.schemas:
            raise SourceFailed("no flight sends WSPR, the only mode the archive holds")
        url, table = self.settings.url, archive_sql.DEFAULT_TABLE
        with Store(self.database) as store:
            start = self.clock.now()
            flights = []
            for schema in self.schemas:
                pipeline = Pipeline(store, schema)
                feed = pipeline.feed(followed_name(url, table), FOLLOWED_KIND,
                                     content=followed_identity(url, table, schema.flight_name), mtime=time.time())
                flights.append(following.FollowedFlight(pipeline, feed, following.DEFAULT_GRACE_SECONDS, _no_show,
                                                        start))
            fetcher = fetching.Fetcher(url=url, table=table, band=None, window_seconds=2 * 86_400,
                                       get=lambda address, timeout: http_get(address, timeout, ARCHIVE_USER_AGENT))
            follower = following.Follower(flights, fetcher, self.clock, self.settings.lookback_minutes * 60)
            follower.told = lambda line: self.note(WAITING if follower.failing else RUNNING, line)
            # Its commits and records due alone: the follower hands each flight its spots itself.
            fanout = _Fanout(self, flights, lambda flight, data, now: 0, self.clock.now)
            spots = 0

            def tick() -> None:
                nonlocal spots
                fanout.tick()
                self.heard(follower.counts.spots - spots)
                spots = follower.counts.spots

            try:
                follower.run(stop, tick)
                tick()
            finally:
                fanout.finish()


def source_runners(config: Config, schemas: Sequence[Schema], log: Log,
                   clock: Optional[following.Clock] = None) -> list[Runner]:
    """A runner for every source the configuration names."""
    sources, database = config.sources, config.database
    runners: list[Runner] = []
    if sources.wsjtx is not None:
        runners.append(WsjtxRunner(database, schemas, sources.wsjtx, log))
    if sources.pskreporter is not None:
        runners.append(PskReporterRunner(database, schemas, sources.pskreporter, log))
    if sources.archive is not None:
        runners.append(ArchiveRunner(database, schemas, sources.archive, log, clock))
    for folder in sources.folders:
        runners.append(FolderRunner(database, schemas, folder, config.station.call, log))
    return runners


__all__ = ["ArchiveRunner", "BadTestClock", "FolderRunner", "PskReporterRunner", "WsjtxRunner", "source_runners", "test_clock"]
