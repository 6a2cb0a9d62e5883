# SPDX-License-Identifier: MIT
"""The latest float prediction of each flight, kept in the station
database beside its records for the page to show.

The table is this module's own, made the first time a prediction is
stored and outside the store's version: a database without it has no
predictions, and older code opening it passes it over. A row a flight
(by the flight's name): the prediction in its JSON form (its lines with
their times, the run, the start), the fan's spread and when it was made.
"""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from typing import Any, Optional

from .store import Store

TABLE = "predictions"

_CREATE = f"""CREATE TABLE IF NOT EXISTS {TABLE} (
    flight TEXT PRIMARY KEY,           -- the flight's name
    made REAL NOT NULL,                -- Unix seconds it was made
    run REAL NOT NULL,                 -- Unix seconds of the forecast run's start
    start REAL NOT NULL,               -- Unix seconds of the record it starts from
    spread REAL NOT NULL,              -- metres below and above the start's altitude
    prediction TEXT NOT NULL           -- the prediction's JSON form (its lines with times)
)"""


class UnreadablePrediction(ValueError):
    """A row this module did not write as it stands (edited, or damaged)."""

    def __init__(self, flight: str, reason: str) -> None:
        super().__init__(f"the prediction of {flight!r} cannot be read: {reason}")
        self.flight = flight
        self.reason = reason


@dataclass(frozen=True)
class StoredPrediction:
    flight: str
    made: float
    run: float
    start: float
    spread: float
    prediction: dict[str, Any]      # the JSON form of ``tolvek_ground.predict.Prediction``


def store_prediction(store: Store, flight: str, prediction: dict[str, Any], spread: float, made: float) -> None:
    """Keeps ``prediction`` (a ``Prediction.to_dict()``) as ``flight``'s
    latest, in place of any before it."""
    text = json.dumps(prediction, separators=(",", ":"), allow_nan=False)
    with store.transaction():
        store.execute(_CREATE)
        store.execute(f"INSERT INTO {TABLE} (flight, made, run, start, spread, prediction) VALUES (?, ?, ?, ?, ?, ?) "
                      "ON CONFLICT (flight) DO UPDATE SET made = excluded.made, run = excluded.run, "
                      "start = excluded.start, spread = excluded.spread, prediction = excluded.prediction",
                      (flight, made, float(prediction["run"]), float(prediction["start"]["time"]), spread, text))


def stored_prediction(store: Store, flight: str) -> Optional[StoredPrediction]:
    """``flight``'s latest prediction; None where none was stored.
    ``UnreadablePrediction`` for a row that is not one this module wrote."""
    if not store.table_exists(TABLE):
        return None
    row = store.execute(f"SELECT made, run, start, spread, prediction FROM {TABLE} WHERE flight = ?",
                        (flight,)).fetchone()
    if row is None:
        return None
    try:
        made, run, start, spread = (float(value) for value in row[:4])
        prediction = json.loads(row[4], parse_constant=_no_constant)
        if not isinstance(prediction, dict) or not all(map(math.isfinite, (made, run, start, spread))):
            raise ValueError("not an object")
    except (TypeError, ValueError) as error:
        raise UnreadablePrediction(flight, str(error)) from None
    return StoredPrediction(flight, made, run, start, spread, prediction)


def _no_constant(name: str) -> None:
    raise ValueError(f"{name} is no number JSON holds")


def prediction_made(store: Store, flight: str) -> Optional[float]:
    """When ``flight``'s latest prediction was made, without reading it;
    None where none was stored."""
    if not store.table_exists(TABLE):
        return None
    row = store.execute(f"SELECT made FROM {TABLE} WHERE flight = ?", (flight,)).fetchone()
    return None if row is None else float(row[0])
