# SPDX-License-Identifier: MIT
"""``tolvek-ground subscribe`` as a subprocess: what it prints, line by line,
and its stderr as it goes."""

from __future__ import annotations

import json
import queue
import re
import signal
import subprocess
import sys
import threading
import time
from typing import Optional


class Subscriber:
    def __init__(self, schema: Optional[str], database: str, port: int, *options: str) -> None:
        """``schema`` None: the database's flights."""
        self.process = subprocess.Popen(
            [sys.executable, "-m", "tolvek_ground", "subscribe", *(("--schema", schema) if schema else ()),
             "--db", database, "--mqtt", f"127.0.0.1:{port}", *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self._lines: queue.Queue[str] = queue.Queue()
        self._stderr: list[str] = []
        self._readers = [threading.Thread(target=self._read, args=(self.process.stdout, self._lines.put), daemon=True),
                         threading.Thread(target=self._read, args=(self.process.stderr, self._stderr.append),
                                          daemon=True)]
        for reader in self._readers:
            reader.start()

    @staticmethod
    def _read(stream, put) -> None:
        for line in stream:
            put(line)

    @property
    def stderr(self) -> str:
        return "".join(self._stderr)

    def wait_for(self, pattern: str, count: int = 1, timeout: float = 30.0) -> None:
        """Until standard error has ``count`` lines matching ``pattern``."""
        deadline = time.monotonic() + timeout
        while len(re.findall(pattern, self.stderr, re.M)) < count:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError(f"no {count} of {pattern!r} on stderr: {self.stderr}")
            time.sleep(0.05)

    def records(self, count: int, timeout: float = 30.0) -> list[dict]:
        found = []
        deadline = time.monotonic() + timeout
        while len(found) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{len(found)} of {count} records printed; stderr: {self.stderr}")
            try:
                found.append(json.loads(self._lines.get(timeout=left)))
            except queue.Empty:
                continue
        return found

    def stop(self, signum: int = signal.SIGTERM) -> tuple[int, list[dict], str]:
        if self.process.poll() is None:
            self.process.send_signal(signum)
        status = self.process.wait(timeout=60)
        for reader in self._readers:
            reader.join(timeout=30)
        rest = []
        while not self._lines.empty():
            rest.append(json.loads(self._lines.get()))
        return status, rest, self.stderr

    def __enter__(self) -> Subscriber:
        return self

    def __exit__(self, *exc: object) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)
        for reader in self._readers:
            reader.join(timeout=30)
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()
