# SPDX-License-Identifier: MIT
"""The page as a part of the service: ``serve`` on a thread of its own,
stopped with the rest, its ``/api/health`` the service's state, the
names it is reached by as the configuration allows."""

from __future__ import annotations

from typing import Callable

from ..live.stop import Stop
from ..records.track import DEFAULT_MAX_SPEED_KMH
from .config import Page
from .log import Log
from .runner import RUNNING, SourceFailed, ThreadRunner


class PageRunner(ThreadRunner):
    kind = "page"

    def __init__(self, database: str, settings: Page, health: Callable[[], dict], log: Log,
                 max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH) -> None:
        super().__init__("page", log)
        self.database, self.settings, self.health = database, settings, health
        self.max_speed_kmh = max_speed_kmh
        self.url: str = ""

    def attempt(self, stop: Stop) -> None:
        from ..web.assets import unservable

        problem = unservable()
        if problem is not None:
            raise SourceFailed(problem)
        from ..web.server import AddressError, is_loopback, serve

        settings = self.settings

        def ready(url: str) -> None:
            self.url = url
            if not is_loopback(settings.address):
                self.log.warning(f"page: listening on {settings.address}: other machines can reach it")
            self.set_state(RUNNING)
            self.log.info(f"page: at {url}")

        try:
            serve(self.database, settings.address, settings.port, ready=ready, tiles=settings.tiles,
                  tiles_attribution=settings.tiles_attribution, allow_hosts=settings.allowed_hosts,
                  stop=stop.is_set, health=self.health, max_speed_kmh=self.max_speed_kmh)
        except AddressError as error:
            raise SourceFailed(f"cannot listen on {error.host}:{error.port}: {error.reason}") from None
