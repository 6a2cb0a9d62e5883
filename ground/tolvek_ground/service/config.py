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

import argparse
import ipaddress
import math
import os
import re
import shutil
import socket
import tomllib
from dataclasses import dataclass
from email.utils import parseaddr
from typing import Any, Callable, Mapping, Optional, Sequence, TypeVar, Union

from ..alerts import (Below, CommandSettings, FirstHeard, HeardAgain, InRegion, Landed, MailSettings, Region,
                      RegionError, Retrying, Rule, Secret, SecretError, Silent, WebhookSettings, memory_path,
                      read_region)
from ..alerts.mail import SECURITY
from ..alerts.webhook import NTFY_PRIORITIES, STYLES
from ..archive import url as archive_url
from ..archive.fetch import DEFAULT_URL as ARCHIVE_URL
from ..cli.serve_command import tile_url
from ..cli.sondehub_options import callsign, locator
from ..cli.subscribe_command import band, broker
from ..cli.text import shown
from ..pskreporter.subscription import DEFAULT_BROKER
from ..sondehub.client import DEFAULT_URL as SONDEHUB_URL
from .key_lines import Path, key_lines, line_of

T = TypeVar("T")

#: The spot files WSJT-X and wsprd keep appending to, which a folder source follows.
FOLDER_KINDS = ("all-wspr", "all-txt", "wsprd-spots")
DEFAULT_WSJTX_PORT = 2237                    # WSJT-X's own default
DEFAULT_LOOKBACK_MINUTES = 30
MOST_LOOKBACK_MINUTES = 1440
DEFAULT_PAGE_PORT = 8000
_NAME = re.compile(r"[A-Za-z0-9_-]{1,32}\Z")
_TAG = re.compile(r"[A-Za-z0-9_+-]{1,64}\Z")


class ConfigError(Exception):
    """A configuration refused: ``path``, ``line`` (1-based) and ``key``
    (dotted, None for the file as a whole) say where, ``reason`` why."""

    def __init__(self, path: str, line: int, key: Optional[str], reason: str) -> None:
        super().__init__(f"{path}:{line}: {key}: {reason}" if key else f"{path}:{line}: {reason}")
        self.path = path
        self.line = line
        self.key = key
        self.reason = reason


# The typed result.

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
    payloads: Mapping[str, str]             # flight to its payload name on SondeHub
    url: str = SONDEHUB_URL


ChannelSettings = Union[WebhookSettings, CommandSettings, MailSettings]


@dataclass(frozen=True)
class AlertRule:
    rule: Rule
    flights: Optional[tuple[str, ...]] = None    # None: every flight
    channels: Optional[tuple[str, ...]] = None   # None: every channel


@dataclass(frozen=True)
class Alerts:
    memory: str                                  # the file remembering deliveries
    rules: tuple[AlertRule, ...]
    channels: Mapping[str, ChannelSettings]
    retrying: Retrying = Retrying()


@dataclass(frozen=True)
class Config:
    path: str
    database: str
    flights: Optional[tuple[str, ...]] = None    # None: every flight of the database
    station: Station = Station()
    sources: Sources = Sources()
    page: Optional[Page] = None
    sondehub: Optional[Uploads] = None
    alerts: Optional[Alerts] = None


# Reading.

def _show(path: Path) -> str:
    return ".".join(str(part) for part in path if isinstance(part, str))


class _File:
    def __init__(self, path: str, text: str) -> None:
        self.path = path
        self.folder = os.path.dirname(os.path.abspath(path))
        self.lines = key_lines(text)
        self.secret_variables: list[str] = []

    def fail(self, where: Path, reason: str) -> ConfigError:
        return ConfigError(self.path, line_of(self.lines, where), _show(where) or None, reason)

    def file_path(self, value: str) -> str:
        return os.path.normpath(os.path.join(self.folder, os.path.expanduser(value)))


_MISSING: Any = object()


class _Table:
    """One table of the file: its keys taken one by one, then ``done``
    refuses any left over."""

    def __init__(self, file: _File, path: Path, values: Any) -> None:
        self.file = file
        self.path = path
        if not isinstance(values, dict):
            raise file.fail(path, f"must be a table, not {_kind(values)}")
        self.values = values
        self.taken: set[str] = set()

    def has(self, key: str) -> bool:
        return key in self.values

    def at(self, key: str) -> Path:
        return self.path + (key,)

    def fail(self, key: str, reason: str) -> ConfigError:
        return self.file.fail(self.at(key), reason)

    def raw(self, key: str, default: Any = _MISSING) -> Any:
        self.taken.add(key)
        if key not in self.values:
            if default is _MISSING:
                raise self.file.fail(self.path, f"needs the key {key!r}")
            return default
        return self.values[key]

    def text(self, key: str, default: Any = _MISSING, check: Optional[Callable[[str], T]] = None) -> Any:
        value = self.raw(key, default)
        if value is default and key not in self.values:
            return value
        if not isinstance(value, str):
            raise self.fail(key, f"must be a string, not {_kind(value)}")
        if not value:
            raise self.fail(key, "must not be empty")
        return _checked(self, key, value, check)

    def number(self, key: str, default: Any = _MISSING, *, low: float, high: float = math.inf,
               above: bool = False, whole: bool = False) -> Any:
        value = self.raw(key, default)
        if key not in self.values:
            return value
        allowed = (int,) if whole else (int, float)
        if isinstance(value, bool) or not isinstance(value, allowed):
            raise self.fail(key, f"must be {'a whole number' if whole else 'a number'}, not {_kind(value)}")
        if not math.isfinite(value) or (value <= low if above else value < low) or value > high:
            lowest = f"above {low:g}" if above else f"at least {low:g}"
            bound = lowest if high == math.inf else f"{lowest} and at most {high:g}"
            raise self.fail(key, f"must be {bound}, not {value:g}")
        return value

    def flag(self, key: str, default: bool) -> bool:
        value = self.raw(key, default)
        if not isinstance(value, bool):
            raise self.fail(key, f"must be true or false, not {_kind(value)}")
        return value

    def texts(self, key: str, default: Any = _MISSING, check: Optional[Callable[[str], T]] = None,
              empty: bool = False) -> Any:
        value = self.raw(key, default)
        if key not in self.values:
            return value
        if not isinstance(value, list) or not all(isinstance(item, str) and item for item in value):
            raise self.fail(key, f"must be a list of strings, not {_kind(value)}")
        if not value and not empty:
            raise self.fail(key, "must not be empty")
        if len(set(value)) != len(value):
            raise self.fail(key, "names one more than once")
        return tuple(_checked(self, key, item, check) for item in value)

    def table(self, key: str) -> Optional["_Table"]:
        value = self.raw(key, None)
        return None if value is None else _Table(self.file, self.at(key), value)

    def tables(self, key: str) -> list["_Table"]:
        value = self.raw(key, [])
        if not isinstance(value, list) or not all(isinstance(item, dict) for item in value):
            raise self.fail(key, f"must be an array of tables ([[{_show(self.at(key))}]]), not {_kind(value)}")
        return [_Table(self.file, self.at(key) + (index,), item) for index, item in enumerate(value)]

    def done(self) -> None:
        for key in self.values:
            if key not in self.taken:
                raise self.fail(key, "no such key" + (f" in [{_show(self.path)}]" if self.path else ""))


def _kind(value: Any) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return f"the string {shown(value[:60])!r}"
    if isinstance(value, (int, float)):
        return f"the number {value}"
    if isinstance(value, list):
        return "a list"
    if isinstance(value, dict):
        return "a table"
    return f"a {type(value).__name__}"


def _checked(table: _Table, key: str, value: str, check: Optional[Callable[[str], T]]) -> Any:
    if check is None:
        return value
    try:
        return check(value)
    except (argparse.ArgumentTypeError, ValueError) as error:
        raise table.fail(key, str(error)) from None


def _name(text: str) -> str:
    if not _NAME.match(text):
        raise ValueError(f"{shown(text)!r} is no name of 1 to 32 letters, digits, _ or -")
    return text


def _flight(text: str) -> str:
    if len(text) > 64 or not text.isprintable() or text != text.strip():
        raise ValueError(f"{shown(text)!r} is no flight name (1 to 64 printable characters, no blanks at either end)")
    return text


def _local_address(text: str) -> str:
    """An address of this machine to listen on: a literal, or a name it
    looks up itself (localhost)."""
    try:
        ipaddress.ip_address(text)
        return text
    except ValueError:
        pass
    try:
        socket.getaddrinfo(text, None)
    except (OSError, UnicodeError):
        raise ValueError(f"{shown(text)}: no such host") from None
    return text


def _http_url(text: str) -> str:
    try:
        checked = archive_url.checked_url(text)
    except archive_url.UrlError as error:
        raise ValueError(f"{shown(archive_url.without_credentials(text))}: {error}") from None
    if "@" in checked.partition("//")[2].partition("/")[0]:
        raise ValueError("a URL here holds no user or password; give a token from a file or the environment")
    return checked


def _address(text: str) -> str:
    if "\n" in text or "\r" in text:
        raise ValueError("an address is one line")
    _, address = parseaddr(text)
    if "@" not in address or address != address.strip():
        raise ValueError(f"{shown(text)!r} is no e-mail address")
    return text


# The parts.

def _station(file: _File, top: _Table) -> Station:
    table = top.table("station")
    if table is None:
        return Station()
    station = Station(table.text("call", None, callsign), table.text("locator", None, locator))
    table.done()
    return station


def _folder(file: _File, table: _Table) -> FolderSource:
    path = file.file_path(table.text("path"))
    if not os.path.isdir(path):
        raise table.fail("path", f"{shown(path)}: no such folder")
    kind = table.text("kind", None)
    if kind is not None and kind not in FOLDER_KINDS:
        raise table.fail("kind", f"{shown(kind)!r} is not one of {', '.join(FOLDER_KINDS)}")
    folder = FolderSource(path, kind, table.text("receiver", None, callsign), table.text("locator", None, locator))
    table.done()
    return folder


def _sources(file: _File, top: _Table) -> Sources:
    table = top.table("sources")
    if table is None:
        return Sources()
    wsjtx = pskreporter = archive = None
    part = table.table("wsjtx")
    if part is not None:
        wsjtx = WsjtxSource(part.text("address", "127.0.0.1", _local_address),
                            part.number("port", DEFAULT_WSJTX_PORT, low=1, high=65535, whole=True))
        part.done()
    part = table.table("pskreporter")
    if part is not None:
        pskreporter = PskReporterSource(part.text("broker", None, broker) or broker(DEFAULT_BROKER),
                                        part.texts("bands", (), band))
        part.done()
    part = table.table("archive")
    if part is not None:
        archive = ArchiveSource(part.text("url", ARCHIVE_URL, _http_url),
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


def _page(file: _File, top: _Table) -> Optional[Page]:
    table = top.table("page")
    if table is None:
        return None
    page = Page(table.text("address", "127.0.0.1", _local_address),
                table.number("port", DEFAULT_PAGE_PORT, low=0, high=65535, whole=True),
                table.texts("allowed_hosts", (), _allowed_host),
                table.text("tiles", None, tile_url), table.text("tiles_attribution", None))
    if page.tiles_attribution is not None and page.tiles is None:
        raise table.fail("tiles_attribution", "is the attribution of tiles, and no tiles are given")
    table.done()
    return page


def _host_name(text: str, wildcard: bool = False) -> str:
    """An address literal or a host name, as written: not looked up, so
    that a check needs no network."""
    host = text[1:-1] if text.startswith("[") and text.endswith("]") else text
    try:
        ipaddress.ip_address(host)
        return text
    except ValueError:
        pass
    name = host[2:] if wildcard and host.startswith("*.") else host
    if len(name) > 253 or not re.fullmatch(r"([A-Za-z0-9_-]{1,63}\.)*[A-Za-z0-9_-]{1,63}\.?", name):
        raise ValueError(f"{shown(text)!r} is no host name or address")
    return text


def _allowed_host(text: str) -> str:
    return _host_name(text, wildcard=True).lower()


def _sondehub(file: _File, top: _Table, flights: Optional[tuple[str, ...]]) -> Optional[Uploads]:
    table = top.table("sondehub")
    if table is None:
        return None
    url = table.text("url", SONDEHUB_URL, _http_url)
    payloads_table = table.table("payloads")
    if payloads_table is None:
        raise file.fail(table.path, "needs [sondehub.payloads]: each flight's payload name")
    payloads = {}
    for flight in list(payloads_table.values):
        _checked(payloads_table, flight, flight, _flight)
        _known(payloads_table, flight, flight, flights)
        payloads[flight] = payloads_table.text(flight, check=callsign)
    if not payloads:
        raise file.fail(payloads_table.path, "names no flight")
    payloads_table.done()
    table.done()
    return Uploads(payloads, url)


def _known(table: _Table, key: str, flight: str, flights: Optional[tuple[str, ...]]) -> None:
    if flights is not None and flight not in flights:
        raise table.fail(key, f"{shown(flight)!r} is not among the flights named at the top ({', '.join(flights)})")


def _secret(file: _File, table: _Table, name: str, required: bool) -> Optional[Secret]:
    """A secret from ``NAME_env`` (an environment variable) or ``NAME_file``."""
    from_env, from_file = f"{name}_env", f"{name}_file"
    if table.has(name):
        raise table.fail(name, f"a {name} is never written here: give {from_env} or {from_file}")
    if table.has(from_env) and table.has(from_file):
        raise table.fail(from_file, f"give {from_env} or {from_file}, not both")
    try:
        if table.has(from_env):
            variable = table.text(from_env, check=_name)
            file.secret_variables.append(variable)
            return Secret.from_environment(variable)
        if table.has(from_file):
            return Secret.from_file(table.text(from_file, check=file.file_path))
    except SecretError as error:
        raise table.fail(from_env if table.has(from_env) else from_file,
                         f"{shown(error.source)}: {shown(error.reason)}") from None
    if required:
        raise file.fail(table.path, f"needs {from_env} or {from_file}")
    return None


def _webhook(file: _File, table: _Table) -> WebhookSettings:
    style = table.text("style", "json")
    if style not in STYLES:
        raise table.fail("style", f"{shown(style)!r} is not one of {', '.join(STYLES)}")
    for key in ("priority", "tags"):
        if style != "ntfy" and table.has(key):
            raise table.fail(key, "is ntfy's: give style = \"ntfy\"")
    priority = table.text("priority", None)
    if priority is not None and priority not in NTFY_PRIORITIES:
        raise table.fail("priority", f"{shown(priority)!r} is not one of {', '.join(NTFY_PRIORITIES[:6])} or 1 ... 5")
    tags = table.texts("tags", (), _tag)
    return WebhookSettings(table.text("url", check=_http_url), style, priority, tags,
                           _secret(file, table, "token", False),
                           float(table.number("timeout_seconds", 15.0, low=0, high=600, above=True)))


def _tag(text: str) -> str:
    if not _TAG.match(text):
        raise ValueError(f"{shown(text)!r} is no tag (1 to 64 letters, digits, _ + or -)")
    return text


def _program(file: _File) -> Callable[[str], str]:
    def program(text: str) -> str:
        path = file.file_path(text) if os.sep in text else shutil.which(text)
        if path is None or not os.path.isfile(path) or not os.access(path, os.X_OK):
            raise ValueError(f"{shown(text)}: no such program" if path is None or not os.path.exists(path)
                             else f"{shown(text)}: not a program this user may run")
        return path
    return program


def _command(file: _File, table: _Table) -> CommandSettings:
    argv = table.texts("argv")
    if "\0" in "".join(argv):
        raise table.fail("argv", "holds a NUL character")
    program = _checked(table, "argv", argv[0], _program(file))
    return CommandSettings((program,) + tuple(argv[1:]),
                           float(table.number("timeout_seconds", 30.0, low=0, high=3600, above=True)))


def _mail(file: _File, table: _Table) -> MailSettings:
    security = table.text("security", "starttls")
    if security not in SECURITY:
        raise table.fail("security", f"{shown(security)!r} is not one of {', '.join(SECURITY)}")
    host = table.text("host", check=_host_name)
    port = table.number("port", 587 if security == "starttls" else 465, low=1, high=65535, whole=True)
    username = table.text("username", None)
    password = _secret(file, table, "password", username is not None)
    if username is None and password is not None:
        raise table.fail("password_env" if table.has("password_env") else "password_file",
                         "a password needs a username")
    ca_file = table.text("ca_file", None, file.file_path)
    if ca_file is not None and not os.path.isfile(ca_file):
        raise table.fail("ca_file", f"{shown(ca_file)}: no such file")
    return MailSettings(host, table.text("from", check=_address), table.texts("to", check=_address), port, security,
                        username, password, ca_file,
                        float(table.number("timeout_seconds", 30.0, low=0, high=600, above=True)))


_CHANNELS: dict[str, Callable[[_File, _Table], ChannelSettings]] = {
    "webhook": _webhook, "command": _command, "email": _mail}


def _channels(file: _File, table: Optional[_Table]) -> dict[str, ChannelSettings]:
    if table is None:
        return {}
    channels: dict[str, ChannelSettings] = {}
    for name in list(table.values):
        _checked(table, name, name, _name)
        part = table.table(name)
        assert part is not None
        kind = part.text("type")
        if kind not in _CHANNELS:
            raise part.fail("type", f"{shown(kind)!r} is not one of {', '.join(_CHANNELS)}")
        channels[name] = _CHANNELS[kind](file, part)
        part.done()
    table.done()
    return channels


def _hours(table: _Table) -> float:
    return float(table.number("hours", low=0, high=24 * 365, above=True))


def _rule(file: _File, table: _Table, regions: Mapping[str, Region]) -> Rule:
    kind = table.text("kind")
    if kind == "first-heard":
        return FirstHeard()
    if kind == "heard-again":
        return HeardAgain(_hours(table))
    if kind == "silent":
        return Silent(_hours(table))
    if kind == "below":
        return Below(float(table.number("altitude_m", low=-500, high=100_000)),
                     float(table.number("rearm_m", 100.0, low=0, high=10_000)))
    if kind == "landed":
        defaults = Landed()
        return Landed(float(table.number("ceiling_m", defaults.ceiling_m, low=-500, high=100_000)),
                      float(table.number("descent_m", defaults.descent_m, low=0, high=100_000, above=True)),
                      float(table.number("steady_m", defaults.steady_m, low=0, high=10_000)),
                      int(table.number("samples", defaults.samples, low=2, high=100, whole=True)))
    if kind == "region":
        name = table.text("region")
        if name not in regions:
            raise table.fail("region", f"no region {shown(name)!r} in [alerts.regions]")
        on = table.texts("on", ("entered", "left"))
        for item in on:
            if item not in ("entered", "left"):
                raise table.fail("on", f"{shown(item)!r} is not entered or left")
        return InRegion(regions[name], "entered" in on, "left" in on)
    raise table.fail("kind", f"{shown(kind)!r} is not one of first-heard, heard-again, silent, below, landed, region")


def _regions(file: _File, table: Optional[_Table]) -> dict[str, Region]:
    if table is None:
        return {}
    regions = {}
    for name in list(table.values):
        _checked(table, name, name, _name)
        part = table.table(name)
        assert part is not None
        path = part.text("file", check=file.file_path)
        try:
            regions[name] = read_region(name, path)
        except RegionError as error:
            raise part.fail("file", f"{shown(path)}: {shown(error.reason)}") from None
        except (OSError, UnicodeDecodeError) as error:
            raise part.fail("file", f"{shown(path)}: {shown(getattr(error, 'strerror', None) or str(error))}") from None
        part.done()
    table.done()
    return regions


def _alerts(file: _File, top: _Table, database: str, flights: Optional[tuple[str, ...]]) -> Optional[Alerts]:
    table = top.table("alerts")
    if table is None:
        return None
    memory = table.text("memory", None, file.file_path) or memory_path(database)
    channels = _channels(file, table.table("channels"))
    regions = _regions(file, table.table("regions"))
    retrying = Retrying(float(table.number("first_wait_seconds", 30.0, low=0, high=86_400, above=True)),
                        float(table.number("most_wait_seconds", 3600.0, low=0, high=86_400, above=True)),
                        int(table.number("tries", 12, low=1, high=1000, whole=True)))
    if retrying.most_wait_seconds < retrying.first_wait_seconds:
        raise table.fail("most_wait_seconds", "must be at least first_wait_seconds")
    rules = []
    for part in table.tables("rules"):
        rule = _rule(file, part, regions)
        named = part.texts("flights", None, _flight)
        for flight in named or ():
            _known(part, "flights", flight, flights)
        wanted = part.texts("channels", None)
        for name in wanted or ():
            if name not in channels:
                raise part.fail("channels", f"no channel {shown(name)!r} in [alerts.channels]")
        part.done()
        rules.append(AlertRule(rule, named, wanted))
    if not rules:
        raise file.fail(table.path, "needs at least one [[alerts.rules]]")
    if not channels:
        raise file.fail(table.path, "needs at least one channel in [alerts.channels]")
    table.done()
    # The secrets the station reads from its environment are not a program's to see.
    hidden = tuple(file.secret_variables)
    channels = {name: (CommandSettings(settings.argv, settings.timeout_seconds, hidden)
                       if isinstance(settings, CommandSettings) else settings)
                for name, settings in channels.items()}
    return Alerts(memory, tuple(rules), channels, retrying)


def parse_config(path: str, text: str) -> Config:
    """The configuration ``text`` (the file at ``path``) gives; ``ConfigError`` if any of it is bad."""
    try:
        values = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        found = re.search(r"\(at line (\d+), column \d+\)", str(error))
        reason = re.sub(r"\s*\(at line \d+, column \d+\)", "", str(error)) or "not TOML"
        raise ConfigError(path, int(found.group(1)) if found else 1, None,
                          f"not TOML: {shown(reason)}") from None
    file = _File(path, text)
    top = _Table(file, (), values)
    database = top.text("database", check=file.file_path)
    flights = top.texts("flights", None, _flight)
    config = Config(path, database, flights, _station(file, top), _sources(file, top), _page(file, top),
                    _sondehub(file, top, flights), _alerts(file, top, database, flights))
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
    lines = [f"database {config.database}", f"flights: {flights}"]
    lines.append(f"sources: {', '.join(config.sources.names()) or 'none'}")
    if config.page is not None:
        lines.append(f"page: {config.page.address}:{config.page.port}")
    if config.sondehub is not None:
        lines.append(f"sondehub: {', '.join(f'{flight} as {name}' for flight, name in config.sondehub.payloads.items())}")
    if config.alerts is not None:
        lines.append(f"alerts: {len(config.alerts.rules)} rules through {', '.join(config.alerts.channels)}; "
                     f"remembered in {config.alerts.memory}")
    return lines
