# SPDX-License-Identifier: MIT
"""What the commands that upload to SondeHub share: the values of their
options, the schema's position roles, and the messages of an upload."""

from __future__ import annotations

import argparse
import re
import sys
from typing import Any

from ..archive import url as archive_url
from ..locator import locator_centre
from ..records import Schema
from ..sondehub.packets import has_position_roles
from ..sondehub.replies import Note
from .errors import BadInput
from .text import shown

_CALLSIGN = re.compile(r"[A-Za-z0-9][A-Za-z0-9/_-]{0,31}\Z")


def callsign(text: str) -> str:
    """A payload's or a station's call sign: letters, digits, / _ -, at most 32."""
    if not _CALLSIGN.match(text):
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a call sign of 1 to 32 letters, digits, / _ or -")
    return text


def locator(text: str) -> str:
    if locator_centre(text) is None:
        raise argparse.ArgumentTypeError(f"{shown(text)} is not a Maidenhead locator of 4 to 10 characters")
    return text.strip()


def url(text: str) -> str:
    try:
        return archive_url.checked_url(text)
    except archive_url.UrlError as error:
        raise argparse.ArgumentTypeError(f"{shown(archive_url.without_credentials(text))}: {error}") from None


def station_options(command: argparse.ArgumentParser, default: str = "") -> None:
    """``default`` says where the values come from when not given."""
    command.add_argument("--station", type=callsign, metavar="CALL",
                         help="this station's call sign, for the receptions that name no receiver (its own "
                              f"files, WSJT-X){default}")
    command.add_argument("--station-locator", type=locator, metavar="GRID",
                         help=f"this station's Maidenhead locator, sent as its position{default}")


def check_position_roles(schema: Schema) -> None:
    """Bad input unless the schema says where its tracker is: SondeHub takes
    no packet without latitude, longitude and altitude."""
    if not has_position_roles(schema):
        missing = [role for role in ("latitude", "longitude", "altitude") if schema.role(role) is None]
        raise BadInput(f"{shown(schema.name)}: SondeHub needs a position, and no field has the role "
                       f"{' or '.join(missing)}")


def show_note(command: str, note: Note, packets: list[dict[str, Any]]) -> None:
    """A warning or an error of SondeHub's about packets, on standard error."""
    kind = "refused" if note.error else "warned of"
    if note.uploader is None or note.datetime is None:
        what = "a packet it did not name"
    else:
        what = f"the packet of {shown(note.uploader)} at {shown(note.datetime)}"
        if not packets:
            what += " (not one this request sent)"
    print(f"{command}: SondeHub {kind} {what}: {shown(note.message)}", file=sys.stderr)


def show_retry(command: str, reason: str, wait: float) -> None:
    print(f"{command}: SondeHub: {shown(reason)}; trying again in {wait:g} s", file=sys.stderr, flush=True)
