#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The page's server under a hostile crowd, on the 30-day flight of
``web_flight.py`` (4 320 records, 8 receivers a frame). Prints:

- 200 connections that each ask ``/export?format=geojson&since=0`` and
  close at once: the server's CPU seconds until it is idle again, and how
  long a new ``/api/flights`` waits meanwhile;
- the same export asked by 1, 4 and 50 clients at once, each reading its
  answer: requests per second answered (200) and refused (503);
- Ctrl-C with 100 abandoned exports queued: seconds to exit;
- 2 000 half-open connections (half a head, then nothing) under a 1 024-file
  limit: whether a new request is answered meanwhile, how many bytes went to
  standard error, and how long until they are all closed.

Loopback only; every loop is bounded. Needs Debian's python3-aiohttp, so
the system's interpreter:

    PYTHONPATH=build/default/python /usr/bin/python3 bench/web_hostile.py
"""

from __future__ import annotations

import concurrent.futures
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from web_flight import flight_database  # noqa: E402

EXPORT = "/export?format=geojson&since=0"


class Server:
    def __init__(self, database: str, *prefix: str) -> None:
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([*prefix, sys.executable, "-m", "tolvek_ground", "serve", "--db", database,
                                         "--port", "0"], stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        self.url = self.process.stdout.readline().strip().rstrip("/")
        host, port = self.url.split("//")[1].rsplit(":", 1)
        self.address = (host, int(port))

    def cpu_seconds(self) -> float:
        with open(f"/proc/{self.process.pid}/stat") as file:
            fields = file.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def get(self, path: str) -> int:
        try:
            with urllib.request.urlopen(self.url + path, timeout=600) as response:
                response.read()
                return response.status
        except urllib.error.HTTPError as error:
            return error.code

    def send(self, path: str) -> socket.socket:
        connection = socket.create_connection(self.address, timeout=600)
        connection.sendall(f"GET {path} HTTP/1.1\r\nHost: {self.address[0]}\r\n\r\n".encode())
        return connection

    def stop(self) -> float:
        started = time.monotonic()
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=600)
        return time.monotonic() - started

    def stderr_bytes(self) -> int:
        self.stderr.seek(0, os.SEEK_END)
        return self.stderr.tell()


def idle(server: Server, seconds: float = 0.5) -> None:
    """Waits until the server spends no CPU for ``seconds``."""
    last = server.cpu_seconds()
    while True:
        time.sleep(seconds)
        now = server.cpu_seconds()
        if now - last < 0.01:
            return
        last = now


def abandoned_exports(database: str) -> None:
    server = Server(database)
    before = server.cpu_seconds()
    started = time.monotonic()
    for _ in range(200):
        server.send(EXPORT).close()
    asked = time.monotonic()
    status = server.get("/api/flights")
    waited = time.monotonic() - asked
    idle(server)
    print(f"200 abandoned exports: {server.cpu_seconds() - before:.1f} CPU seconds, idle after "
          f"{time.monotonic() - started:.1f} s; a new /api/flights answered {status} after {waited:.2f} s "
          "(before: 326 CPU seconds, 192 s)")
    server.stop()


def crowd(database: str) -> None:
    server = Server(database)
    for clients in (1, 4, 50):
        total = max(20, 2 * clients)
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(clients) as pool:
            statuses = list(pool.map(lambda _: server.get(EXPORT), range(total)))
        seconds = time.monotonic() - started
        print(f"{clients} at once: {statuses.count(200) / seconds:.2f} exports/s answered, "
              f"{statuses.count(503) / seconds:.2f}/s refused (503) (before: 2.86, 1.71 and 1.05/s, none refused)")
    server.stop()


def ctrl_c_with_queue(database: str) -> None:
    server = Server(database)
    crowd = [server.send(EXPORT) for _ in range(100)]
    server.get("/api/config")
    print(f"Ctrl-C with 100 exports queued: exited after {server.stop():.2f} s (before: 18.3 s)")
    for connection in crowd:
        connection.close()


def half_open(database: str) -> None:
    server = Server(database, "prlimit", "--nofile=1024:1024")
    started = time.monotonic()
    stalled = []
    for _ in range(2000):
        try:
            connection = socket.create_connection(server.address, timeout=5)
            connection.sendall(b"GET / HTTP/1.1\r\nHost: x")
            stalled.append(connection)
        except OSError:
            break
    answered = server.get("/api/flights")
    open_now = []
    while stalled and time.monotonic() - started < 120:
        open_now = []
        for connection in stalled:
            connection.setblocking(False)
            try:
                if connection.recv(1) == b"":
                    connection.close()
                    continue
            except BlockingIOError:
                pass
            except OSError:
                connection.close()
                continue
            open_now.append(connection)
        stalled = open_now
        time.sleep(0.5)
    print(f"2000 half-open connections under a 1024-file limit: a new request answered {answered}; all closed "
          f"after {time.monotonic() - started:.1f} s ({len(stalled)} left); {server.stderr_bytes()} bytes on "
          "standard error (before: locked out, 33.7 MB of tracebacks in 25 s)")
    for connection in stalled:
        connection.close()
    server.stop()


def main() -> int:
    with tempfile.TemporaryDirectory(prefix="tolvek-web-hostile-") as folder:
        database = flight_database(folder)
        abandoned_exports(database)
        crowd(database)
        ctrl_c_with_queue(database)
        half_open(database)
    return 0


if __name__ == "__main__":
    sys.exit(main())
