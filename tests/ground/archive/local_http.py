# SPDX-License-Identifier: MIT
"""HTTP servers on loopback, each in a thread of the test, that answer as
the test says: every request's head is kept, and a reply is a function
writing raw bytes to the connection, so that a server can drip, lie about
a length, send more than asked or send the client elsewhere.

    with LocalHttp(whole(b"...")) as server:
        run the program with --url server.url
        server.requests  # the heads it received
"""

from __future__ import annotations

import socket
import socketserver
import threading
import urllib.parse
from typing import Callable, Iterable, Optional

COLUMNS = b"time\ttx_sign\ttx_loc\tpower\tfrequency\tsnr\trx_sign\n"

Reply = Callable[["LocalHttp", socket.socket, bytes], None]


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class LocalHttp:
    def __init__(self, reply: Optional[Reply] = None) -> None:
        self.reply = reply or whole(b"not here\n", status=404)
        self.requests: list[bytes] = []
        self.stopping = threading.Event()  # set when the test is done: a dripping reply ends
        owner = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self) -> None:
                connection: socket.socket = self.request
                connection.settimeout(30)
                head = b""
                try:
                    while b"\r\n\r\n" not in head and len(head) < 65536:
                        data = connection.recv(65536)
                        if not data:
                            return
                        head += data
                    owner.requests.append(head)
                    owner.reply(owner, connection, head)
                except OSError:
                    pass  # the client went away, as it may

        self._server = _Server(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}/"
        # A short poll: each test starts and stops many servers.
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.02,), daemon=True)

    def __enter__(self) -> LocalHttp:
        self._thread.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stopping.set()
        self._server.shutdown()
        self._server.server_close()

    def header(self, name: str, number: int = -1) -> Optional[str]:
        """A header of a received request (the latest by default)."""
        lines = self.requests[number].decode("latin-1").split("\r\n")[1:]
        for line in lines:
            key, _, value = line.partition(":")
            if key.strip().lower() == name.lower():
                return value.strip()
        return None


def target(head: bytes) -> tuple[str, dict[str, list[str]]]:
    """The path and parameters of a request's head."""
    parts = urllib.parse.urlsplit(head.split(b" ", 2)[1].decode("ascii"))
    return parts.path, urllib.parse.parse_qs(parts.query)


def whole(body: bytes, status: int = 200, headers: Iterable[str] = ()) -> Reply:
    """A reply of ``body`` with its length, the same every time."""
    def reply(server: LocalHttp, connection: socket.socket, head: bytes) -> None:
        connection.sendall(response(status, headers, len(body)) + body)
    return reply


def response(status: int, headers: Iterable[str] = (), length: Optional[int] = None) -> bytes:
    """A status line and headers, with ``Content-Length: length`` unless None."""
    lines = [f"HTTP/1.1 {status} Status {status}", "Connection: close", *headers]
    if length is not None:
        lines.append(f"Content-Length: {length}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def chunked(pieces: Iterable[bytes]) -> bytes:
    """``pieces`` in chunked transfer encoding, the last chunk included."""
    return b"".join(b"%x\r\n%s\r\n" % (len(piece), piece) for piece in pieces if piece) + b"0\r\n\r\n"
