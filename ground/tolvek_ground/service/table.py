# SPDX-License-Identifier: MIT
"""Reading a configuration's tables: each key taken by its type and
checked, a key left over refused, every refusal a ``ConfigError`` naming
the file, the line and the key."""

from __future__ import annotations

import argparse
import ipaddress
import math
import os
import re
import socket
from email.utils import parseaddr
from typing import Any, Callable, Optional, TypeVar

from ..archive import url as archive_url
from ..cli.text import shown
from .key_lines import Path, key_lines, line_of

T = TypeVar("T")
_NAME = re.compile(r"[A-Za-z0-9_-]{1,32}\Z")


class ConfigError(Exception):
    """A configuration refused: ``path``, ``line`` (1-based) and ``key``
    (dotted, None for the file as a whole) say where, ``reason`` why."""

    def __init__(self, path: str, line: int, key: Optional[str], reason: str) -> None:
        super().__init__(f"{path}:{line}: {key}: {reason}" if key else f"{path}:{line}: {reason}")
        self.path = path
        self.line = line
        self.key = key
        self.reason = reason


def dotted(path: Path) -> str:
    return ".".join(str(part) for part in path if isinstance(part, str))


class File:
    """The file read: where its keys are, the folder its relative paths are
    taken from, and the environment variables its secrets came from."""

    def __init__(self, path: str, text: str) -> None:
        self.path = path
        self.folder = os.path.dirname(os.path.abspath(path))
        self.lines = key_lines(text)
        self.secret_variables: list[str] = []

    def fail(self, where: Path, reason: str) -> ConfigError:
        return ConfigError(self.path, line_of(self.lines, where), dotted(where) or None, reason)

    def file_path(self, value: str) -> str:
        return os.path.normpath(os.path.join(self.folder, os.path.expanduser(value)))


MISSING: Any = object()


class Table:
    """One table of the file: its keys taken one by one, then ``done``
    refuses any left over."""

    def __init__(self, file: File, path: Path, values: Any) -> None:
        self.file = file
        self.path = path
        if not isinstance(values, dict):
            raise file.fail(path, f"must be a table, not {kind_of(values)}")
        self.values = values
        self.taken: set[str] = set()

    def has(self, key: str) -> bool:
        return key in self.values

    def at(self, key: str) -> Path:
        return self.path + (key,)

    def fail(self, key: str, reason: str) -> ConfigError:
        return self.file.fail(self.at(key), reason)

    def raw(self, key: str, default: Any = MISSING) -> Any:
        self.taken.add(key)
        if key not in self.values:
            if default is MISSING:
                raise self.file.fail(self.path, f"needs the key {key!r}")
            return default
        return self.values[key]

    def text(self, key: str, default: Any = MISSING, check: Optional[Callable[[str], T]] = None) -> Any:
        value = self.raw(key, default)
        if value is default and key not in self.values:
            return value
        if not isinstance(value, str):
            raise self.fail(key, f"must be a string, not {kind_of(value)}")
        if not value:
            raise self.fail(key, "must not be empty")
        if "\0" in value:
            raise self.fail(key, "holds a NUL character")   # no path, program or name has one
        return checked(self, key, value, check)

    def number(self, key: str, default: Any = MISSING, *, low: float, high: float = math.inf,
               above: bool = False, whole: bool = False) -> Any:
        value = self.raw(key, default)
        if key not in self.values:
            return value
        allowed = (int,) if whole else (int, float)
        if isinstance(value, bool) or not isinstance(value, allowed):
            raise self.fail(key, f"must be {'a whole number' if whole else 'a number'}, not {kind_of(value)}")
        if not math.isfinite(value) or (value <= low if above else value < low) or value > high:
            lowest = f"above {low:g}" if above else f"at least {low:g}"
            bound = lowest if high == math.inf else f"{lowest} and at most {high:g}"
            raise self.fail(key, f"must be {bound}, not {value:g}")
        return value

    def flag(self, key: str, default: bool) -> bool:
        value = self.raw(key, default)
        if not isinstance(value, bool):
            raise self.fail(key, f"must be true or false, not {kind_of(value)}")
        return value

    def texts(self, key: str, default: Any = MISSING, check: Optional[Callable[[str], T]] = None,
              empty: bool = False) -> Any:
        value = self.raw(key, default)
        if key not in self.values:
            return value
        if not isinstance(value, list) or not all(isinstance(item, str) and item for item in value):
            raise self.fail(key, f"must be a list of strings, not {kind_of(value)}")
        if not value and not empty:
            raise self.fail(key, "must not be empty")
        if any("\0" in item for item in value):
            raise self.fail(key, "holds a NUL character")
        if len(set(value)) != len(value):
            raise self.fail(key, "names one more than once")
        return tuple(checked(self, key, item, check) for item in value)

    def table(self, key: str) -> Optional["Table"]:
        value = self.raw(key, None)
        return None if value is None else Table(self.file, self.at(key), value)

    def tables(self, key: str) -> list["Table"]:
        value = self.raw(key, [])
        if not isinstance(value, list) or not all(isinstance(item, dict) for item in value):
            raise self.fail(key, f"must be an array of tables ([[{dotted(self.at(key))}]]), not {kind_of(value)}")
        return [Table(self.file, self.at(key) + (index,), item) for index, item in enumerate(value)]

    def done(self) -> None:
        for key in self.values:
            if key not in self.taken:
                raise self.fail(key, "no such key" + (f" in [{dotted(self.path)}]" if self.path else ""))


def kind_of(value: Any) -> str:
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


def checked(table: Table, key: str, value: str, check: Optional[Callable[[str], T]]) -> Any:
    if check is None:
        return value
    try:
        return check(value)
    except (argparse.ArgumentTypeError, ValueError) as error:
        raise table.fail(key, str(error)) from None


def simple_name(text: str) -> str:
    if not _NAME.match(text):
        raise ValueError(f"{shown(text)!r} is no name of 1 to 32 letters, digits, _ or -")
    return text


def flight_name(text: str) -> str:
    if len(text) > 64 or not text.isprintable() or text != text.strip():
        raise ValueError(f"{shown(text)!r} is no flight name (1 to 64 printable characters, no blanks at either end)")
    return text


def local_address(text: str) -> str:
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


def http_url(text: str) -> str:
    try:
        checked = archive_url.checked_url(text)
    except archive_url.UrlError as error:
        raise ValueError(f"{shown(archive_url.without_credentials(text))}: {error}") from None
    if "@" in checked.partition("//")[2].partition("/")[0]:
        raise ValueError("a URL here holds no user or password; give a token from a file or the environment")
    return checked


def mail_address(text: str) -> str:
    if "\n" in text or "\r" in text:
        raise ValueError("an address is one line")
    _, address = parseaddr(text)
    if "@" not in address or address != address.strip():
        raise ValueError(f"{shown(text)!r} is no e-mail address")
    return text


def host_name(text: str, wildcard: bool = False) -> str:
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


def known_flight(table: Table, key: str, flight: str, flights: Optional[tuple[str, ...]]) -> None:
    if flights is not None and flight not in flights:
        raise table.fail(key, f"{shown(flight)!r} is not among the flights named at the top ({', '.join(flights)})")
