# SPDX-License-Identifier: MIT
"""The names a request may reach the server by, against DNS rebinding.

A web page the user has open elsewhere may point a name of its own at this
machine and then ask the server for the page's data or start exports: the
browser sends that name as the request's Host. So a request is answered
only when its Host is one the server is reached by: an address (IPv4, or
IPv6 in brackets), ``localhost`` and its sub-names, the address or name it
listens on, this machine's own names when it listens beyond loopback, and
the names the user adds (``serve --allow-host``, the service's
``allowed_hosts``, where ``*.example.org`` is every name under it). Any other is refused
(421), and so is a request naming none.
"""

from __future__ import annotations

import ipaddress
import socket
from typing import Iterable, Optional


class UnknownHost(Exception):
    """A Host the server is not reached by; the message says which, escaped."""


def _name(text: str) -> str:
    return text.strip().lower().rstrip(".")


def host_of(header: str) -> str:
    """The host of a Host header, without its port: ``[::1]:8000`` is ``::1``."""
    text = header.strip()
    if text.startswith("["):
        return text[1:text.index("]")] if "]" in text else text
    name, colon, port = text.rpartition(":")
    return _name(name if colon and port.isdigit() else text)


def _is_address(host: str) -> bool:
    try:
        ipaddress.ip_address(host)
    except ValueError:
        return False
    return True


class Hosts:
    def __init__(self, listening: str, allowed: Iterable[str] = ()) -> None:
        allowed = [_name(name) for name in allowed]
        # ``*.example.org``: every name under example.org (not example.org itself).
        self._suffixes = tuple(name[1:] for name in allowed if name.startswith("*."))
        self._names = {"localhost", _name(listening.strip("[]"))} | {name for name in allowed
                                                                      if not name.startswith("*.")}
        try:
            beyond_loopback = not ipaddress.ip_address(listening.strip("[]")).is_loopback
        except ValueError:
            beyond_loopback = True
        if beyond_loopback:
            # Reached from other machines: by this machine's own names too.
            self._names |= {_name(socket.gethostname()), _name(socket.getfqdn())}

    def check(self, header: Optional[str]) -> None:
        if not header:
            raise UnknownHost("a request must name its host (Host)")
        host = host_of(header)
        if (_is_address(host) or host in self._names or host.endswith(".localhost")
                or (self._suffixes and host.endswith(self._suffixes))):
            return
        shown = repr(host[:100]).encode("ascii", "backslashreplace").decode("ascii")
        raise UnknownHost(f"this server is not reached by the name {shown}; serve --allow-host NAME "
                          "(the service's [page] allowed_hosts) adds a name it is reached by")
