# SPDX-License-Identifier: MIT
"""The station's page as an aiohttp application.

Routes: the flights' overview (``/``) and a flight's page
(``/flight/NAME``), their files (``/static/NAME``) and the libraries'
(``/lib/leaflet/NAME``, ``/lib/chart.js/NAME``); the data (``/api/config``,
``/api/flights``, ``/api/flight``, ``/api/record``, ``/api/prediction``);
the server-sent events that say the database changed (``/api/events``);
and the exports (``/export``).

Every query runs in a worker thread on a store opened read-only for it, so
pages are served side by side while an ingest or a listener writes; the
exports and the page's data each have threads of their own, a few at once
and a short queue (``work``), and work whose client has gone is given up.
A request is answered only when it names a host the server is reached by
(``hosts``). Every
response carries a Content-Security-Policy that allows scripts, styles and
data from this server alone (and images from a tile server if one is
given); a bad parameter is a 400 with a message, anything else that fails a
500 with a line saying what, never a traceback.
"""

from __future__ import annotations

import asyncio
import io
import json
import os
import sqlite3
import sys
import threading
from typing import Any, Awaitable, Callable, Optional
from urllib.parse import urlsplit

from aiohttp import web
from yarl import URL

from ..export import FORMATS, export_file_name, write_export
from ..records.track import DEFAULT_MAX_SPEED_KMH
from ..station import Store, StoreError
from ..station.store import damaged
from ..station.track import KeptMarks
from . import assets
from .data import (BadQuery, Choice, UnknownFlight, choice_of, flight_json, flight_label, flight_of, flight_source,
                   flights, prediction_json, record_json, time_of)
from .hosts import Hosts, UnknownHost
from .watch import POLL_SECONDS, Watcher
from .work import Bounded, Busy, Cancel, Gone

# A comment line this often keeps proxies and browsers from closing an idle stream.
KEEPALIVE_SECONDS = 15.0
#: Each kind of work: how many run at once, and how many more may wait.
#: An export of a month's flight takes a core for a few hundred ms.
WORK = {"exports": (2, 8), "page data": (4, 64)}
#: What a refused request is told to wait, in seconds.
BUSY_RETRY_SECONDS = 5

Handler = Callable[[web.Request], Awaitable[web.StreamResponse]]


def content_security_policy(tiles: Optional[str]) -> str:
    images = "'self' data:"
    if tiles:
        parts = urlsplit(tiles.replace("{s}", "a"))
        # Tile servers spread over sub-domains ({s}): allow them all.
        host = parts.hostname or ""
        if "{s}" in tiles and "." in host:
            host = "*." + host.split(".", 1)[1]
        images += f" {parts.scheme}://{host}" + (f":{parts.port}" if parts.port else "")
    return ("default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
            f"img-src {images}; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")


def is_damage(error: Exception) -> bool:
    """Whether a store's failure is lasting damage, not a busy or missing database."""
    if isinstance(error, StoreError):
        return error.reason.startswith("damaged")
    return isinstance(error, sqlite3.DatabaseError) and damaged(error)


class _Written(io.StringIO):
    """An export's text, its writing stopped once its work is cancelled."""

    def __init__(self, cancel: Cancel) -> None:
        super().__init__()
        self._cancel = cancel

    def write(self, text: str) -> int:
        if self._cancel():
            raise Gone()
        return super().write(text)


def file_state(path: str) -> tuple[Optional[tuple[int, int, int]], ...]:
    """The database's file and its WAL as they stand (which file, when
    written, how long): a commit changes the WAL, a checkpoint the file."""
    found = []
    for name in (path, path + "-wal"):
        try:
            status = os.stat(name)
        except OSError:
            found.append(None)
            continue
        found.append((status.st_ino, status.st_mtime_ns, status.st_size))
    return tuple(found)


def make_app(database: str, *, schema: Optional[str] = None, tiles: Optional[str] = None,
             tiles_attribution: Optional[str] = None, poll_seconds: float = POLL_SECONDS,
             hosts: Optional[Hosts] = None, health: Optional[Callable[[], dict]] = None,
             max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH) -> web.Application:
    policy = content_security_policy(tiles)

    @web.middleware
    async def guard(request: web.Request, handler: Handler) -> web.StreamResponse:
        app["requests"] += 1
        try:
            if hosts is not None:
                hosts.check(request.headers.get("Host"))
            response = await handler(request)
        except UnknownHost as error:
            app["wrong_hosts"] += 1
            response = web.Response(status=421, text=f"{error}\n")
        except Busy as error:
            response = web.Response(status=503, text=f"the server is busy with other {error}: try again shortly\n",
                                    headers={"Retry-After": str(BUSY_RETRY_SECONDS)})
        except Gone:
            # Nobody is there to answer, or the server stops.
            response = web.Response(status=503, text="the request was given up\n")
        except BadQuery as error:
            response = web.Response(status=400, text=f"{error}\n")
        except web.HTTPException as error:
            response = web.Response(status=error.status, text=f"{error.reason}\n")
        except (StoreError, sqlite3.Error) as error:
            if isinstance(error, StoreError):
                print(f"serve: {request.path}: {error}", file=sys.stderr)
            else:
                what = "damaged" if is_damage(error) else "failed"
                print(f"serve: {request.path}: {database}: {what}: {error}", file=sys.stderr)
            if is_damage(error):
                # Asking again will not help: no Retry-After, and a status that says so.
                response = web.Response(status=500, text="the database is damaged: it cannot be read\n")
            else:
                response = web.Response(status=503, text="the database cannot be read just now\n",
                                        headers={"Retry-After": "5"})
        except (asyncio.CancelledError, ConnectionResetError):
            raise
        except Exception as error:  # noqa: BLE001 - a request must fail alone, with a line saying why
            print(f"serve: {request.path}: {type(error).__name__}: {error}", file=sys.stderr)
            response = web.Response(status=500, text="the server failed on this request\n")
        return response

    async def with_headers(request: web.Request, response: web.StreamResponse) -> None:
        # Every response, event streams and files among them, just before its headers go.
        response.headers["Content-Security-Policy"] = policy
        response.headers["X-Content-Type-Options"] = "nosniff"
        response.headers["Referrer-Policy"] = "no-referrer"
        response.headers.setdefault("Cache-Control", "no-cache")
        # One request a connection: a connection's time for its head counts
        # from its start (connections.py), and an idle one holds no file.
        response.force_close()

    app = web.Application(middlewares=[guard])
    app["stopping"] = asyncio.Event()
    app["requests"] = 0
    app["wrong_hosts"] = 0
    stopping = threading.Event()
    app["work"] = {name: Bounded(name, at_once, waiting, stopping) for name, (at_once, waiting) in WORK.items()}
    # Each flight's marks read once while the database stays as it was: the
    # watcher's count of commits seen, and the files, for a commit it has
    # not seen yet.
    marks = KeptMarks(lambda: (app["watcher"].version, file_state(database)))

    async def in_thread(request: web.Request, kind: str, work: Callable[[Store, Cancel], Any]) -> Any:
        def run(cancel: Cancel) -> Any:
            # A database read as it stands (its reader cannot write its
            # folder) and written meanwhile is read again.
            for _ in range(3):
                with Store(database, read_only=True) as store:
                    store.stop_when(cancel)
                    result = work(store, cancel)
                    if store.unchanged():
                        break
            return result
        return await app["work"][kind].run(request, run)

    async def file(folder: str, name: str) -> web.StreamResponse:
        path = assets.file_of(folder, name)
        if path is None:
            raise web.HTTPNotFound(reason="no such file")
        return web.FileResponse(path, headers={"Content-Type": assets.media_type(path)})

    async def overview(request: web.Request) -> web.StreamResponse:
        # An address saved before flights had pages of their own, or a
        # server told which flight to show first, leads to its page.
        name = request.query.get("flight") or request.query.get("schema") or schema
        if name:
            rest = {key: value for key, value in request.query.items() if key not in ("flight", "schema")}
            return web.Response(status=302, headers={"Location": str(URL.build(path=f"/flight/{name}", query=rest))})
        return await file("static", "index.html")

    async def flight_page(request: web.Request) -> web.StreamResponse:
        name = request.match_info["name"]

        def known(store: Store, cancel: Cancel) -> bool:
            try:
                flight_source(store, name)
            except UnknownFlight:
                return False
            return True
        if not await in_thread(request, "page data", known):
            raise web.HTTPNotFound(reason="no such flight")
        return await file("static", "flight.html")

    def files(folder: str) -> Handler:
        async def handler(request: web.Request) -> web.StreamResponse:
            return await file(folder, request.match_info["name"])
        return handler

    def choice(request: web.Request) -> Choice:
        return choice_of(request.query, schema, max_speed_kmh)

    async def config(request: web.Request) -> web.StreamResponse:
        return web.json_response({"flight": schema, "tiles": tiles, "tiles_attribution": tiles_attribution,
                                  "poll_seconds": poll_seconds, "health": health is not None})

    async def flight_list(request: web.Request) -> web.StreamResponse:
        return web.json_response(await in_thread(request, "page data",
                                                 lambda store, _: flights(store, max_speed_kmh, marks)))

    async def flight(request: web.Request) -> web.StreamResponse:
        chosen = choice(request)

        def read(store: Store, cancel: Cancel) -> str:
            try:
                return flight_json(store, chosen, marks)
            except LookupError as error:
                return json.dumps({"flight": None, "schema": None, "records": [], "last_heard": None,
                                   "note": str(error)})
        return web.Response(text=await in_thread(request, "page data", read), content_type="application/json")

    async def record(request: web.Request) -> web.StreamResponse:
        chosen, start = choice(request), time_of(request.query, "start")
        return web.json_response(await in_thread(request, "page data",
                                                 lambda store, _: record_json(store, chosen, start)))

    async def prediction(request: web.Request) -> web.StreamResponse:
        chosen = choice(request)
        return web.json_response(await in_thread(request, "page data",
                                                 lambda store, _: prediction_json(store, chosen)))

    async def export(request: web.Request) -> web.StreamResponse:
        chosen = choice(request)
        output = request.query.get("format", "")
        if output not in FORMATS:
            raise BadQuery(f"format: {output!r} is not one of {', '.join(FORMATS)}")

        def write(store: Store, cancel: Cancel) -> tuple[str, str]:
            try:
                source, found = flight_of(store, chosen)
            except LookupError as error:
                raise BadQuery(str(error)) from None
            text = _Written(cancel)
            write_export(output, found, text, flight_label(store, source))
            starts = [row.start for row in found.rows[:1] + found.rows[-1:]]
            return export_file_name(source.name, *(starts or [None, None]), FORMATS[output][2]), text.getvalue()
        name, text = await in_thread(request, "exports", write)
        return web.Response(text=text, content_type=FORMATS[output][1], charset="utf-8",
                            headers={"Content-Disposition": f'attachment; filename="{name}"'})

    async def events(request: web.Request) -> web.StreamResponse:
        watcher: Watcher = app["watcher"]
        response = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
        await response.prepare(request)
        await response.write(f"retry: 1000\nevent: hello\ndata: {watcher.version}\n\n".encode())
        stopping: asyncio.Event = app["stopping"]
        while not stopping.is_set():
            change = asyncio.ensure_future(watcher.changed.wait())
            stop = asyncio.ensure_future(stopping.wait())
            done, pending = await asyncio.wait({change, stop}, timeout=KEEPALIVE_SECONDS,
                                               return_when=asyncio.FIRST_COMPLETED)
            for task in pending:
                task.cancel()
            if stop in done:
                break
            message = f"event: change\ndata: {watcher.version}\n\n" if change in done else ": still here\n\n"
            try:
                await response.write(message.encode())
            except (ConnectionResetError, RuntimeError):
                break
        return response

    async def start_watching(app: web.Application) -> None:
        app["watcher"] = Watcher(database, poll_seconds)
        app["watcher"].start()

    async def stop_streams(app: web.Application) -> None:
        # Work under way stops at its next step, and queued work is given up.
        stopping.set()
        app["stopping"].set()

    async def stop_work(app: web.Application) -> None:
        for bounded in app["work"].values():
            bounded.close()

    async def stop_watching(app: web.Application) -> None:
        await app["watcher"].stop()

    app.on_response_prepare.append(with_headers)
    app.on_startup.append(start_watching)
    app.on_shutdown.append(stop_streams)
    app.on_cleanup.append(stop_watching)
    app.on_cleanup.append(stop_work)
    app.router.add_get("/", overview)
    app.router.add_get("/flight/{name:.+}", flight_page)
    for folder in assets.FOLDERS:
        app.router.add_get(f"/{folder}/{{name}}", files(folder))
    app.router.add_get("/api/config", config)
    app.router.add_get("/api/flights", flight_list)
    app.router.add_get("/api/flight", flight)
    app.router.add_get("/api/record", record)
    app.router.add_get("/api/prediction", prediction)
    app.router.add_get("/api/events", events)
    app.router.add_get("/export", export)
    if health is not None:
        # The service's own state, beside the database's: its sources, uploads and alerts.
        async def health_state(request: web.Request) -> web.StreamResponse:
            return web.json_response(health())
        app.router.add_get("/api/health", health_state)
    return app
