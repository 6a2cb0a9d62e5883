# SPDX-License-Identifier: MIT
"""Spots as receivers report them: our records' frames, others' frames, noise."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Iterable, Optional, Sequence

import framedecode

from tolvek_ground import Schema
from tolvek_ground.assemble import AssembledRecord, CandidateFrame
from tolvek_ground.spots import Spot

EXAMPLES = Path(__file__).resolve().parents[3] / "examples"
TRACKER = Schema.load(str(EXAMPLES / "tracker.json"))
# The same record with an 8-bit check, which lets a wrong combination of two
# trackers' frames through about once in 256.
TRACKER_CRC8 = Schema.from_dict({**json.loads((EXAMPLES / "tracker.json").read_text()), "check": "crc8"})
TRACKER_CRC16 = Schema.from_dict({**json.loads((EXAMPLES / "tracker.json").read_text()), "check": "crc16"})
# Two WSPR frames, no check, any start slot.
PLAIN = Schema.from_dict(
    {"name": "plain", "format": "wspr", "fields": [{"name": n, "bits": w} for n, w in (("a", 30), ("b", 30), ("c", 17))]}
)
# Two WSPR frames with a check, any start slot.
PROBE_LAYOUT = {
    "name": "probe",
    "format": "wspr",
    "check": "crc8",
    "fields": [{"name": "a", "bits": 30}, {"name": "b", "bits": 30}],
}
PROBE = Schema.from_dict(PROBE_LAYOUT)
# Six WSPR frames, no check: the sequence characters 0, 1, Q come round twice.
SIX = Schema.from_dict({"name": "six", "format": "wspr", "fields": [{"name": f"f{n}", "bits": 30} for n in range(7)]})

# A slot the tracker may start in (every 5th slot, offset 2), in 2026.
START = 14_800_002
FREQUENCY = 14_097_060.0
RECEIVERS = [f"R{n:02d}" for n in range(100)]


def tracker_values(counter: int = 7) -> dict[str, object]:
    return {
        "latitude_e4": 482140,
        "longitude_e4": 115620,
        "altitude_m": 12340,
        "temperature_c": -41,
        "voltage_mv": 3350,
        "speed_kmh": 86,
        "satellites": 9,
        "gps_fix": True,
        "phase": "float",
        "counter": counter,
    }


def calibration(reporter: str) -> float:
    """Each receiver's own frequency error: a few Hz, the same for all it hears."""
    return float(sum(map(ord, reporter)) % 11 - 5)


def spots(
    schema: Schema,
    frame: str,
    slot: int,
    reporters: Iterable[str],
    frequency: float = FREQUENCY,
    snr: int = -14,
    offsets: Optional[dict[str, float]] = None,
) -> list[Spot]:
    """How each receiver reports ``frame`` sent at ``frequency`` in ``slot``."""
    if schema.format == "wspr":
        message = framedecode.wspr_message(frame)
        callsign, locator, power = message.callsign, message.locator, message.power_dbm
        text = f"{callsign} {locator} {power}"
    else:
        callsign, locator, power, text = "", "", None, frame.rstrip()
    result = []
    for reporter in reporters:
        error = (offsets or {}).get(reporter, calibration(reporter))
        result.append(
            Spot(
                time=int(slot * schema.slot_seconds),
                mode=schema.format,
                frequency_hz=frequency + error,
                snr=snr,
                reporter=reporter,
                reporter_grid="JO31",
                callsign=callsign,
                locator=locator,
                power_dbm=power,
                message=text,
                line=1,
            )
        )
    return result


def transmit(
    schema: Schema,
    frames: Sequence[str],
    start: int,
    reporters: Sequence[str] = RECEIVERS[:20],
    frequency: float = FREQUENCY,
    lost: Iterable[int] = (),
) -> list[Spot]:
    """A record's frames sent from ``start`` on, each heard by ``reporters``."""
    lost = set(lost)
    result = []
    for position, frame in enumerate(frames):
        if position not in lost:
            result += spots(schema, frame, start + position * schema.interval_slots, reporters, frequency)
    return result


def texts(record: AssembledRecord) -> list[Optional[str]]:
    return [frame.text if frame is not None else None for frame in record.frames]


def holding(records: Sequence[AssembledRecord], text: str) -> list[AssembledRecord]:
    """The records one of whose frames is ``text``."""
    return [record for record in records if text in texts(record)]


def frame_texts(frames: Sequence[CandidateFrame]) -> list[str]:
    return [frame.text for frame in frames]
