# SPDX-License-Identifier: MIT
"""The station's configuration: one TOML file naming the database, the
flights, the sources, the page, the uploads and the alerts (see
docs/service.md, key by key).

``load_config(path)`` reads and checks it whole before anything starts:
an unknown key, a value of the wrong type or a bad value is a
``ConfigError`` naming the file, the line and the key. Paths in the file
are taken from the file's own folder. Secrets (a mail password, a
webhook's token) are read from where the file says, and never kept in it.
"""

from __future__ import annotations

import os
import re
import tomllib
from dataclasses import dataclass
from typing import Mapping, Optional, Sequence

from ..archive.fetch import DEFAULT_URL as ARCHIVE_URL
from ..cli.serve_command import tile_url
from ..cli.options import MOST_KMH
from ..cli.sondehub_options import callsign, locator
from ..spots.readers import OWN_KINDS
from ..cli.subscribe_command import band, broker
from ..cli.text import shown
from ..pskreporter.subscription import DEFAULT_BROKER
from ..records import Schema, SchemaError
from ..records.track import DEFAULT_MAX_SPEED_KMH
from ..sondehub.client import DEFAULT_URL as SONDEHUB_URL
from .alert_settings import AlertRule, Alerts, ChannelSettings, alerts
from .table import (ConfigError, File, Table, checked, flight_name, host_name, http_url, known_flight,
                    local_address)

__all__ = ["AlertRule", "Alerts", "ArchiveSource", "ChannelSettings", "Config", "ConfigError", "FolderSource",
           "Page", "PskReporterSource", "Sources", "Station", "Uploads", "WsjtxSource", "describe",
           "load_config", "parse_config"]

#: The spot files WSJT-X and wsprd keep appending to, which a folder source follows.
FOLDER_KINDS = OWN_KINDS                       # the kinds that name no receiver: the station's own
DEFAULT_WSJTX_PORT = 2237                    # WSJT-X's own default
DEFAULT_LOOKBACK_MINUTES = 30
MOST_LOOKBACK_MINUTES = 1440
DEFAULT_PAGE_PORT = 8000
DEFAULT_UPLOAD_SECONDS = 60.0


@dataclass(frozen=True)
class Station:
    call: Optional[str] = None          # the receiver of spots that name none (WSJT-X, its own files)
    locator: Optional[str] = None


@dataclass(frozen=True)
class WsjtxSource:
    address: str = "127.0.0.1"
    port: int = DEFAULT_WSJTX_PORT


@dataclass(frozen=True)
class PskReporterSource:
    broker: tuple[str, int]
    bands: tuple[str, ...] = ()         # none: every band


@dataclass(frozen=True)
class ArchiveSource:
    url: str = ARCHIVE_URL
    lookback_minutes: int = DEFAULT_LOOKBACK_MINUTES


@dataclass(frozen=True)
class FolderSource:
    path: str
    kind: Optional[str] = None          # None: each file's kind from its name and lines
    receiver: Optional[str] = None      # the station's call where not given
    locator: Optional[str] = None


@dataclass(frozen=True)
class Sources:
    wsjtx: Optional[WsjtxSource] = None
    pskreporter: Optional[PskReporterSource] = None
    archive: Optional[ArchiveSource] = None
    folders: tuple[FolderSource, ...] = ()

    def names(self) -> list[str]:
        named = [name for name in ("wsjtx", "pskreporter", "archive") if getattr(self, name) is not None]
        return named + [f"folder {folder.path}" for folder in self.folders]


@dataclass(frozen=True)
class Page:
    address: str = "127.0.0.1"
    port: int = DEFAULT_PAGE_PORT
    allowed_hosts: tuple[str, ...] = ()     # none: any Host header
    tiles: Optional[str] = None
    tiles_attribution: Optional[str] = None


@dataclass(frozen=True)
class Uploads:
    payloads: Mapping[str, str]             # flight to its payload name on SondeHub; others: the database's
    url: str = SONDEHUB_URL
    every_seconds: float = DEFAULT_UPLOAD_SECONDS


@dataclass(frozen=True)
class Config:
    path: str
    database: str
    flights: Optional[tuple[str, ...]] = None    # None: every flight of the database
    schemas: tuple[Schema, ...] = ()             # the flights' schemas, entered in the database at the start
    station: Station = Station()
    sources: Sources = Sources()
    page: Optional[Page] = None
    sondehub: Optional[Uploads] = None
    alerts: Optional[Alerts] = None
    # Records the flight's track could reach only faster are off it (implausible jumps).
    max_speed_kmh: float = DEFAULT_MAX_SPEED_KMH


def _station(file: File, top: Table) -> Station:
    table = top.table("station")
    if table is None:
        return Station()
    station = Station(table.text("call", None, callsign), table.text("locator", None, locator))
    table.done()
    return station


def _folder(file: File, table: Table) -> FolderSource:
    path = file.file_path(table.text("path"))
    if not os.path.isdir(path):
        raise table.fail("path", f"{shown(path)}: no such folder")
    kind = table.text("kind", None)
    if kind is not None and kind not in FOLDER_KINDS:
        raise table.fail("kind", f"{shown(kind)!r} is not one of {', '.join(FOLDER_KINDS)}")
    folder = FolderSource(path, kind, table.text("receiver", None, callsign), table.text("locator", None, locator))
    table.done()
    return folder


def _sources(file: File, top: Table) -> Sources:
    table = top.table("sources")
    if table is None:
        return Sources()
    wsjtx = pskreporter = archive = None
    part = table.table("wsjtx")
    if part is not None:
        wsjtx = WsjtxSource(part.text("address", "127.0.0.1", local_address),
                            part.number("port", DEFAULT_WSJTX_PORT, low=1, high=65535, whole=True))
        part.done()
    part = table.table("pskreporter")
    if part is not None:
        pskreporter = PskReporterSource(part.text("broker", None, broker) or broker(DEFAULT_BROKER),
                                        part.texts("bands", (), band))
        part.done()
    part = table.table("archive")
    if part is not None:
        archive = ArchiveSource(part.text("url", ARCHIVE_URL, http_url),
                                part.number("lookback_minutes", DEFAULT_LOOKBACK_MINUTES, low=1,
                                            high=MOST_LOOKBACK_MINUTES, whole=True))
        part.done()
    folders = tuple(_folder(file, item) for item in table.tables("folders"))
    paths = [folder.path for folder in folders]
    for index, folder in enumerate(folders):
        if paths.index(folder.path) != index:
            raise file.fail(table.at("folders") + (index, "path"), f"{shown(folder.path)} is named twice")
    table.done()
    return Sources(wsjtx, pskreporter, archive, folders)


def _page(file: File, top: Table) -> Optional[Page]:
    table = top.table("page")
    if table is None:
        return None
    page = Page(table.text("address", "127.0.0.1", local_address),
                table.number("port", DEFAULT_PAGE_PORT, low=0, high=65535, whole=True),
                table.texts("allowed_hosts", (), _allowed_host),
                table.text("tiles", None, tile_url), table.text("tiles_attribution", None))
    if page.tiles_attribution is not None and page.tiles is None:
        raise table.fail("tiles_attribution", "is the attribution of tiles, and no tiles are given")
    table.done()
    return page


def _allowed_host(text: str) -> str:
    return host_name(text, wildcard=True).lower()


def _sondehub(file: File, top: Table, flights: Optional[tuple[str, ...]]) -> Optional[Uploads]:
    table = top.table("sondehub")
    if table is None:
        return None
    url = table.text("url", SONDEHUB_URL, http_url)
    every = float(table.number("every_seconds", DEFAULT_UPLOAD_SECONDS, low=1, high=86_400))
    payloads_table = table.table("payloads")
    payloads: dict[str, str] = {}
    if payloads_table is None:
        # Each flight's payload call sign as the database holds it.
        table.done()
        return Uploads(payloads, url, every)
    for flight in list(payloads_table.values):
        checked(payloads_table, flight, flight, flight_name)
        known_flight(payloads_table, flight, flight, flights)
        payloads[flight] = payloads_table.text(flight, check=callsign)
    if not payloads:
        raise file.fail(payloads_table.path, "names no flight")
    payloads_table.done()
    table.done()
    return Uploads(payloads, url, every)


def _schemas(file: File, top: Table) -> tuple[Schema, ...]:
    paths = top.texts("schemas", (), file.file_path)
    schemas: list[Schema] = []
    for index, path in enumerate(paths):
        where = ("schemas", index)
        try:
            schema = Schema.load(path)
        except SchemaError as error:
            raise file.fail(where, f"{shown(path)}: {shown(str(error))}") from None
        except OSError as error:
            raise file.fail(where, f"{shown(path)}: {shown(error.strerror or str(error))}") from None
        if any(known.name == schema.name for known in schemas):
            raise file.fail(where, f"{shown(path)}: a second schema named {shown(schema.name)!r}")
        schemas.append(schema)
    return tuple(schemas)


def parse_config(path: str, text: str) -> Config:
    """The configuration ``text`` (the file at ``path``) gives; ``ConfigError`` if any of it is bad."""
    try:
        values = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        found = re.search(r"\(at line (\d+), column \d+\)", str(error))
        reason = re.sub(r"\s*\(at line \d+, column \d+\)", "", str(error)) or "not TOML"
        raise ConfigError(path, int(found.group(1)) if found else 1, None,
                          f"not TOML: {shown(reason)}") from None
    file = File(path, text)
    top = Table(file, (), values)
    database = top.text("database", check=file.file_path)
    flights = top.texts("flights", None, flight_name)
    schemas = _schemas(file, top)
    max_speed = float(top.number("max_speed_kmh", DEFAULT_MAX_SPEED_KMH, low=0, high=MOST_KMH, above=True))
    config = Config(path, database, flights, schemas, _station(file, top), _sources(file, top), _page(file, top),
                    _sondehub(file, top, flights), alerts(file, top, database, flights), max_speed)
    top.done()
    if not (config.sources.names() or config.page or config.sondehub or config.alerts):
        raise ConfigError(path, 1, None, "names nothing to run: no source, page, uploads or alerts")
    if config.alerts is not None and os.path.abspath(config.alerts.memory) == os.path.abspath(database):
        raise file.fail(("alerts", "memory"), "must not be the database itself")
    return config


def load_config(path: str) -> Config:
    """The configuration in the file at ``path``; ``ConfigError`` for a bad
    one, naming the file, the line and the key; ``OSError`` for a file
    that cannot be read."""
    with open(path, "rb") as stream:
        data = stream.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data[:error.start].count(b"\n") + 1
        raise ConfigError(path, line, None, "not UTF-8 text") from None
    return parse_config(path, text)


def describe(config: Config) -> Sequence[str]:
    """What the configuration runs, a line each, as ``run --check`` says it."""
    flights = "every flight of the database" if config.flights is None else ", ".join(config.flights)
    lines = [f"database {config.database}", f"flights: {flights}, their tracks at most {config.max_speed_kmh:g} km/h"]
    if config.schemas:
        lines.append(f"schemas: {', '.join(schema.name for schema in config.schemas)}")
    lines.append(f"sources: {', '.join(config.sources.names()) or 'none'}")
    if config.page is not None:
        lines.append(f"page: {config.page.address}:{config.page.port}")
    if config.sondehub is not None:
        payloads = config.sondehub.payloads.items()
        named = ', '.join(f'{flight} as {name}' for flight, name in payloads) or "the database's payload call signs"
        lines.append(f"sondehub: {named}, "
                     f"every {config.sondehub.every_seconds:g} s")
    if config.alerts is not None:
        lines.append(f"alerts: {len(config.alerts.rules)} rules through {', '.join(config.alerts.channels)}; "
                     f"remembered in {config.alerts.memory}")
    return lines
