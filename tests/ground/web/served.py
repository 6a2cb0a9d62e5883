# SPDX-License-Identifier: MIT
"""``tolvek-ground serve`` as a subprocess on a free loopback port."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
import urllib.error
import urllib.request
from typing import Optional


class Served:
    """A running server; ``url`` is the page's. Use as a context manager;
    ``stop()`` sends SIGINT and gives the status and standard error."""

    def __init__(self, database: str, *options: str, prefix: tuple[str, ...] = ()) -> None:
        # ``prefix`` runs it through another program first (setpriv, as another user).
        self.process = subprocess.Popen(
            [*prefix, sys.executable, "-m", "tolvek_ground", "serve", "--db", database, "--port", "0", *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=dict(os.environ))
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith("http://"):
            self.process.kill()
            _, err = self.process.communicate(timeout=30)
            raise AssertionError(f"the server did not start: {self.url}{err}")
        self._stderr: list[str] = []
        self._reader = threading.Thread(target=lambda: self._stderr.extend(self.process.stderr), daemon=True)
        self._reader.start()

    def get(self, path: str, timeout: float = 30) -> tuple[int, dict, bytes]:
        """Status, headers and body of a GET of ``path``."""
        try:
            with urllib.request.urlopen(self.url.rstrip("/") + path, timeout=timeout) as response:
                return response.status, dict(response.headers), response.read()
        except urllib.error.HTTPError as error:
            return error.code, dict(error.headers), error.read()

    def stop(self) -> tuple[int, str]:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        status = self.process.wait(timeout=30)
        self._reader.join(timeout=30)
        return status, "".join(self._stderr)

    def __enter__(self) -> Served:
        return self

    def __exit__(self, *exc: object) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)
        for stream in (self.process.stdout, self.process.stderr):
            if stream is not None:
                stream.close()


def folder_database(folder: str, now: Optional[float] = None):
    """The fixture flight ingested into a database in ``folder``: (path, flight)."""
    import flight_fixture

    flight = flight_fixture.make_flight(now)
    source = flight_fixture.write(os.path.join(folder, "spots.csv"), flight.lines)
    database = os.path.join(folder, "station.db")
    flight_fixture.ingest(database, source)
    return database, flight
