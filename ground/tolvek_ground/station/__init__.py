# SPDX-License-Identifier: MIT
"""The station: its SQLite store and the pipeline that fills it with records."""

from __future__ import annotations

from .assembly import Assembled, Assembly, SerialAssembly
from .batch import Batch, Position, Tally
from .ingest import decode, ingest
from .pipeline import Feed, Flight, Pipeline
from .pooled_assembly import PooledAssembly, assemblies_for, assembly_for
from .reading import DEFAULT_BATCH_LINES, read_batches
from .sources import Source, Sources
from .store import FlightRow, RecordRow, Store, StoreError
from .summary import SourceSummary, Summary

__all__ = ["DEFAULT_BATCH_LINES", "Assembled", "Assembly", "Batch", "Feed", "Flight", "FlightRow", "Pipeline",
           "PooledAssembly", "Position", "RecordRow", "SerialAssembly", "Source", "SourceSummary", "Sources", "Store",
           "StoreError", "Summary",
           "Tally", "assemblies_for", "assembly_for", "decode", "ingest", "read_batches"]
