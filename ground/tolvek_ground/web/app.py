# SPDX-License-Identifier: MIT
"""The station's page as an aiohttp application.

Routes: the page (``/``), its files (``/static/NAME``) and the libraries'
(``/lib/leaflet/NAME``, ``/lib/chart.js/NAME``); the data (``/api/config``,
``/api/flights``, ``/api/flight``); the server-sent events that say the
database changed (``/api/events``); and the exports (``/export``).

Every query runs in a worker thread on a store opened read-only for it, so
pages are served side by side while an ingest or a listener writes. Every
response carries a Content-Security-Policy that allows scripts, styles and
data from this server alone (and images from a tile server if one is
given); a bad parameter is a 400 with a message, anything else that fails a
500 with a line saying what, never a traceback.
"""

from __future__ import annotations

import asyncio
import io
import json
import sqlite3
import sys
from typing import Any, Awaitable, Callable, Optional
from urllib.parse import urlsplit

from aiohttp import web

from ..export import FORMATS, write_export
from ..station import Store, StoreError
from ..station.store import damaged
from . import assets
from .data import BadQuery, Choice, choice_of, flight_json, flight_of, flights
from .watch import POLL_SECONDS, Watcher

# A comment line this often keeps proxies and browsers from closing an idle stream.
KEEPALIVE_SECONDS = 15.0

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


def make_app(database: str, *, schema: Optional[str] = None, tiles: Optional[str] = None,
             tiles_attribution: Optional[str] = None, poll_seconds: float = POLL_SECONDS) -> web.Application:
    policy = content_security_policy(tiles)

    @web.middleware
    async def guard(request: web.Request, handler: Handler) -> web.StreamResponse:
        app["requests"] += 1
        try:
            response = await handler(request)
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

    app = web.Application(middlewares=[guard])
    app["stopping"] = asyncio.Event()
    app["requests"] = 0

    async def in_thread(work: Callable[[Store], Any]) -> Any:
        def run() -> Any:
            # A database read as it stands (its reader cannot write its
            # folder) and written meanwhile is read again.
            for _ in range(3):
                with Store(database, read_only=True) as store:
                    result = work(store)
                    if store.unchanged():
                        break
            return result
        return await asyncio.get_running_loop().run_in_executor(None, run)

    async def file(folder: str, name: str) -> web.StreamResponse:
        path = assets.file_of(folder, name)
        if path is None:
            raise web.HTTPNotFound(reason="no such file")
        return web.FileResponse(path, headers={"Content-Type": assets.media_type(path)})

    async def page(request: web.Request) -> web.StreamResponse:
        return await file("static", "index.html")

    def files(folder: str) -> Handler:
        async def handler(request: web.Request) -> web.StreamResponse:
            return await file(folder, request.match_info["name"])
        return handler

    def choice(request: web.Request) -> Choice:
        return choice_of(request.query, schema)

    async def config(request: web.Request) -> web.StreamResponse:
        return web.json_response({"schema": schema, "tiles": tiles, "tiles_attribution": tiles_attribution,
                                  "poll_seconds": poll_seconds})

    async def flight_list(request: web.Request) -> web.StreamResponse:
        return web.json_response(await in_thread(flights))

    async def flight(request: web.Request) -> web.StreamResponse:
        chosen = choice(request)

        def read(store: Store) -> str:
            try:
                return flight_json(store, chosen)
            except LookupError as error:
                return json.dumps({"schema": None, "records": [], "last_heard": None, "note": str(error)})
        return web.Response(text=await in_thread(read), content_type="application/json")

    async def export(request: web.Request) -> web.StreamResponse:
        chosen = choice(request)
        output = request.query.get("format", "")
        if output not in FORMATS:
            raise BadQuery(f"format: {output!r} is not one of {', '.join(FORMATS)}")

        def write(store: Store) -> tuple[str, str]:
            try:
                found = flight_of(store, chosen)
            except LookupError as error:
                raise BadQuery(str(error)) from None
            text = io.StringIO()
            write_export(output, found, text)
            return found.schema.name, text.getvalue()
        name, text = await in_thread(write)
        _, media, suffix = FORMATS[output]
        return web.Response(text=text, content_type=media, charset="utf-8",
                            headers={"Content-Disposition": f'attachment; filename="{name}.{suffix}"'})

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
        app["stopping"].set()

    async def stop_watching(app: web.Application) -> None:
        await app["watcher"].stop()

    app.on_response_prepare.append(with_headers)
    app.on_startup.append(start_watching)
    app.on_shutdown.append(stop_streams)
    app.on_cleanup.append(stop_watching)
    app.router.add_get("/", page)
    for folder in assets.FOLDERS:
        app.router.add_get(f"/{folder}/{{name}}", files(folder))
    app.router.add_get("/api/config", config)
    app.router.add_get("/api/flights", flight_list)
    app.router.add_get("/api/flight", flight)
    app.router.add_get("/api/events", events)
    app.router.add_get("/export", export)
    return app
