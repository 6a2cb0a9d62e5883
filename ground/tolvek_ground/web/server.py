# SPDX-License-Identifier: MIT
"""Running the page's application on an address until told to stop."""

from __future__ import annotations

import asyncio
import ipaddress
import signal
import socket
from dataclasses import dataclass
from typing import Callable, Optional, Sequence

from aiohttp import web

from ..records.track import DEFAULT_MAX_SPEED_KMH
from .app import make_app
from .connections import HEAD_SECONDS, AcceptFailures, ConnectionGuard
from .hosts import Hosts

#: How long open event streams get to close when the server stops.
SHUTDOWN_SECONDS = 2.0
# How often a server stopped by its caller looks whether it is asked to.
_LOOK_SECONDS = 0.2


class AddressError(Exception):
    """An address the server cannot listen on."""

    def __init__(self, host: str, port: int, reason: str) -> None:
        super().__init__(f"{host}:{port}: {reason}")
        self.host, self.port, self.reason = host, port, reason


def is_loopback(host: str) -> bool:
    """Whether only this machine reaches ``host`` (a loopback address, or a
    name that resolves to loopback addresses alone)."""
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        pass
    try:
        addresses = {info[4][0] for info in socket.getaddrinfo(host, None)}
    except OSError:
        return False
    return bool(addresses) and all(ipaddress.ip_address(a.split("%")[0]).is_loopback for a in addresses)


def url_of(host: str, port: int) -> str:
    return f"http://[{host}]:{port}/" if ":" in host else f"http://{host}:{port}/"


@dataclass
class Served:
    """What a run of the server did, for its summary."""

    requests: int = 0
    given_up: int = 0                 # work whose client went (or that the stop ended)
    refused: int = 0                  # work refused as the queue was full (503)
    wrong_hosts: int = 0              # requests naming a host the server is not reached by (421)
    timed_out: int = 0                # connections closed for a head not sent in time
    turned_away: int = 0              # connections closed at once, too many being open
    accept_failures: int = 0          # accepts that failed (no files left)


class _GuardedSite(web.TCPSite):
    """aiohttp's TCP site, its connections guarded (``connections``)."""

    __slots__ = ("_guard",)

    def __init__(self, runner: web.AppRunner, host: str, port: int, guard: ConnectionGuard) -> None:
        super().__init__(runner, host, port, shutdown_timeout=SHUTDOWN_SECONDS)
        self._guard = guard

    async def start(self) -> None:
        await web.BaseSite.start(self)
        self._server = await asyncio.get_running_loop().create_server(self._guard, self._host, self._port,
                                                                      backlog=self._backlog)


def serve(database: str, host: str, port: int, *, ready: Callable[[str], None], schema: Optional[str] = None,
          tiles: Optional[str] = None, tiles_attribution: Optional[str] = None, allow_hosts: Sequence[str] = (),
          head_seconds: float = HEAD_SECONDS, stop: Optional[Callable[[], bool]] = None,
          health: Optional[Callable[[], dict]] = None, max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH) -> Served:
    """Serves until SIGINT or SIGTERM, or with ``stop`` (looked at a few
    times a second, the signals left to the caller) until it is true;
    ``ready`` is given the page's URL once the server listens.
    ``allow_hosts`` are names beyond those it is reached by (``hosts``);
    ``head_seconds`` how long a client may take to send a request's head;
    ``health`` what ``/api/health`` answers; ``max_speed_kmh`` the limit of
    the flights' tracks."""
    return asyncio.run(_serve(database, host, port, ready, schema, tiles, tiles_attribution, allow_hosts,
                              head_seconds, stop, health, max_speed_kmh))


async def _serve(database: str, host: str, port: int, ready: Callable[[str], None], schema: Optional[str],
                 tiles: Optional[str], tiles_attribution: Optional[str], allow_hosts: Sequence[str],
                 head_seconds: float, stop_when: Optional[Callable[[], bool]],
                 health: Optional[Callable[[], dict]], max_speed_kmh: float) -> Served:
    loop = asyncio.get_running_loop()
    accepts = AcceptFailures()
    loop.set_exception_handler(accepts)
    app = make_app(database, schema=schema, tiles=tiles, tiles_attribution=tiles_attribution,
                   hosts=Hosts(host, allow_hosts), health=health, max_speed_kmh=max_speed_kmh)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    assert runner.server is not None
    guard = ConnectionGuard(runner.server, head_seconds)
    try:
        site = _GuardedSite(runner, host.strip("[]"), port, guard)
        try:
            await site.start()
        except OSError as error:
            raise AddressError(host, port, error.strerror or str(error)) from None
        bound = runner.addresses[0]
        ready(url_of(bound[0], bound[1]))
        if stop_when is not None:
            while not stop_when():
                await asyncio.sleep(_LOOK_SECONDS)
        else:
            stop = asyncio.Event()
            for signum in (signal.SIGINT, signal.SIGTERM):
                loop.add_signal_handler(signum, stop.set)
            await stop.wait()
    finally:
        await runner.cleanup()
    work = app["work"].values()
    return Served(int(app["requests"]), sum(w.abandoned for w in work), sum(w.refused for w in work),
                  int(app["wrong_hosts"]), guard.timed_out, guard.turned_away, accepts.count)
