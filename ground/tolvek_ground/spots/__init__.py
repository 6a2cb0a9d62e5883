# SPDX-License-Identifier: MIT
"""Readers of spot files: wsprd's and WSJT-X's own, wsprnet's archives and
query results of the public WSPR database, each read as its program writes it.
Each name loads its module when first used (see ``lazy``)."""
from __future__ import annotations

from typing import TYPE_CHECKING

from ..lazy import lazy_package

if TYPE_CHECKING:
    from .kinds import KINDS
    from .model import ReadStats, SourceError, Spot
    from .opening import SpotFile, open_spots
    from .quick_filter import QuickFilter, quick_filter

__all__ = ["KINDS", "QuickFilter", "ReadStats", "SourceError", "Spot", "SpotFile", "open_spots", "quick_filter"]

lazy_package(__name__, {"KINDS": ".kinds", "ReadStats": ".model", "SourceError": ".model", "Spot": ".model",
                        "SpotFile": ".opening", "open_spots": ".opening", "QuickFilter": ".quick_filter",
                        "quick_filter": ".quick_filter"})
