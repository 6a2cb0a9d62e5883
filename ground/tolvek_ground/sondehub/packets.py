# SPDX-License-Identifier: MIT
"""SondeHub's amateur telemetry packets: one for each record and receiver
that heard it, as SondeHub asks of gateways relaying spots.

The times are the record's own: ``datetime`` is the start of its first slot,
``time_received`` the end of the slot of the last of its frames that
receiver heard. Uploading again later sends the same times.
"""

from __future__ import annotations

import datetime
from dataclasses import dataclass
from typing import Any, Iterable, Optional

from .. import __version__
from ..locator import locator_centre
from ..records import Schema
from ..records.position import position
from ..records.slots import slot_start
from ..station.store import RecordRow

SOFTWARE_NAME = "tolvek-ground"
SOFTWARE_VERSION = __version__

#: The roles SondeHub has a field for, and the factor from the role's unit to SondeHub's.
ROLE_FIELDS = {
    "temperature": ("temp", 1.0),           # °C
    "battery": ("batt", 1.0),               # V
    "satellites": ("sats", 1.0),
    "speed": ("vel_h", 1 / 3.6),            # km/h to m/s
    "climb": ("vel_v", 1.0),                # m/s
    "heading": ("heading", 1.0),            # degrees
    "pressure": ("pressure", 1.0),          # hPa
}
MODULATIONS = {"wspr": "WSPR", "ft4": "FT4", "jt9": "JT9"}

# Older than this, a record is historical: SondeHub hides records further
# than 24 hours from its clock unless they say so. A margin for the
# request's way and for clocks a little apart.
HISTORICAL_SECONDS = 24 * 3600 - 600


@dataclass(frozen=True)
class Heard:
    """One receiver's reports of a record's frames: its best SNR and the
    frequency of that report, its locator, and the last slot it heard."""

    receiver: str
    snr: int
    frequency_hz: float
    grid: Optional[str]
    last_slot: int


def heard_by(receptions: Iterable[tuple[str, int, float, Optional[str], int]]) -> list[Heard]:
    """Receptions (reporter, snr, frequency_hz, grid, slot) of a record's
    frames, one ``Heard`` for each receiver, by receiver. The best SNR
    wins, among equal ones the lowest frequency; the locator is that of the
    latest report that has one."""
    best: dict[str, tuple[int, float]] = {}
    grids: dict[str, tuple[int, str]] = {}
    last: dict[str, int] = {}
    for reporter, snr, frequency, grid, slot in receptions:
        known = best.get(reporter)
        if known is None or (snr, -frequency) > (known[0], -known[1]):
            best[reporter] = (snr, frequency)
        if grid and (reporter not in grids or slot >= grids[reporter][0]):
            grids[reporter] = (slot, grid)
        last[reporter] = max(slot, last.get(reporter, slot))
    return [Heard(name, best[name][0], best[name][1], grids[name][1] if name in grids else None, last[name])
            for name in sorted(best)]


def sondehub_time(seconds: float) -> str:
    """``YYYY-MM-DDTHH:MM:SS.ffffffZ``, UTC, as SondeHub takes times."""
    moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=round(seconds * 1e6))
    return moment.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def has_position_roles(schema: Schema) -> bool:
    return all(schema.role(role) is not None for role in ("latitude", "longitude", "altitude"))


def telemetry(schema: Schema, row: RecordRow) -> Optional[dict[str, Any]]:
    """The packet fields a record gives, the same for each receiver: its
    time, position and the fields whose roles SondeHub names; None when its
    position (latitude, longitude and altitude) has not arrived whole."""
    where = position(schema, row.fields)
    if where is None or where.altitude is None:
        return None
    fields: dict[str, Any] = {
        "datetime": sondehub_time(row.start),
        "lat": where.latitude,
        "lon": where.longitude,
        "alt": where.altitude,
    }
    for role, (name, factor) in ROLE_FIELDS.items():
        field = schema.role(role)
        value = row.fields.get(field.name) if field is not None else None
        if field is None or not isinstance(value, int) or isinstance(value, bool):
            continue
        shown = float(field.shown(value)) * factor  # type: ignore[arg-type]
        fields[name] = round(shown) if name == "sats" else round(shown, 6)
    return fields


def packet(schema: Schema, row: RecordRow, fields: dict[str, Any], heard: Heard, payload: str, uploader: str,
           uploader_grid: Optional[str], now: float) -> dict[str, Any]:
    """One receiver's packet of a record, as SondeHub takes it."""
    received = min(slot_start(heard.last_slot + 1, schema.slot_seconds), now)
    result: dict[str, Any] = {
        "software_name": SOFTWARE_NAME,
        "software_version": SOFTWARE_VERSION,
        "uploader_callsign": uploader,
        "time_received": sondehub_time(received),
        "payload_callsign": payload,
        **fields,
        "frequency": round(heard.frequency_hz / 1e6, 6),
        "snr": heard.snr,
        "modulation": MODULATIONS[schema.format],
    }
    centre = locator_centre(uploader_grid) if uploader_grid else None
    if centre is not None:
        # SondeHub takes [lat, lon, alt]; a locator says nothing of the altitude.
        result["uploader_position"] = [centre[0], centre[1], None]
    if now - row.start > HISTORICAL_SECONDS:
        result["historical"] = True
    return result
