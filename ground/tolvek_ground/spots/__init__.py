# SPDX-License-Identifier: MIT
"""Readers of spot files: wsprd's and WSJT-X's own, wsprnet's archives and
query results of the public WSPR database, each read as its program writes it."""
from __future__ import annotations

from .model import ReadStats, SourceError, Spot
from .opening import SpotFile, open_spots
from .quick_filter import QuickFilter, quick_filter
from .readers import KINDS

__all__ = ["KINDS", "QuickFilter", "ReadStats", "SourceError", "Spot", "SpotFile", "open_spots", "quick_filter"]
