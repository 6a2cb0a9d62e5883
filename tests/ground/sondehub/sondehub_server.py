# SPDX-License-Identifier: MIT
"""SondeHub's amateur telemetry API on loopback, keeping its documented contract.

What it keeps, from SondeHub's API description (PUT /amateur/telemetry, its
amateur telemetry format) and its server's handling of an upload:

- PUT of a JSON array of packets to /amateur/telemetry, Content-Type
  application/json, a User-Agent naming the software; the body gzip
  compressed where Content-Encoding says gzip.
- 400 "Could not decompress" for a body gzip cannot read, 400 "Not valid
  json" for one that is no JSON.
- Each packet: software_name, software_version, uploader_callsign,
  time_received, payload_callsign, datetime, lat, lon, alt required; times
  as YYYY-MM-DDTHH:MM:SS.ffffffZ; lat, lon, alt numbers (an error names a
  missing field or one that is no number); uploader_position [lat, lon, alt].
- A packet dated more than 60 s ahead of the server's clock, or more than
  24 hours from it without ``historical: true``, is taken with a warning.
- 200 "^v^ telm logged" when no packet has a warning or error; else 202
  with {"message", "errors": [{"error_message", "payload"}], "warnings":
  [{"warning_message", "payload"}]}, the payloads echoed.

Beyond the server's own checks it notes every way a request strays from the
documented formats (``faults``), so a test sees them all at once. ``plan``
replaces the next replies: a status and body, "drop" (the connection closed
without a reply), "stall" (no reply for a while) or ("raw", BYTES), bytes
sent as they are before the connection is closed (a reply cut short, one
with headers of its own). ``echo_without`` names fields left out of the
packets echoed in a 202, as a server breaking its contract would.
"""

from __future__ import annotations

import datetime
import gzip
import http.server
import json
import re
import threading
import time
from dataclasses import dataclass, field
from typing import Any, Optional, Union

PATH = "/amateur/telemetry"
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z\Z")
REQUIRED = ("software_name", "software_version", "uploader_callsign", "time_received", "payload_callsign",
            "datetime", "lat", "lon", "alt")
TEXTS = ("software_name", "software_version", "uploader_callsign", "payload_callsign", "modulation")
NUMBERS = ("lat", "lon", "alt", "frequency", "snr", "temp", "batt", "vel_h", "vel_v", "heading", "pressure")
# The amateur format's fields a gateway of spots may send.
KNOWN = set(REQUIRED) | set(NUMBERS) | {"modulation", "sats", "uploader_position", "historical"}

Plan = Union[tuple[int, str], tuple[str, bytes], str]


def is_number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


@dataclass
class Request:
    method: str
    path: str
    headers: dict[str, str]
    body: bytes
    packets: Optional[list] = None
    at: float = 0.0                 # time.monotonic() when it arrived


@dataclass
class SondeHubServer:
    requests: list[Request] = field(default_factory=list)
    faults: list[str] = field(default_factory=list)
    plan: list[Plan] = field(default_factory=list)
    stall_seconds: float = 3.0
    # Uploader call signs whose packets get an error (the packet not taken)
    # or a warning, as the server gives them for its own reasons.
    errors_for: dict[str, str] = field(default_factory=dict)
    warnings_for: dict[str, str] = field(default_factory=dict)
    echo_without: set[str] = field(default_factory=set)
    # How long each reply takes, as a busy server's would.
    delay_seconds: float = 0.0

    def __post_init__(self) -> None:
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args: object) -> None:
                pass

            def do_PUT(self) -> None:
                owner._handle(self, "PUT")

            def do_POST(self) -> None:
                owner._handle(self, "POST")

            def do_GET(self) -> None:
                owner._handle(self, "GET")

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}{PATH}"
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True)
        self._lock = threading.Lock()

    def __enter__(self) -> SondeHubServer:
        self._thread.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self._server.shutdown()
        self._server.server_close()

    @property
    def packets(self) -> list[dict]:
        """Every packet of every request that was read, in order."""
        return [packet for request in self.requests for packet in (request.packets or [])]

    def _fault(self, text: str) -> None:
        with self._lock:
            self.faults.append(text)

    def _handle(self, handler: http.server.BaseHTTPRequestHandler, method: str) -> None:
        length = int(handler.headers.get("Content-Length") or 0)
        body = handler.rfile.read(length)
        request = Request(method, handler.path, {k.lower(): v for k, v in handler.headers.items()}, body,
                          at=time.monotonic())
        with self._lock:
            self.requests.append(request)
            planned = self.plan.pop(0) if self.plan else None
        time.sleep(self.delay_seconds)
        if planned == "drop":
            handler.close_connection = True
            handler.connection.close()
            return
        if isinstance(planned, tuple) and planned[0] == "raw":
            handler.close_connection = True
            handler.wfile.write(planned[1])
            handler.wfile.flush()
            handler.connection.shutdown(2)
            return
        if planned == "stall":
            time.sleep(self.stall_seconds)
            handler.close_connection = True
            return
        if method != "PUT" or handler.path != PATH:
            self._fault(f"{method} {handler.path}")
            return self._reply(handler, 405 if handler.path == PATH else 404, "text/plain", "no such method")
        self._check_headers(request.headers)
        if request.headers.get("content-encoding") == "gzip":
            try:
                body = gzip.decompress(body)
            except (OSError, EOFError):
                return self._reply(handler, 400, "text/plain", "Could not decompress")
        try:
            packets = json.loads(body)
        except ValueError:
            return self._reply(handler, 400, "text/plain", "Not valid json")
        if not isinstance(packets, list):
            self._fault("the body is not a JSON array")
            packets = [packets]
        request.packets = packets
        if isinstance(planned, tuple):
            return self._reply(handler, planned[0], "text/plain", planned[1])
        errors, warnings = [], []
        for packet in packets:
            self._check_formats(packet)
            error, warning = self._judge(packet)
            uploader = packet.get("uploader_callsign") if isinstance(packet, dict) else None
            error = error or self.errors_for.get(uploader)
            warning = warning or self.warnings_for.get(uploader)
            echoed = ({k: v for k, v in packet.items() if k not in self.echo_without}
                      if isinstance(packet, dict) else packet)
            if error:
                errors.append({"error_message": error, "payload": echoed})
            if warning:
                warnings.append({"warning_message": warning, "payload": echoed})
        if errors or warnings:
            reply = {"message": "some or all payloads could not be processed or have warnings",
                     "errors": errors, "warnings": warnings}
            return self._reply(handler, 202, "application/json", json.dumps(reply))
        self._reply(handler, 200, "text/plain", "^v^ telm logged")

    def _reply(self, handler: http.server.BaseHTTPRequestHandler, status: int, kind: str, text: str) -> None:
        data = text.encode("utf-8")
        handler.send_response(status)
        handler.send_header("Content-Type", kind)
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        handler.wfile.write(data)

    def _check_headers(self, headers: dict[str, str]) -> None:
        if headers.get("content-type") != "application/json":
            self._fault(f"Content-Type {headers.get('content-type')!r}")
        if headers.get("content-encoding") != "gzip":
            self._fault(f"Content-Encoding {headers.get('content-encoding')!r}")
        if not re.fullmatch(r"tolvek-ground/\d+\.\d+\.\d+", headers.get("user-agent", "")):
            self._fault(f"User-Agent {headers.get('user-agent')!r}")

    def _check_formats(self, packet: Any) -> None:
        if not isinstance(packet, dict):
            return self._fault(f"a packet is no object: {packet!r}")
        for name in sorted(set(packet) - KNOWN):
            self._fault(f"{name}: not a field of the amateur format")
        for name in REQUIRED:
            if name not in packet:
                self._fault(f"{name}: missing")
        for name in TEXTS:
            if name in packet and not (isinstance(packet[name], str) and packet[name]):
                self._fault(f"{name}: {packet[name]!r} is no text")
        for name in NUMBERS:
            if name in packet and not is_number(packet[name]):
                self._fault(f"{name}: {packet[name]!r} is no number")
        for name in ("datetime", "time_received"):
            if name in packet and not (isinstance(packet[name], str) and TIME.match(packet[name])):
                self._fault(f"{name}: {packet[name]!r} is not YYYY-MM-DDTHH:MM:SS.ffffffZ")
        if is_number(packet.get("lat")) and not -90 <= packet["lat"] <= 90:
            self._fault(f"lat {packet['lat']} out of range")
        if is_number(packet.get("lon")) and not -180 <= packet["lon"] <= 180:
            self._fault(f"lon {packet['lon']} out of range")
        if "sats" in packet and not (isinstance(packet["sats"], int) and not isinstance(packet["sats"], bool)):
            self._fault(f"sats: {packet['sats']!r} is no whole number")
        if "historical" in packet and packet["historical"] is not True:
            self._fault(f"historical: {packet['historical']!r}")
        if "uploader_position" in packet:
            where = packet["uploader_position"]
            if not (isinstance(where, list) and len(where) == 3 and is_number(where[0]) and is_number(where[1])
                    and -90 <= where[0] <= 90 and -180 <= where[1] <= 180
                    and (where[2] is None or is_number(where[2]))):
                self._fault(f"uploader_position: {where!r} is not [lat, lon, alt]")

    @staticmethod
    def _judge(packet: Any) -> tuple[Optional[str], Optional[str]]:
        """The server's own error and warning for a packet."""
        if not isinstance(packet, dict):
            return "not an object", None
        for name in ("datetime", "uploader_callsign", "software_name", "alt", "lat", "lon"):
            if name not in packet:
                return f"Missing {name} field", None
        for name in ("alt", "lat", "lon"):
            if not is_number(packet[name]):
                return f"{name} should not be a float", None
        try:
            when = datetime.datetime.fromisoformat(str(packet["datetime"]).replace("Z", ""))
        except ValueError:
            return "Unable to parse datetime", None
        delta = (datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) - when).total_seconds()
        if delta < -60:
            return None, "Payload reported time too far in the future."
        if not packet.get("historical") and abs(delta) > 24 * 3600:
            return None, "Payload reported time too far from current UTC time."
        return None, None
