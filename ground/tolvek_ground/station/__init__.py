# SPDX-License-Identifier: MIT
"""The station: its SQLite store and the pipeline that fills it with records.

Each name loads its module when first used (see ``lazy``): reading the
store does not load the readers of spot files nor the worker pool."""

from __future__ import annotations

from typing import TYPE_CHECKING

from ..lazy import lazy_package

if TYPE_CHECKING:
    from .assembly import Assembled, Assembly, SerialAssembly
    from .batch import DEFAULT_BATCH_LINES, Batch, Position, Tally
    from .ingest import decode, ingest
    from .pipeline import Feed, Flight, Pipeline
    from .pooled_assembly import PooledAssembly, assemblies_for, assembly_for
    from .reading import read_batches
    from .sources import Source, Sources
    from .store import FlightRow, RecordRow, Store, StoreError
    from .summary import SourceSummary, Summary

__all__ = ["DEFAULT_BATCH_LINES", "Assembled", "Assembly", "Batch", "Feed", "Flight", "FlightRow", "Pipeline",
           "PooledAssembly", "Position", "RecordRow", "SerialAssembly", "Source", "SourceSummary", "Sources", "Store",
           "StoreError", "Summary", "Tally", "assemblies_for", "assembly_for", "decode", "ingest", "read_batches"]

lazy_package(__name__, {
    "Assembled": ".assembly", "Assembly": ".assembly", "SerialAssembly": ".assembly",
    "Batch": ".batch", "Position": ".batch", "Tally": ".batch",
    "decode": ".ingest", "ingest": ".ingest",
    "Feed": ".pipeline", "Flight": ".pipeline", "Pipeline": ".pipeline",
    "PooledAssembly": ".pooled_assembly", "assemblies_for": ".pooled_assembly", "assembly_for": ".pooled_assembly",
    "DEFAULT_BATCH_LINES": ".batch", "read_batches": ".reading",
    "Source": ".sources", "Sources": ".sources",
    "FlightRow": ".store", "RecordRow": ".store", "Store": ".store", "StoreError": ".store",
    "SourceSummary": ".summary", "Summary": ".summary",
})
