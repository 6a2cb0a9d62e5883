# SPDX-License-Identifier: MIT
"""How many worker processes a large ingest takes by default, by the cores
this process may use: its CPU affinity (``taskset``, cpusets) and its
cgroup's CPU quota (containers), counted as the decoding library counts them
for its scan's threads (``framedecode._cores``), not the machine's cores."""

from __future__ import annotations

from typing import Optional

from framedecode._cores import usable_cores

__all__ = ["default_jobs", "usable_cores"]


def default_jobs(cores: Optional[int] = None) -> int:
    """``--jobs`` of a large ingest on ``cores`` usable cores (by default
    this process's): 1, the reading process alone, or so many worker
    processes beside it. Measured on 1 to 15 cores with the archive's late
    rows (the performance page): one core is best left to the reading
    process, two workers are fastest on 2 cores, and from 4 cores on four
    are faster than three; more are faster still on many cores, but take a
    month's ingest past 200 MB (about 28 MB a worker)."""
    if cores is None:
        cores = usable_cores()
    if cores < 2:
        return 1
    return 2 if cores < 4 else 4
