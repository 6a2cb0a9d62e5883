# SPDX-License-Identifier: MIT
"""Receivers of alerts on loopback, for the tests.

``HookServer``: an HTTP server taking POSTs, recording each request, its
replies planned by the test (a status, headers and a body), 200 once the
plan runs out. Where a request is to a topic, as ntfy's publishing has it
(POST /TOPIC, a text body, Title, Priority and Tags headers, a Title
either ASCII or an RFC 2047 encoded word; a bad priority is a 400 as
ntfy's "invalid priority"), it answers as ntfy does: 200 and the message
as JSON.
"""

from __future__ import annotations

import email.header
import http.server
import json
import re
import threading
import time
from dataclasses import dataclass

NTFY_PRIORITIES = {"min": 1, "low": 2, "default": 3, "high": 4, "max": 5, "urgent": 5,
                   "1": 1, "2": 2, "3": 3, "4": 4, "5": 5}


@dataclass
class Request:
    path: str
    headers: dict[str, str]
    body: bytes
    at: float


def decoded_header(value: str) -> str:
    return "".join(part.decode(charset or "ascii") if isinstance(part, bytes) else part
                   for part, charset in email.header.decode_header(value))


class HookServer:
    def __init__(self, ntfy: bool = False) -> None:
        self.requests: list[Request] = []
        self.plan: list[tuple[int, dict[str, str], str]] = []
        self.ntfy = ntfy
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args) -> None:
                pass

            def do_POST(self) -> None:
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                with server.lock:
                    server.requests.append(Request(self.path, dict(self.headers.items()), body, time.monotonic()))
                    planned = server.plan.pop(0) if server.plan else None
                status, headers, text = planned or server.answer(self.path, self.headers, body)
                data = text.encode("utf-8")
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, args=(0.05,), daemon=True)
        self.thread.start()

    def answer(self, path: str, headers, body: bytes) -> tuple[int, dict[str, str], str]:
        if not self.ntfy:
            return 200, {}, "ok"
        topic = path.lstrip("/")
        if not re.fullmatch(r"[-_A-Za-z0-9]{1,64}", topic):
            return 404, {}, '{"code":40401,"http":404,"error":"page not found"}'
        priority = headers.get("Priority", "default")
        if priority.lower() not in NTFY_PRIORITIES:
            return 400, {}, '{"code":40007,"http":400,"error":"invalid priority"}'
        message = {"id": "x", "time": int(time.time()), "event": "message", "topic": topic,
                   "message": body.decode("utf-8"), "priority": NTFY_PRIORITIES[priority.lower()]}
        if "Title" in headers:
            message["title"] = decoded_header(headers["Title"])
        if "Tags" in headers:
            message["tags"] = headers["Tags"].split(",")
        return 200, {"Content-Type": "application/json"}, json.dumps(message)

    def close(self) -> None:
        self.httpd.shutdown()
        self.httpd.server_close()
