# SPDX-License-Identifier: MIT
"""Progress on a terminal while sources are read."""

from __future__ import annotations

import sys
import time
from typing import Any

from .text import shown


class Progress:
    """A progress bar on a terminal (tqdm when it is installed, else a plain
    line every few seconds); nothing when standard error is not a terminal."""

    def __init__(self, program: str) -> None:
        self._program = program
        self._on = sys.stderr is not None and sys.stderr.isatty()
        self._bar: Any = None
        self._name = ""
        self._lines = 0
        self._shown_at = 0.0
        self._noted: set[str] = set()
        self._tqdm: Any = None
        if self._on:                 # imported for a terminal alone: it costs a start 20 ms
            try:
                import tqdm
                self._tqdm = tqdm.tqdm
            except ImportError:
                pass

    def start(self, name: str) -> None:
        self.close()
        self._name, self._lines, self._shown_at = shown(name), 0, time.monotonic()
        if self._on and self._tqdm is not None:
            self._bar = self._tqdm(desc=self._name, unit=" lines", unit_scale=True, file=sys.stderr, leave=False)

    def advance(self, lines: int) -> None:
        self._lines += lines
        if self._bar is not None:
            self._bar.update(lines)
        elif self._on and time.monotonic() - self._shown_at >= 5.0:
            self._shown_at = time.monotonic()
            print(f"{self._program}: {self._name}: {self._lines} lines read", file=sys.stderr)

    def note(self, text: str) -> None:
        """Says something worth knowing about the run, once however often it is told."""
        if text in self._noted:
            return
        self._noted.add(text)
        line = f"{self._program}: note: {shown(text)}; reading in Python, which is several times slower"
        if self._bar is not None:
            self._tqdm.write(line, file=sys.stderr)  # above the bar, not through it
        else:
            print(line, file=sys.stderr)

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
            self._bar = None
