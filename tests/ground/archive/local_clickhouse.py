# SPDX-License-Identifier: MIT
"""A private ClickHouse server for tests and benchmarks.

Debian's clickhouse-server, started on loopback with its own configuration
and data folder in a temporary directory (never the system service), its
time zone UTC as the public archive's is. Used as a context manager; it is
stopped, and its folder removed, also when the body fails.

    with LocalClickHouse() as server:
        server.execute("CREATE DATABASE wspr")
        server.query("SELECT 1")
"""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
from typing import BinaryIO, Optional, Union

#: Loopback ports this project's servers take, two a server (HTTP, native).
PORTS = range(19800, 19900)
START_SECONDS = 60.0

#: The archive's table, with the columns and types of the public wspr.rx.
CREATE_RX = """CREATE TABLE {table} (
    time DateTime, band Int16,
    rx_sign String, rx_lat Float32, rx_lon Float32, rx_loc String,
    tx_sign String, tx_lat Float32, tx_lon Float32, tx_loc String,
    distance UInt16, azimuth UInt16, rx_azimuth UInt16,
    frequency UInt64, power Int8, snr Int8, drift Int8,
    version String, code Int8
) ENGINE = MergeTree ORDER BY (band, time)"""

#: The table as the public archive lays it out: its rows replaced by their
#: key when parts merge, one partition a month, sorted by receiver first.
CREATE_ARCHIVE_RX = """CREATE TABLE {table} (
    id UInt64, time DateTime, band Int16,
    rx_sign String, rx_lat Float32, rx_lon Float32, rx_loc String,
    tx_sign String, tx_lat Float32, tx_lon Float32, tx_loc String,
    distance UInt16, azimuth UInt16, rx_azimuth UInt16,
    frequency UInt64, power Int8, snr Int8, drift Int8,
    version String, code Int8
) ENGINE = ReplacingMergeTree PARTITION BY toYYYYMM(time) ORDER BY (rx_sign, band, time, id)"""

_CONFIG = """<yandex>
  <logger><level>warning</level><log>{dir}/server.log</log><errorlog>{dir}/error.log</errorlog></logger>
  <listen_host>127.0.0.1</listen_host>
  <http_port>{http}</http_port>
  <tcp_port>{tcp}</tcp_port>
  <path>{dir}/data/</path>
  <tmp_path>{dir}/tmp/</tmp_path>
  <user_files_path>{dir}/user_files/</user_files_path>
  <format_schema_path>{dir}/format_schemas/</format_schema_path>
  <users_config>{dir}/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <timezone>UTC</timezone>
  <mark_cache_size>536870912</mark_cache_size>
  <max_concurrent_queries>20</max_concurrent_queries>
  <query_log><database>system</database><table>query_log</table>
    <flush_interval_milliseconds>200</flush_interval_milliseconds></query_log>
</yandex>
"""

_USERS = """<yandex>
  <profiles><default><log_queries>1</log_queries></default></profiles>
  <users>
    <default>
      <password></password>
      <networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </default>
    <{user}>
      <password>{password}</password>
      <networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </{user}>
  </users>
  <quotas><default></default></quotas>
</yandex>
"""


#: A user who needs a password, as a private archive may ask for.
READER = ("reader", "sesame-4Kx")


class ServerError(RuntimeError):
    """The server did not start, or refused a statement; ``log`` holds its words."""

    def __init__(self, message: str, log: str = "") -> None:
        super().__init__(message + (f"\n{log}" if log else ""))
        self.log = log


def _free(port: int) -> bool:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


class LocalClickHouse:
    def __init__(self) -> None:
        self.dir = ""
        self.url = ""
        self._process: Optional[subprocess.Popen] = None

    def __enter__(self) -> LocalClickHouse:
        self.dir = tempfile.mkdtemp(prefix="tolvek-clickhouse-")
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def _start(self) -> None:
        for name in ("data", "tmp", "user_files", "format_schemas"):
            os.makedirs(os.path.join(self.dir, name))
        with open(os.path.join(self.dir, "users.xml"), "w", encoding="utf-8") as out:
            out.write(_USERS.format(user=READER[0], password=READER[1]))
        # Another process may take a port between the probe and the bind:
        # then the server exits, and the next pair is tried.
        pairs = [(port, port + 1) for port in range(PORTS.start + os.getpid() % 25 * 2, PORTS.stop - 1, 2)]
        pairs += [(port, port + 1) for port in range(PORTS.start, PORTS.stop - 1, 2)]
        last = ""
        for http, tcp in pairs[:12]:
            if not (_free(http) and _free(tcp)):
                continue
            with open(os.path.join(self.dir, "config.xml"), "w", encoding="utf-8") as out:
                out.write(_CONFIG.format(dir=self.dir, http=http, tcp=tcp))
            log = open(os.path.join(self.dir, "stdout.log"), "wb")
            with log:
                self._process = subprocess.Popen(
                    ["clickhouse-server", f"--config-file={self.dir}/config.xml"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            self.url = f"http://127.0.0.1:{http}/"
            if self._wait():
                return
            last = self._log()
            self._kill()
        raise ServerError("clickhouse-server did not start", last)

    def _wait(self) -> bool:
        deadline = time.monotonic() + START_SECONDS
        assert self._process is not None
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                return False
            try:
                with urllib.request.urlopen(self.url + "ping", timeout=2) as reply:
                    if reply.read().strip() == b"Ok.":
                        return True
            except (OSError, urllib.error.URLError):
                pass
            time.sleep(0.2)
        return False

    def _log(self) -> str:
        text = []
        for name in ("stdout.log", "error.log"):
            try:
                with open(os.path.join(self.dir, name), encoding="utf-8", errors="replace") as source:
                    text.append(source.read()[-4000:])
            except OSError:
                pass
        return "\n".join(text)

    def _kill(self) -> None:
        process, self._process = self._process, None
        if process is None or process.poll() is not None:
            return
        process.terminate()
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def halt(self) -> None:
        """Stops the server, keeping its folder, as an outage does."""
        self._kill()

    def resume(self) -> None:
        """Starts a halted server again, on its ports and with its data."""
        log = open(os.path.join(self.dir, "stdout.log"), "ab")
        with log:
            self._process = subprocess.Popen(
                ["clickhouse-server", f"--config-file={self.dir}/config.xml"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        if not self._wait():
            raise ServerError("clickhouse-server did not start again", self._log())

    def stop(self) -> None:
        """Stops the server and removes its folder."""
        self._kill()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = ""

    def execute(self, sql: str, data: Union[bytes, BinaryIO, None] = None, length: Optional[int] = None) -> bytes:
        """Runs a statement (POST; ``data`` is the rest of an INSERT) and returns the reply."""
        url = self.url + "?" + urllib.parse.urlencode({"query": sql})
        request = urllib.request.Request(url, data=b"" if data is None else data, method="POST")
        if length is not None:
            request.add_header("Content-Length", str(length))
        try:
            with urllib.request.urlopen(request, timeout=600) as reply:
                return reply.read()
        except urllib.error.HTTPError as error:
            raise ServerError(f"the server refused {sql[:200]!r}", error.read().decode("utf-8", "replace")) from None

    def query(self, sql: str) -> bytes:
        """Runs a SELECT by GET, as the station does."""
        url = self.url + "?" + urllib.parse.urlencode({"query": sql})
        try:
            with urllib.request.urlopen(url, timeout=600) as reply:
                return reply.read()
        except urllib.error.HTTPError as error:
            raise ServerError(f"the server refused {sql[:200]!r}", error.read().decode("utf-8", "replace")) from None

    def create_rx(self, table: str = "wspr.rx", layout: str = CREATE_RX) -> None:
        database = table.partition(".")[0]
        self.execute(f"CREATE DATABASE IF NOT EXISTS {database}")
        self.execute(layout.format(table=table))

    def load(self, table: str, path: str, format: str = "TabSeparatedWithNames") -> None:
        """Inserts a file of rows."""
        with open(path, "rb") as rows:
            self.execute(f"INSERT INTO {table} FORMAT {format}", rows, os.path.getsize(path))

    def logged_queries(self, marker: str) -> list[str]:
        """The queries the server ran whose text holds ``marker``."""
        self.execute("SYSTEM FLUSH LOGS")
        text = self.query("SELECT query FROM system.query_log WHERE type = 1 AND position(query, "
                          f"'{marker}') > 0 AND position(query, 'query_log') = 0 FORMAT TSV")
        return [line for line in text.decode("utf-8").split("\n") if line]
