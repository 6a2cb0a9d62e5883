# SPDX-License-Identifier: MIT
"""What a prediction refuses, with the facts as attributes."""

from __future__ import annotations

from typing import Optional


class GribError(Exception):
    """Forecast files that cannot be used: not GRIB, cut short, lacking a
    field, of different grids or runs. ``path`` is None where it is the
    files together."""

    def __init__(self, path: Optional[str], reason: str) -> None:
        super().__init__(reason if path is None else f"{path}: {reason}")
        self.path = path
        self.reason = reason


class PredictionError(Exception):
    """A start the files cannot carry: a time outside their steps, a place
    outside their region, an altitude outside their levels."""

    def __init__(self, reason: str) -> None:
        super().__init__(reason)
        self.reason = reason
