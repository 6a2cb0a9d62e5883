# SPDX-License-Identifier: MIT
"""Each event delivered once through each of its channels: at least once
(a receiver drops repeats by the event's identity), and never again once a
delivery succeeded, since it is remembered then and only then.

A failure another try may mend is tried again after growing waits (or the
wait the receiver asked for, if longer); one that no try mends (a refusal,
a program missing) is given up for this run, unremembered, so that a
restart with the configuration mended sends it. Each channel has its own
thread and queue: a receiver that is down holds up no other.
"""

from __future__ import annotations

import queue
import threading
from dataclasses import dataclass
from typing import Callable, Mapping, Optional, Protocol, Sequence

from .channel import Channel, DeliveryFailed
from .events import Event
from .memory import Memory

SENT = "sent"
ALREADY = "already sent"
FAILED = "failed"
STOPPED = "stopped"


class Notes(Protocol):
    """Where deliveries are told of, a line each."""

    def info(self, text: str) -> None: ...

    def warning(self, text: str) -> None: ...

    def error(self, text: str) -> None: ...


class _Silent:
    def info(self, text: str) -> None:
        pass

    warning = error = info


@dataclass(frozen=True)
class Retrying:
    first_wait_seconds: float = 30.0
    most_wait_seconds: float = 3600.0
    tries: int = 12                  # with the defaults, about seven hours of trying

    def wait(self, failures: int, asked: Optional[float]) -> float:
        """The wait after the ``failures``-th failure in a row."""
        wait = min(self.first_wait_seconds * 2 ** (failures - 1), self.most_wait_seconds)
        return max(wait, asked) if asked is not None else wait


def deliver(event: Event, name: str, channel: Channel, memory: Memory, *, retrying: Retrying = Retrying(),
            wait: Callable[[float], bool], notes: Notes = _Silent()) -> str:
    """Delivers the event through the channel called ``name`` unless it
    was; ``wait(seconds)`` sleeps and says whether to go on. One of SENT,
    ALREADY, FAILED and STOPPED."""
    if memory.seen(event.id, name):
        return ALREADY
    for attempt in range(1, retrying.tries + 1):
        try:
            channel.send(event)
        except DeliveryFailed as failure:
            if not failure.transient:
                notes.error(f"alert {event.id} to {name}: {failure.reason}; not tried again until a restart")
                return FAILED
            if attempt == retrying.tries:
                notes.error(f"alert {event.id} to {name}: {failure.reason}; gave up after {attempt} tries")
                return FAILED
            seconds = retrying.wait(attempt, failure.retry_after)
            notes.warning(f"alert {event.id} to {name}: {failure.reason}; trying again in {seconds:g} s")
            if not wait(seconds):
                return STOPPED
            continue
        memory.remember(event.id, name)
        notes.info(f"alert {event.id} to {name}: sent")
        return SENT
    raise AssertionError("unreachable")


class Dispatcher:
    """Delivers submitted events, each channel on its own thread. An event
    submitted again while queued, or after it was sent or given up in this
    run, is not queued twice; ``stop`` ends the threads, what is still
    queued left to the next run."""

    def __init__(self, channels: Mapping[str, Channel], memory: Memory, *, retrying: Retrying = Retrying(),
                 notes: Notes = _Silent(), done: Optional[Callable[[Event, str, str], None]] = None) -> None:
        self._channels = dict(channels)
        self._memory = memory
        self._retrying = retrying
        self._notes = notes
        self._done = done
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._handled: dict[str, set[str]] = {name: set() for name in self._channels}   # queued, sent or given up
        self._queues: dict[str, queue.Queue] = {name: queue.Queue() for name in self._channels}
        self._threads = [threading.Thread(target=self._run, args=(name,), name=f"alerts {name}", daemon=True)
                         for name in self._channels]
        for thread in self._threads:
            thread.start()

    def submit(self, event: Event, channels: Optional[Sequence[str]] = None) -> None:
        """Queues the event for the channels named (every one by default)."""
        for name in self._channels if channels is None else channels:
            if name not in self._channels:
                raise KeyError(f"no alert channel named {name!r}")
            with self._lock:
                if event.id in self._handled[name]:
                    continue
                self._handled[name].add(event.id)
            self._queues[name].put(event)

    def _wait(self, seconds: float) -> bool:
        return not self._stop.wait(seconds)

    def _run(self, name: str) -> None:
        channel, queued = self._channels[name], self._queues[name]
        while True:
            event = queued.get()
            if event is None or self._stop.is_set():
                return
            try:
                outcome = deliver(event, name, channel, self._memory, retrying=self._retrying, wait=self._wait,
                                  notes=self._notes)
            except Exception as error:  # noqa: BLE001 - the memory failing must not end the channel's thread
                self._notes.error(f"alert {event.id} to {name}: {type(error).__name__}: {str(error)[:200]}")
                outcome = FAILED
            if outcome == STOPPED:
                return
            if self._done is not None:
                self._done(event, name, outcome)
            queued.task_done()

    def idle(self) -> None:
        """Returns once every event submitted so far has been dealt with."""
        for queued in self._queues.values():
            queued.join()

    def stop(self, timeout: float = 5.0) -> None:
        self._stop.set()
        for queued in self._queues.values():
            queued.put(None)
        for thread in self._threads:
            thread.join(timeout)
