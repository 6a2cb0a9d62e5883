# SPDX-License-Identifier: MIT
"""Following flights live through the archive, as its guests should.

One loop asks the archive for every followed flight at once, one request
at a time: about ``DELAY_SECONDS`` after the end of each slot any of them
sends in, plus a few random seconds, and never sooner than
``MIN_INTERVAL_SECONDS`` after the request before (also across a restart:
the position stored is the time of the last answer). Each request covers
from the position held less the lookback to now, so spots the archive
takes late are taken, and storing them again adds nothing. A request that
fails is asked again after a growing wait, or the wait the server asked
for (Retry-After); the position stays, so nothing is left out.

A flight's position is a source's progress in the store: the source is
"the archive at this URL, followed", its line the time followed up to,
stored in the transaction that stores the spots of the answer. A run
stopped and started again goes on from there; after an outage it catches
up one window (``CATCH_UP_SECONDS``) a request.

Records fall due by that position, not by the wall clock: a partial record
is shown once an answer has covered its last slot and the grace after it,
so a run started again knows from the position alone which records the run
before it showed.
"""

from __future__ import annotations

import math
import os
import random
import tempfile
import time
from dataclasses import dataclass, field
from typing import Callable, Sequence

from ..live.due import MEMORY_SECONDS
from ..live.live_feed import LiveFeed, Tally
from ..live.stop import Stop
from ..spots import Spot, open_spots, quick_filter
from ..station import Feed, Pipeline, RecordRow
from .fetch import FetchError, Fetcher
from .frame_slots import SLOT_SECONDS, FrameSlots, frame_slots
from .sql import FIRST_TIME, SOURCE_KIND as RESULT_KIND

#: After a slot's end: wsprnet has most of its spots by then, and the archive
#: takes them from wsprnet about every 20 s.
DELAY_SECONDS = 70.0
#: At most this many random seconds more, so that stations do not ask at once.
JITTER_SECONDS = 10.0
#: Never two requests closer than this, whatever the flights' slots.
MIN_INTERVAL_SECONDS = 120.0
DEFAULT_LOOKBACK_SECONDS = 30 * 60
MOST_LOOKBACK_SECONDS = 86_400
#: The span beyond the lookback one request asks for at most, catching up.
CATCH_UP_SECONDS = 6 * 3600
FIRST_BACKOFF_SECONDS = 120.0
LONGEST_BACKOFF_SECONDS = 3600.0
#: How long after a record's last slot its spots are waited for, by default:
#: the first answer after the slot's end takes most.
DEFAULT_GRACE_SECONDS = 60.0
_TICK_SECONDS = 1.0


@dataclass
class Clock:
    """The follower's time in Unix seconds: the system's, or (for tests)
    ``origin`` at the real moment ``real_origin``, running ``scale`` times
    as fast."""

    origin: float = 0.0
    real_origin: float = 0.0
    scale: float = 1.0

    def now(self) -> float:
        return self.origin + (time.time() - self.real_origin) * self.scale

    def real(self, seconds: float) -> float:
        """Real seconds of a span of the follower's."""
        return seconds / self.scale


class FollowedFlight(LiveFeed):
    """One flight's spots of the archive's answers into its pipeline. Its
    reading position is the time followed up to (Unix seconds)."""

    def __init__(self, pipeline: Pipeline, feed: Feed, grace: float, show: Callable[[RecordRow], None],
                 start: float) -> None:
        super().__init__(pipeline, feed, grace, show)
        self.slots: FrameSlots = frame_slots(self.schema)
        #: Whether the store held a position before this run.
        self.resumed = feed.position.line > 0
        self.followed = feed.position.line if self.resumed else int(start)
        self.given = 0                         # spots of the latest answer, for this flight
        self.used = 0                          # spots of every answer in this run
        self._unstored = False                 # an answer taken since the last commit
        if self.resumed:
            since = self.followed - MEMORY_SECONDS
            (flight,) = pipeline.flights
            self._due[flight.name].resume(pipeline.store.records(schema=flight.name, since=since),
                                          flight.window_slots, self.followed)

    def take(self, spot: Spot) -> bool:
        """Adds a spot if the flight's records can use it."""
        if not self.slots.keeps(spot.callsign, spot.time):
            return False
        self.add(spot)
        self.given += 1
        return True

    def answered(self, until: int) -> None:
        self.followed = max(self.followed, until)
        self.used += self.given
        self._unstored = True

    def tally(self) -> Tally:
        return Tally(self.followed, self.given, {})

    @property
    def pending(self) -> bool:
        return self._unstored

    def commit(self, done: bool = False) -> None:
        # Only answers move the position (none yet: nothing to keep), and a
        # followed archive never ends: the next run goes on from here.
        if self._unstored:
            super().commit(False)
            self._unstored = False

    def emit(self, now: float) -> None:
        # Due by the time the answers have covered, not the wall clock.
        super().emit(self.followed)

    def next_slot(self, slot: int) -> int:
        """The first slot at or after ``slot`` the flight sends in."""
        cycle = self.slots.cycle
        return min(slot + (place - slot) % cycle for places in self.slots.places.values() for place in places)


@dataclass
class FollowCounts:
    requests: int = 0
    answers: int = 0
    failures: int = 0
    rows: int = 0                              # rows the answers held
    spots: int = 0                             # of those, given to a flight
    bytes: int = 0


class _Stopped(Exception):
    """Asked to end while a request waited."""


@dataclass
class Follower:
    """Asks ``fetcher``'s archive for the ``flights``' spots, one request at
    a time, until stopped. ``told`` hears what it waits for, in one line."""

    flights: Sequence[FollowedFlight]
    fetcher: Fetcher
    clock: Clock
    lookback: int = DEFAULT_LOOKBACK_SECONDS
    told: Callable[[str], None] = lambda line: None
    rng: random.Random = field(default_factory=random.Random)
    counts: FollowCounts = field(default_factory=FollowCounts)
    #: Whether the latest request failed (the wait told is a backoff).
    failing: bool = False
    _backoff: float = FIRST_BACKOFF_SECONDS

    def run(self, stop: Stop, tick: Callable[[], None]) -> None:
        """Reads until ``stop`` is set, ticking about once a second."""
        fetcher = self.fetcher
        fetcher.retries = 0                   # a failed request waits here, ticking
        fetcher.pause_seconds = MIN_INTERVAL_SECONDS
        fetcher.sleep = lambda seconds: self._wait(self.clock.now() + seconds, stop, tick, raise_stopped=True)
        resumed = [flight.followed for flight in self.flights if flight.resumed]
        at = max(self.clock.now(), max(resumed) + MIN_INTERVAL_SECONDS) if resumed else self.clock.now()
        why = "the first request"
        while not stop.is_set():
            self.told(f"waiting for {_clock_time(at)} UTC: {why}")
            self._wait(at, stop, tick)
            if stop.is_set():
                break
            try:
                at, why = self._poll(stop, tick)
            except _Stopped:
                break

    def _wait(self, until: float, stop: Stop, tick: Callable[[], None], raise_stopped: bool = False) -> None:
        while not stop.is_set():
            left = until - self.clock.now()
            if left <= 0:
                break
            stop.wait(min(_TICK_SECONDS, self.clock.real(left)))
            tick()
        if raise_stopped and stop.is_set():
            raise _Stopped()

    def span(self, now: float) -> tuple[int, int]:
        """The span the next request asks for: from the earliest position
        less the lookback, to now or one catching-up window on."""
        low = min(flight.followed for flight in self.flights)
        since = max(low - self.lookback, FIRST_TIME)
        until = min(int(now), low + CATCH_UP_SECONDS)
        return since, max(until, since + 1)

    def _poll(self, stop: Stop, tick: Callable[[], None]) -> tuple[float, str]:
        """One request and its answer stored; when to ask next, and why."""
        started = self.clock.now()
        since, until = self.span(started)
        self.fetcher.slots = [flight.slots for flight in self.flights]
        with tempfile.TemporaryDirectory(prefix="tolvek-ground-follow-") as folder:
            path = os.path.join(folder, "answer.tsv")
            try:
                with open(path, "wb") as out:
                    stats = self.fetcher.fetch(since, until, out)
            except FetchError as error:
                return self._failed(error)
            finally:
                self.counts.requests += self.fetcher.stats.requests
                self.counts.bytes += self.fetcher.stats.bytes
            self._take(path, stats.rows, until)
        tick()
        self.failing = False
        self._backoff = FIRST_BACKOFF_SECONDS
        # Two minutes from this request's start: "once in two minutes", and
        # the next slot's moment keeps its place after a forced wait.
        earliest = started + MIN_INTERVAL_SECONDS
        if until < int(started):
            return earliest, f"catching up, the archive followed up to {_clock_time(until)} UTC"
        at, why = self.next_poll(started)
        if at >= earliest:
            return at, why
        if earliest - at <= JITTER_SECONDS:
            return earliest, why + ", two minutes after the request before"
        # That slot's moment lies far inside the two minutes (this request
        # came at another moment: the first, or after a failure): the next
        # slot's, so that the polls fall after the slots again.
        return self.next_poll(earliest)

    def _take(self, path: str, rows: int, until: int) -> None:
        for flight in self.flights:
            flight.given = 0
        with open_spots(path, RESULT_KIND, keep=quick_filter("wspr")) as spots:
            for spot in spots:
                taken = False
                for flight in self.flights:
                    taken = flight.take(spot) or taken
                self.counts.spots += taken
        for flight in self.flights:
            flight.answered(until)
        self.counts.answers += 1
        self.counts.rows += rows

    def _failed(self, error: FetchError) -> tuple[float, str]:
        self.counts.failures += 1
        self.failing = True
        wait = max(self._backoff, error.retry_after or 0.0)
        self._backoff = min(2 * self._backoff, LONGEST_BACKOFF_SECONDS)
        asked = " (as the server asked)" if error.retry_after is not None and error.retry_after >= wait else ""
        return (self.clock.now() + wait,
                f"the archive failed ({error.reason}); asking again in {wait:.0f} s{asked}")

    def next_poll(self, after: float) -> tuple[float, str]:
        """When to ask after the next slot any flight sends in: its end plus
        the delay and a few random seconds, the first such moment after ``after``."""
        slot = math.floor((after - DELAY_SECONDS) / SLOT_SECONDS)
        found = min((flight.next_slot(slot), flight.schema.flight_name) for flight in self.flights)
        at = (found[0] + 1) * SLOT_SECONDS + DELAY_SECONDS + self.rng.uniform(0.0, JITTER_SECONDS)
        return at, (f"{DELAY_SECONDS:.0f} s after the slot of {_clock_time(found[0] * SLOT_SECONDS)} UTC ends "
                    f"({found[1]})")


def _clock_time(moment: float) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(moment))
