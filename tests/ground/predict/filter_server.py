# SPDX-License-Identifier: MIT
"""A stand-in for NOAA's GRIB filter for GFS (NOMADS), on loopback: it
answers ``/cgi-bin/filter_gfs_0p25.pl`` and ``/cgi-bin/filter_gfs_0p50.pl``
in their documented URL form (``dir=/gfs.YYYYMMDD/HH/atmos``,
``file=gfs.tHHz.pgrb2.0p25.fFFF`` or ``gfs.tHHz.pgrb2full.0p50.fFFF``,
``var_NAME=on``, ``lev_N_mb=on``, and ``subregion=`` with ``leftlon``,
``rightlon``, ``toplat``, ``bottomlat``) with a GRIB2 file in GFS's layout
holding just the fields and region asked for, written by ecCodes; a file
it does not hold gets NOMADS' HTML page and 404; a query out of that form, 400.

Faults are queued for a forecast hour, one taken a request: "html" (a
page with status 200), "short" (half the file, then the connection
closes), "busy" (503), "lacking" (a level left out).
"""

from __future__ import annotations

import calendar
import http.server
import re
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import Optional

from gfs_grib import Grid, step_bytes, uniform

_SCRIPTS = {"/cgi-bin/filter_gfs_0p25.pl": (0.25, "pgrb2.0p25"), "/cgi-bin/filter_gfs_0p50.pl": (0.5, "pgrb2full.0p50")}
_VARIABLES = {"HGT": "gh", "UGRD": "u", "VGRD": "v"}
_DIR = re.compile(r"/gfs\.(\d{8})/(\d{2})/atmos\Z")
_LEVEL = re.compile(r"lev_(\d+(?:\.\d+)?)_mb\Z")
_MISSING = b"<html><body><h1>data file is not present</h1></body></html>\n"


@dataclass
class Seen:
    path: str
    query: dict[str, list[str]]
    user_agent: str
    began: float
    ended: float = 0.0


@dataclass
class FilterServer:
    runs: dict[float, int]                                  # run start -> its last forecast hour
    wind: tuple[float, float] = (20.0, 5.0)
    faults: dict[int, list[str]] = field(default_factory=dict)
    requests: list[Seen] = field(default_factory=list)

    def __enter__(self) -> FilterServer:
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args: object) -> None:
                pass

            def do_GET(self) -> None:
                parts = urllib.parse.urlsplit(self.path)
                seen = Seen(parts.path, urllib.parse.parse_qs(parts.query, keep_blank_values=True),
                            self.headers.get("User-Agent", ""), time.monotonic())
                owner.requests.append(seen)
                try:
                    owner._answer(self, seen)
                finally:
                    seen.ended = time.monotonic()

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        return self

    def __exit__(self, *exc: object) -> None:
        self._server.shutdown()
        self._server.server_close()

    def _reply(self, handler: http.server.BaseHTTPRequestHandler, status: int, body: bytes, kind: str,
               length: Optional[int] = None) -> None:
        handler.send_response(status)
        handler.send_header("Content-Type", kind)
        handler.send_header("Content-Length", str(len(body) if length is None else length))
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(body)
        handler.close_connection = True

    def _answer(self, handler: http.server.BaseHTTPRequestHandler, seen: Seen) -> None:
        script = _SCRIPTS.get(seen.path)
        query = {name: values[0] for name, values in seen.query.items() if len(values) == 1}
        folder = _DIR.match(query.get("dir", ""))
        if script is None or len(query) != len(seen.query) or folder is None:
            return self._reply(handler, 400, b"bad request\n", "text/plain")
        step, product = script
        day, hour = folder.groups()
        name = re.fullmatch(rf"gfs\.t{hour}z\.{re.escape(product)}\.f(\d{{3}})", query.get("file", ""))
        variables = [_VARIABLES[key[4:]] for key in query if key.startswith("var_") and key[4:] in _VARIABLES]
        levels = [float(m.group(1)) for m in (_LEVEL.match(key) for key in query) if m]
        known = {"dir", "file", "subregion", "leftlon", "rightlon", "toplat", "bottomlat"}
        if (name is None or not variables or not levels or any(query[key] != "on" for key in query if key not in known)
                or any(key not in known and not key.startswith(("var_", "lev_")) for key in query)):
            return self._reply(handler, 400, b"bad request\n", "text/plain")
        run = float(calendar.timegm(time.strptime(day + hour, "%Y%m%d%H")))
        forecast = int(name.group(1))
        if run not in self.runs or forecast > self.runs[run] or forecast % 3:
            return self._reply(handler, 404, _MISSING, "text/html")
        if "subregion" in query:
            try:
                edges = [float(query[key]) for key in ("leftlon", "bottomlat", "rightlon", "toplat")]
            except (KeyError, ValueError):
                return self._reply(handler, 400, b"bad subregion\n", "text/plain")
            grid = Grid(step, *edges)
        else:
            grid = Grid(step, 0.0, -90.0, 360.0, 90.0)
        fault = self.faults.get(forecast, [None]).pop(0) if self.faults.get(forecast) else None
        if fault == "busy":
            return self._reply(handler, 503, b"<html>busy</html>\n", "text/html")
        if fault == "html":
            return self._reply(handler, 200, b"<html><body>over the limit, try later</body></html>\n", "text/html")
        if fault == "lacking":
            levels = levels[1:]
        order = [name for name in ("gh", "u", "v") if name in variables]
        body = step_bytes(grid, run, forecast, uniform(*self.wind), levels, order)
        if fault == "short":
            return self._reply(handler, 200, body[: len(body) // 2], "application/octet-stream", len(body))
        self._reply(handler, 200, body, "application/octet-stream")
