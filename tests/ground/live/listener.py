# SPDX-License-Identifier: MIT
"""``tolvek-ground listen`` as a subprocess on a free loopback port, and a
sender of datagrams to it."""

from __future__ import annotations

import json
import os
import queue
import re
import signal
import socket
import subprocess
import sys
import threading
import time
from typing import Optional, Sequence, TextIO

STARTED = re.compile(r"listen: records of .* from (\S+):(\d+)$")


def program(*args: str, timeout: float = 60) -> subprocess.CompletedProcess:
    """``python3 -m tolvek_ground ARGS`` run to its end."""
    return subprocess.run([sys.executable, "-m", "tolvek_ground", *args], capture_output=True, timeout=timeout)


class Listener:
    """A running listener. Use as a context manager; ``stop()`` sends
    SIGINT and gives the exit status, the rest of standard output and all
    of standard error."""

    def __init__(self, schema: str, database: str, *options: str, address: str = "127.0.0.1:0",
                 stdout: Optional[TextIO] = None, clock: Optional[float] = None) -> None:
        """``clock``: Unix seconds the listener's receiving clock reads now,
        for datagrams whose times of day are fixed."""
        environment = dict(os.environ)
        if clock is not None:
            environment["TOLVEK_GROUND_CLOCK_OFFSET"] = repr(clock - time.time())
        self.process = subprocess.Popen(
            [sys.executable, "-m", "tolvek_ground", "listen", "--schema", schema, "--db", database,
             "--udp", address, *options],
            stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment)
        self._lines: queue.Queue[str] = queue.Queue()
        self._stderr: list[str] = []
        self._readers = [] if stdout else [threading.Thread(target=self._read_stdout, daemon=True)]
        first = self.process.stderr.readline()
        match = STARTED.search(first.strip())
        if match is None:
            self.process.kill()
            rest = self.process.communicate(timeout=30)
            raise AssertionError(f"the listener did not start: {first}{rest[1]}")
        self._stderr.append(first)
        self.host, self.port = match.group(1).strip("[]"), int(match.group(2))
        self._readers.append(threading.Thread(target=self._read_stderr, daemon=True))
        for reader in self._readers:
            reader.start()
        self._sender = socket.socket(socket.AF_INET6 if ":" in self.host else socket.AF_INET, socket.SOCK_DGRAM)

    def _read_stdout(self) -> None:
        for line in self.process.stdout:
            self._lines.put(line)

    def _read_stderr(self) -> None:
        for line in self.process.stderr:
            self._stderr.append(line)

    def send(self, datagrams: Sequence[bytes], host: Optional[str] = None) -> None:
        for data in datagrams:
            self._sender.sendto(data, (host or self.host, self.port))

    def records(self, count: int, timeout: float = 20.0) -> list[dict]:
        """The next ``count`` lines printed, as JSON."""
        lines = []
        deadline = time.monotonic() + timeout
        while len(lines) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{len(lines)} of {count} records printed; stderr: {''.join(self._stderr)}")
            try:
                lines.append(json.loads(self._lines.get(timeout=left)))
            except queue.Empty:
                continue
        return lines

    def stop(self, signum: int = signal.SIGINT) -> tuple[int, list[dict], str]:
        self._sender.close()
        if self.process.poll() is None:
            self.process.send_signal(signum)
        status = self.process.wait(timeout=30)
        for reader in self._readers:
            reader.join(timeout=30)
        rest = []
        while not self._lines.empty():
            rest.append(json.loads(self._lines.get()))
        return status, rest, "".join(self._stderr)

    def __enter__(self) -> Listener:
        return self

    def __exit__(self, *exc: object) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)
        self._sender.close()
        for stream in (self.process.stdout, self.process.stderr):
            if stream is not None:
                stream.close()


__all__ = ["Listener", "program"]
