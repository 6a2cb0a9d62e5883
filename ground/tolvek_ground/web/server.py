# SPDX-License-Identifier: MIT
"""Running the page's application on an address until told to stop."""

from __future__ import annotations

import asyncio
import ipaddress
import signal
import socket
from typing import Callable, Optional

from aiohttp import web

from .app import make_app

#: How long open event streams get to close when the server stops.
SHUTDOWN_SECONDS = 2.0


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


def serve(database: str, host: str, port: int, *, ready: Callable[[str], None], schema: Optional[str] = None,
          tiles: Optional[str] = None, tiles_attribution: Optional[str] = None) -> int:
    """Serves until SIGINT or SIGTERM; ``ready`` is given the page's URL once
    the server listens. Returns how many requests it answered."""
    return asyncio.run(_serve(database, host, port, ready, schema, tiles, tiles_attribution))


async def _serve(database: str, host: str, port: int, ready: Callable[[str], None], schema: Optional[str],
                 tiles: Optional[str], tiles_attribution: Optional[str]) -> int:
    app = make_app(database, schema=schema, tiles=tiles, tiles_attribution=tiles_attribution)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    try:
        site = web.TCPSite(runner, host.strip("[]"), port, shutdown_timeout=SHUTDOWN_SECONDS)
        try:
            await site.start()
        except OSError as error:
            raise AddressError(host, port, error.strerror or str(error)) from None
        bound = runner.addresses[0]
        ready(url_of(bound[0], bound[1]))
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for signum in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(signum, stop.set)
        await stop.wait()
    finally:
        await runner.cleanup()
    return int(app["requests"])
