# SPDX-License-Identifier: MIT
"""The ``[alerts]`` part of the configuration: the channels and how each
delivers, the regions, the rules and which flights and channels each
takes, and how deliveries are tried again."""

from __future__ import annotations

import os
import re
import shutil
from dataclasses import dataclass
from typing import Callable, Mapping, Optional, Union

from ..alerts import (Below, CommandSettings, FirstHeard, HeardAgain, InRegion, Landed, MailSettings, Region,
                      RegionError, Retrying, Rule, Secret, SecretError, Silent, WebhookSettings, memory_path,
                      read_region)
from ..alerts.mail import SECURITY
from ..alerts.webhook import NTFY_PRIORITIES, STYLES
from ..cli.text import shown
from .table import (File, Table, checked, flight_name, host_name, http_url, known_flight, mail_address,
                    simple_name)

_TAG = re.compile(r"[A-Za-z0-9_+-]{1,64}\Z")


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


def _secret(file: File, table: Table, name: str, required: bool) -> Optional[Secret]:
    """A secret from ``NAME_env`` (an environment variable) or ``NAME_file``."""
    from_env, from_file = f"{name}_env", f"{name}_file"
    if table.has(name):
        raise table.fail(name, f"a {name} is never written here: give {from_env} or {from_file}")
    if table.has(from_env) and table.has(from_file):
        raise table.fail(from_file, f"give {from_env} or {from_file}, not both")
    try:
        if table.has(from_env):
            variable = table.text(from_env, check=simple_name)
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


def _webhook(file: File, table: Table) -> WebhookSettings:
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
    return WebhookSettings(table.text("url", check=http_url), style, priority, tags,
                           _secret(file, table, "token", False),
                           float(table.number("timeout_seconds", 15.0, low=0, high=600, above=True)))


def _tag(text: str) -> str:
    if not _TAG.match(text):
        raise ValueError(f"{shown(text)!r} is no tag (1 to 64 letters, digits, _ + or -)")
    return text


def _program(file: File) -> Callable[[str], str]:
    def program(text: str) -> str:
        path = file.file_path(text) if os.sep in text else shutil.which(text)
        if path is None or not os.path.isfile(path) or not os.access(path, os.X_OK):
            raise ValueError(f"{shown(text)}: no such program" if path is None or not os.path.exists(path)
                             else f"{shown(text)}: not a program this user may run")
        return path
    return program


def _command(file: File, table: Table) -> CommandSettings:
    argv = table.texts("argv")
    program = checked(table, "argv", argv[0], _program(file))
    return CommandSettings((program,) + tuple(argv[1:]),
                           float(table.number("timeout_seconds", 30.0, low=0, high=3600, above=True)))


def _mail(file: File, table: Table) -> MailSettings:
    security = table.text("security", "starttls")
    if security not in SECURITY:
        raise table.fail("security", f"{shown(security)!r} is not one of {', '.join(SECURITY)}")
    host = table.text("host", check=host_name)
    port = table.number("port", 587 if security == "starttls" else 465, low=1, high=65535, whole=True)
    username = table.text("username", None)
    password = _secret(file, table, "password", username is not None)
    if username is None and password is not None:
        raise table.fail("password_env" if table.has("password_env") else "password_file",
                         "a password needs a username")
    ca_file = table.text("ca_file", None, file.file_path)
    if ca_file is not None and not os.path.isfile(ca_file):
        raise table.fail("ca_file", f"{shown(ca_file)}: no such file")
    return MailSettings(host, table.text("from", check=mail_address), table.texts("to", check=mail_address),
                        port, security, username, password, ca_file,
                        float(table.number("timeout_seconds", 30.0, low=0, high=600, above=True)))


_CHANNELS: dict[str, Callable[[File, Table], ChannelSettings]] = {
    "webhook": _webhook, "command": _command, "email": _mail}


def _channels(file: File, table: Optional[Table]) -> dict[str, ChannelSettings]:
    if table is None:
        return {}
    channels: dict[str, ChannelSettings] = {}
    for name in list(table.values):
        checked(table, name, name, simple_name)
        part = table.table(name)
        assert part is not None
        kind = part.text("type")
        if kind not in _CHANNELS:
            raise part.fail("type", f"{shown(kind)!r} is not one of {', '.join(_CHANNELS)}")
        channels[name] = _CHANNELS[kind](file, part)
        part.done()
    table.done()
    return channels


def _hours(table: Table) -> float:
    return float(table.number("hours", low=0, high=24 * 365, above=True))


def _rule(file: File, table: Table, regions: Mapping[str, Region]) -> Rule:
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


def _regions(file: File, table: Optional[Table]) -> dict[str, Region]:
    if table is None:
        return {}
    regions = {}
    for name in list(table.values):
        checked(table, name, name, simple_name)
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


def alerts(file: File, top: Table, database: str, flights: Optional[tuple[str, ...]]) -> Optional[Alerts]:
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
        named = part.texts("flights", None, flight_name)
        for flight in named or ():
            known_flight(part, "flights", flight, flights)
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
