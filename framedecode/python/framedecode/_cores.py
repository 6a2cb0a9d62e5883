# SPDX-License-Identifier: MIT
"""The cores this process may use, which its scans' threads and the ground
station's workers are counted by: those its CPU affinity allows (``taskset``,
cpusets), fewer where its cgroup's CPU quota grants less time (containers,
systemd's ``CPUQuota=``). ``os.cpu_count()`` counts the machine's, however
few of them the process may run on."""

from __future__ import annotations

import os
from typing import Iterable, Iterator, Optional, Tuple

CGROUP_ROOT = "/sys/fs/cgroup"
SELF_CGROUP = "/proc/self/cgroup"


def usable_cores(affinity: Optional[Iterable[int]] = None, cgroup_root: str = CGROUP_ROOT,
                 self_cgroup: str = SELF_CGROUP) -> int:
    """The cores the process may use, at least 1: its affinity's (``affinity``
    stands for ``os.sched_getaffinity(0)``), at most the whole cores of the
    tightest CPU quota of its cgroup and those above it (cgroup v2's
    ``cpu.max``, v1's ``cpu.cfs_quota_us`` and ``cpu.cfs_period_us``) read
    from ``cgroup_root`` for the membership in ``self_cgroup``."""
    if affinity is None:
        try:
            affinity = os.sched_getaffinity(0)
        except (AttributeError, OSError):     # a system without affinities
            affinity = range(os.cpu_count() or 1)
    cores = max(1, len(set(affinity)))
    for quota, period in _quotas(cgroup_root, self_cgroup):
        # A fraction of a core is not one more core to run a process on.
        cores = min(cores, max(1, quota // period))
    return cores


def _quotas(root: str, self_cgroup: str) -> Iterator[Tuple[int, int]]:
    """The (quota, period) pairs set for the process's cgroup and those above it."""
    try:
        with open(self_cgroup, encoding="utf-8", errors="replace") as membership:
            lines = membership.read().splitlines()
    except OSError:
        return
    for line in lines:
        number, _, rest = line.partition(":")
        controllers, _, path = rest.partition(":")
        if number == "0" and controllers == "":
            for folder in _folders(root, path):
                yield from _quota_v2(folder)
        elif "cpu" in controllers.split(","):
            for mount in (os.path.join(root, controllers), os.path.join(root, "cpu")):
                if os.path.isdir(mount):
                    for folder in _folders(mount, path):
                        yield from _quota_v1(folder)
                    break


def _folders(mount: str, path: str) -> Iterator[str]:
    """The folders of the cgroup at ``path`` and of each above it, as far as
    they are found under the mount, and the mount's own (a container's view
    of its cgroup, whose path on the host it does not see)."""
    parts = [part for part in path.split("/") if part and part not in (".", "..")]
    for depth in range(len(parts), 0, -1):
        folder = os.path.join(mount, *parts[:depth])
        if os.path.isdir(folder):
            yield folder
    yield mount


def _quota_v2(folder: str) -> Iterator[Tuple[int, int]]:
    fields = _read(os.path.join(folder, "cpu.max")).split()
    if len(fields) == 2 and fields[0] != "max":
        yield from _pair(fields[0], fields[1])


def _quota_v1(folder: str) -> Iterator[Tuple[int, int]]:
    yield from _pair(_read(os.path.join(folder, "cpu.cfs_quota_us")),
                     _read(os.path.join(folder, "cpu.cfs_period_us")))


def _pair(quota: str, period: str) -> Iterator[Tuple[int, int]]:
    try:
        quota_us, period_us = int(quota), int(period)
    except ValueError:
        return
    if quota_us > 0 and period_us > 0:      # v1's -1: no quota
        yield quota_us, period_us


def _read(path: str) -> str:
    try:
        with open(path, encoding="ascii", errors="replace") as text:
            return text.read().strip()
    except OSError:
        return ""
