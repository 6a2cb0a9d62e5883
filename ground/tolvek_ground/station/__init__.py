# SPDX-License-Identifier: MIT
"""The station: its SQLite store and the pipeline that fills it with records."""

from __future__ import annotations

from .ingest import DEFAULT_BATCH_LINES, decode, ingest
from .pipeline import Feed, Pipeline
from .sources import Source, Sources
from .store import RecordRow, Store, StoreError
from .summary import SourceSummary, Summary

__all__ = ["DEFAULT_BATCH_LINES", "Feed", "Pipeline", "RecordRow", "Source", "SourceSummary", "Sources", "Store",
           "StoreError", "Summary", "decode", "ingest"]
