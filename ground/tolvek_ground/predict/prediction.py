# SPDX-License-Identifier: MIT
"""A float prediction as a plain value: where it starts, from which run,
and a line of times and places for each altitude of its fan; with the form
it takes as JSON (``to_dict``/``from_dict``), for a file, a table or a page."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Optional

#: The version of ``to_dict``'s form; ``from_dict`` reads this one.
FORM = 1
#: Why a line ends: at the time asked for (or the files' last step), or at the edge of the files' region.
ENDS = ("time", "region")


@dataclass(frozen=True)
class Start:
    """Where and when the balloon was last known."""
    time: float                    # Unix seconds
    latitude: float                # degrees
    longitude: float               # degrees, -180 ... 180
    altitude: float                # metres
    schema: Optional[str] = None   # the schema of the record it comes from


@dataclass(frozen=True)
class Line:
    """The path at one altitude: (Unix seconds, latitude, longitude) from
    the start on. ``held_seconds``: the time its altitude lay outside the
    levels of some grid column around it, where the nearest level's wind was taken."""
    altitude: float
    points: tuple[tuple[float, float, float], ...]
    end: str
    held_seconds: float = 0.0


@dataclass(frozen=True)
class Prediction:
    start: Start
    run: float                     # Unix seconds of the forecast run's start
    until: float                   # Unix seconds the prediction was asked to reach
    step_seconds: float            # the integration's step
    lines: tuple[Line, ...]        # from the lowest altitude up

    def centre(self) -> Line:
        """The line at the start's own altitude (the fan's middle)."""
        return self.lines[len(self.lines) // 2]

    def to_dict(self) -> dict[str, Any]:
        start = self.start
        return {
            "form": FORM, "run": self.run, "until": self.until, "step_seconds": self.step_seconds,
            "start": {"time": start.time, "latitude": start.latitude, "longitude": start.longitude,
                      "altitude": start.altitude, "schema": start.schema},
            "lines": [{"altitude": line.altitude, "end": line.end, "held_seconds": line.held_seconds,
                       "points": [[time, round(lat, 6), round(lon, 6)] for time, lat, lon in line.points]}
                      for line in self.lines],
        }

    @classmethod
    def from_dict(cls, data: dict[str, Any]) -> Prediction:
        """The prediction ``to_dict`` gave; ``ValueError`` for any other form."""
        try:
            if data["form"] != FORM:
                raise ValueError(f"a prediction of form {data['form']!r}, not {FORM}")
            start = data["start"]
            lines = tuple(Line(float(line["altitude"]),
                               tuple((float(t), float(lat), float(lon)) for t, lat, lon in line["points"]),
                               str(line["end"]), float(line["held_seconds"])) for line in data["lines"])
            return cls(Start(float(start["time"]), float(start["latitude"]), float(start["longitude"]),
                             float(start["altitude"]), start.get("schema")),
                       float(data["run"]), float(data["until"]), float(data["step_seconds"]), lines)
        except (KeyError, TypeError) as error:
            raise ValueError(f"not a prediction: {error!r}") from None
