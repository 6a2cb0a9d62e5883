# SPDX-License-Identifier: MIT
"""The tolvek-ground command, run as a subprocess by the system's interpreter."""

from __future__ import annotations

import subprocess
import sys


def program(*args: str, timeout: float = 120) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "tolvek_ground", *args], capture_output=True, text=True,
                          timeout=timeout)
