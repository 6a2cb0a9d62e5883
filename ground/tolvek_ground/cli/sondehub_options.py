# SPDX-License-Identifier: MIT
"""What the commands that upload to SondeHub share: the values of their
options, the schema's position roles, and the messages of an upload."""

from __future__ import annotations

import argparse
import sys
from typing import Any

from ..archive import url as archive_url
from ..records import Schema
from ..sondehub.packets import has_position_roles
from ..sondehub.replies import Note
from .errors import BadInput
from .text import shown

from .options import callsign, locator  # noqa: F401 - the values of the options here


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
