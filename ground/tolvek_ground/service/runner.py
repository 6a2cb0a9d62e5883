# SPDX-License-Identifier: MIT
"""What every part of the service is to the service: a runner with a name,
started and stopped, whose state ``/api/health`` shows.

A source (``SourceRunner``) runs on a thread of its own and fails on its
own: an attempt that fails is tried again after a wait twice as long each
time, up to a ceiling, while the other runners go on. An attempt that ran
for a while before it failed starts the waits from the first again.
"""

from __future__ import annotations

import threading
import time
from dataclasses import dataclass
from typing import Any, Optional, Protocol

from ..cli.text import shown
from ..live.stop import Stop
from .log import Log

STARTING, RUNNING, WAITING, FAILED, STOPPED = "starting", "running", "waiting", "failed", "stopped"
FIRST_WAIT_SECONDS = 1.0
MOST_WAIT_SECONDS = 300.0
#: An attempt that ran this long before failing was no failure to start.
STEADY_SECONDS = 60.0


@dataclass
class State:
    """Where a runner is: ``state`` one of the five above; ``reason`` why it
    waits or failed; ``retry_at`` when it tries again; ``last_spot`` when it
    last gave a spot (Unix seconds)."""

    state: str = STARTING
    since: float = 0.0
    reason: Optional[str] = None
    retry_at: Optional[float] = None
    last_spot: Optional[float] = None
    spots: int = 0
    failures: int = 0

    def as_dict(self) -> dict[str, Any]:
        return {"state": self.state, "since": self.since, "reason": self.reason, "retry_at": self.retry_at,
                "last_spot": self.last_spot, "spots": self.spots, "failures": self.failures}


class Runner(Protocol):
    name: str
    kind: str

    def start(self) -> None: ...

    def stop(self) -> None:
        """Asks it to end; ``join`` waits for it."""

    def join(self, timeout: float) -> bool:
        """Waits at most ``timeout`` seconds; whether it has ended."""

    def state(self) -> State: ...


class SourceFailed(Exception):
    """An attempt that cannot go on; ``reason`` says why, for the log and the health."""

    def __init__(self, reason: str) -> None:
        super().__init__(reason)
        self.reason = reason


class ThreadRunner:
    """A runner whose work is ``attempt(stop)``, tried again with growing
    waits whenever it fails (or returns before it was asked to end)."""

    kind = "source"

    def __init__(self, name: str, log: Log, *, first_wait: float = FIRST_WAIT_SECONDS,
                 most_wait: float = MOST_WAIT_SECONDS) -> None:
        self.name = name
        self.log = log
        self.first_wait = first_wait
        self.most_wait = most_wait
        self.stopping = Stop()
        self._state = State(since=time.time())
        #: Reading what was written long before: its flights' latest records may not be stored yet.
        self.behind = False
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, name=name, daemon=True)

    # What the service sees.

    def start(self) -> None:
        self._thread.start()

    def stop(self) -> None:
        self.stopping.set()

    def join(self, timeout: float) -> bool:
        self._thread.join(max(0.0, timeout))
        return not self._thread.is_alive()

    def state(self) -> State:
        with self._lock:
            return State(**vars(self._state))

    # What an attempt tells.

    def set_state(self, state: str, reason: Optional[str] = None, retry_in: Optional[float] = None) -> None:
        now = time.time()
        with self._lock:
            current = self._state
            changed = (current.state, current.reason) != (state, reason)
            current.state, current.reason = state, reason
            current.retry_at = None if retry_in is None else now + retry_in
            if changed:
                current.since = now
        if changed:
            what = f"{self.name}: {state}" + (f": {reason}" if reason else "")
            if retry_in is not None:
                what += f"; trying again in {retry_in:g} s"
            (self.log.warning if state in (WAITING, FAILED) else self.log.info)(what)

    def note(self, state: str, reason: str, retry_in: Optional[float] = None) -> None:
        """Like ``set_state``, but a new reason in the same state is shown
        without a log line: a part that tells what it waits for before each
        request would fill the log."""
        with self._lock:
            if self._state.state == state:
                self._state.reason = reason
                self._state.retry_at = None if retry_in is None else time.time() + retry_in
                return
        self.set_state(state, reason, retry_in)

    def heard(self, spots: int = 1, when: Optional[float] = None) -> None:
        """``spots`` more spots were given."""
        if spots <= 0:
            return
        with self._lock:
            self._state.spots += spots
            self._state.last_spot = time.time() if when is None else when

    def attempt(self, stop: Stop) -> None:
        """Runs until ``stop`` is set; raises (``SourceFailed`` or any
        error) when it cannot go on."""
        raise NotImplementedError

    # The loop.

    def _run(self) -> None:
        failures = 0
        while not self.stopping.is_set():
            if failures == 0:
                self.set_state(STARTING)
            began = time.monotonic()
            try:
                self.attempt(self.stopping)
                if self.stopping.is_set():
                    break
                reason = "ended by itself"
            except SourceFailed as failure:
                reason = failure.reason
            except Exception as error:  # noqa: BLE001 - a source fails on its own, the others go on
                reason = f"{type(error).__name__}: {shown(str(error))[:300]}"
            if time.monotonic() - began >= STEADY_SECONDS:
                failures = 0
            failures += 1
            with self._lock:
                self._state.failures += 1
            wait = min(self.first_wait * 2 ** (failures - 1), self.most_wait)
            self.set_state(WAITING, reason, wait)
            self.stopping.wait(wait)
        self.set_state(STOPPED)
