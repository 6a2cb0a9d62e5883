# SPDX-License-Identifier: MIT
"""What the air does to a rehearsal: the other trackers, the receivers and
their errors, propagation, the band's traffic and the trackers' clocks."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Optional, Tuple

from .receivers import Propagation

# Launch sites: ours, the other tracker's, the late tracker's.
OURS = (52.1, 5.2)
THEIRS = (47.3, 8.5)
LATE = (50.1, 14.4)
# Per format: our audio frequency, how far the other tracker sits from it by
# default, the band ordinary stations use and how far apart signals stay.
BANDS = {"wspr": (1530.0, -70.0, 1410.0, 1590.0, 12.0), "ft4": (1200.0, 450.0, 300.0, 2700.0, 90.0)}


@dataclass(frozen=True)
class Conditions:
    receivers: int = 4  # near the flights
    far_receivers: int = 0  # thousands of km away
    propagation: Propagation = field(default_factory=Propagation)
    receiver_error_hz: float = 0.0  # each receiver's own calibration error lies within this, either way
    report_jitter_hz: float = 1.0  # each report of each frame strays within this, either way
    drift_hz: float = 0.0  # each tracker's frequency moves within this, either way, from frame to frame
    other_offset_hz: Optional[float] = None  # the other tracker's audio frequency from ours (None: the format's)
    other_place: Tuple[float, float] = THEIRS
    other_early_minutes: float = 0.0  # switched on this long before ours, so its counter differs
    late_tracker_hz: Optional[float] = None  # a third tracker a slot late, this far from ours (None: none)
    ordinary: Tuple[int, int] = (2, 5)  # ordinary stations in a slot: fewest, most
    spacing_hz: Optional[float] = None  # how far apart they stay (None: the format's)
    time_offset_s: float = 0.0  # every tracker's frames go out this late (early when negative)
    named_receivers: bool = False  # the station reads the spots as the public archive has them

    def other_hz(self, format_name: str) -> float:
        ours, offset = BANDS[format_name][:2]
        return ours + (offset if self.other_offset_hz is None else self.other_offset_hz)

    def spacing(self, format_name: str) -> float:
        return BANDS[format_name][4] if self.spacing_hz is None else self.spacing_hz

    def described(self) -> str:
        """What differs from the default air, for the report."""
        defaults = Conditions()
        said = []
        for name in self.__dataclass_fields__:
            if name in ("receivers", "far_receivers"):
                continue  # the report's first line has them
            value = getattr(self, name)
            if value != getattr(defaults, name):
                said.append(f"{name.replace('_', ' ')} {value}")
        return ", ".join(said)
