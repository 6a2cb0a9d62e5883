# SPDX-License-Identifier: MIT
"""Uploading to SondeHub as a live run shows its records: the options, and
the uploads' start and end as the live commands report them."""

from __future__ import annotations

import argparse
import sys
from typing import Callable, Optional

from ..records import Schema
from ..sondehub import client as sondehub_client
from ..sondehub.background import FINISH_SECONDS, BackgroundUpload
from ..sondehub.upload import Station
from .options import seconds
from .sondehub_options import callsign, locator, show_note, show_retry, station_options, url
from .text import shown


def upload_options(command: argparse.ArgumentParser, station: bool = True) -> None:
    """``station``: with the options naming this station, for its own receptions."""
    uploading = command.add_argument_group("uploading to SondeHub")
    uploading.add_argument("--upload-sondehub", type=callsign, metavar="NAME",
                           help="upload each record with a position to SondeHub as it is printed, as the "
                                "payload NAME")
    uploading.add_argument("--sondehub-url", type=url, default=sondehub_client.DEFAULT_URL, metavar="URL",
                           help="the API's telemetry URL (default %(default)s)")
    uploading.add_argument("--sondehub-finish-seconds", type=seconds, default=FINISH_SECONDS, metavar="S",
                           help="how long the records still waiting get once the run ends (default %(default)s)")
    if station:
        station_options(uploading, " (default: as WSJT-X's Status names it)")


def _valid(check: Callable[[str], str], text: str) -> bool:
    try:
        check(text)
        return True
    except argparse.ArgumentTypeError:
        return False


def start_uploads(args: argparse.Namespace, schema: Schema, command: str,
                  heard_station: Callable[[], tuple[str, str]] = lambda: ("", "")) -> Optional[BackgroundUpload]:
    """The uploads of a live run, if asked for. ``heard_station`` gives the
    call sign and locator the station's own software last named, used
    where ``--station`` and ``--station-locator`` are not given."""
    if args.upload_sondehub is None:
        return None

    def station() -> Station:
        call, grid = heard_station()
        return Station(getattr(args, "station", None) or (call if call and _valid(callsign, call) else None),
                       getattr(args, "station_locator", None) or (grid if grid and _valid(locator, grid) else None))

    return BackgroundUpload(
        args.db, schema, args.upload_sondehub, args.sondehub_url, station,
        noted=lambda note, packets: show_note(command, note, packets),
        failed=lambda text: print(f"{command}: upload to SondeHub failed: {shown(text)}", file=sys.stderr,
                                  flush=True),
        tried=lambda reason, wait: show_retry(command, reason, wait), finish_seconds=args.sondehub_finish_seconds)


def finish_uploads(uploads: Optional[BackgroundUpload], command: str) -> None:
    """Gives the records still waiting a short while, and sums up."""
    if uploads is None:
        return
    left = uploads.close() + uploads.dropped
    counts = uploads.counts
    line = (f"{command}: SondeHub took {counts.packets} packets of {counts.records} records in {counts.requests} "
            f"requests, {counts.warned} with a warning, {counts.refused} refused")
    failures = sum(uploads.failures.values())
    if failures:
        line += f"; {failures} uploads failed"
    if left:
        line += f"; {left} records not uploaded yet"
    if failures or left or counts.refused:
        line += " (upload sondehub sends what was not taken)"
    print(line, file=sys.stderr)
