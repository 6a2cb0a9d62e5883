# SPDX-License-Identifier: MIT
"""The cores a process may use: its affinity, bounded by its cgroup's CPU
quota, read from a folder standing for /sys/fs/cgroup (v2 and v1, the
process's cgroup, those above it, a container's own view); and once for real
under taskset."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from framedecode._cores import usable_cores

SIXTEEN = range(16)


class UsableCoresTest(unittest.TestCase):
    def count(self, affinity, membership: str | None, files: dict[str, str]) -> int:
        with tempfile.TemporaryDirectory() as folder:
            root = os.path.join(folder, "cgroup")
            os.makedirs(root)
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as out:
                    out.write(text)
            self_cgroup = os.path.join(folder, "self-cgroup")
            if membership is not None:
                with open(self_cgroup, "w") as out:
                    out.write(membership)
            return usable_cores(affinity, root, self_cgroup)

    def test_affinity_and_quotas(self):
        v2 = "0::/user.slice/run.scope\n"
        v1 = "5:memory:/x\n3:cpu,cpuacct:/user.slice\n2:cpuset:/\n"
        cases = [
            ("no cgroup at all", SIXTEEN, None, {}, 16),
            ("affinity alone", {2, 5}, v2, {}, 2),
            ("v2, no quota", SIXTEEN, v2, {"user.slice/run.scope/cpu.max": "max 100000\n"}, 16),
            ("v2, quota of its own", SIXTEEN, v2, {"user.slice/run.scope/cpu.max": "200000 100000\n"}, 2),
            ("v2, quota above it", SIXTEEN, v2, {"user.slice/cpu.max": "300000 100000",
                                                 "user.slice/run.scope/cpu.max": "max 100000"}, 3),
            ("v2, the tightest of several", SIXTEEN, v2, {"user.slice/cpu.max": "300000 100000",
                                                          "user.slice/run.scope/cpu.max": "800000 200000"}, 3),
            ("v2, a fraction of a core left off", SIXTEEN, v2, {"user.slice/run.scope/cpu.max": "250000 100000"}, 2),
            ("v2, under one core", SIXTEEN, v2, {"user.slice/run.scope/cpu.max": "50000 100000"}, 1),
            ("v2, affinity tighter than the quota", {0, 1}, v2, {"user.slice/run.scope/cpu.max": "800000 100000"}, 2),
            ("v2, a container's own view", SIXTEEN, "0::/docker/f00d\n", {"cpu.max": "400000 100000"}, 4),
            ("v1, a quota", SIXTEEN, v1, {"cpu,cpuacct/user.slice/cpu.cfs_quota_us": "400000",
                                          "cpu,cpuacct/user.slice/cpu.cfs_period_us": "100000"}, 4),
            ("v1, no quota (-1)", SIXTEEN, v1, {"cpu,cpuacct/user.slice/cpu.cfs_quota_us": "-1",
                                                "cpu,cpuacct/user.slice/cpu.cfs_period_us": "100000"}, 16),
            ("v1, mounted as cpu", SIXTEEN, "4:cpu:/\n", {"cpu/cpu.cfs_quota_us": "300000",
                                                          "cpu/cpu.cfs_period_us": "100000"}, 3),
            ("unreadable figures", SIXTEEN, v2, {"user.slice/run.scope/cpu.max": "lots 0\n"}, 16),
            ("a zero period", SIXTEEN, v1, {"cpu,cpuacct/user.slice/cpu.cfs_quota_us": "400000",
                                            "cpu,cpuacct/user.slice/cpu.cfs_period_us": "0"}, 16),
            ("no affinity left", set(), None, {}, 1),
        ]
        for what, affinity, membership, files, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.count(affinity, membership, files), expected)

    @unittest.skipUnless(shutil.which("taskset") and hasattr(os, "sched_getaffinity"), "needs taskset")
    def test_under_taskset(self):
        first = sorted(os.sched_getaffinity(0))[:2]
        result = subprocess.run(
            ["taskset", "-c", ",".join(map(str, first)), sys.executable, "-c",
             "from framedecode._cores import usable_cores; print(usable_cores())"],
            capture_output=True, text=True, timeout=60, check=True)
        self.assertEqual(int(result.stdout), usable_cores(affinity=first))
        self.assertLessEqual(int(result.stdout), len(first))


if __name__ == "__main__":
    unittest.main()
