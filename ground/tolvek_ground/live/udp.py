# SPDX-License-Identifier: MIT
"""The UDP socket WSJT-X sends to, and the loop that reads it into a listener."""

from __future__ import annotations

import ipaddress
import select
import socket
import sys
from typing import Callable, Optional

from .listener import Listener
from .stop import Stop

# Datagrams read between two ticks, at most.
_BATCH = 1000
_TICK_SECONDS = 0.5


def open_socket(host: str, port: int, interface: Optional[str]) -> socket.socket:
    """A UDP socket bound to the address; a multicast group is joined (on
    ``interface``, an address of this machine, or the system's choice)."""
    address = ipaddress.ip_address(host)
    family = socket.AF_INET6 if address.version == 6 else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    try:
        if address.is_multicast:
            # Several programs may listen to one group, as WSJT-X intends.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((host, port))
            if family == socket.AF_INET:
                local = socket.inet_aton(interface or "0.0.0.0")
                sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, address.packed + local)
            else:
                index = socket.if_nametoindex(interface) if interface else 0
                sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                                address.packed + index.to_bytes(4, sys.byteorder))
        else:
            sock.bind((host, port))
    except BaseException:
        sock.close()
        raise
    return sock


def listen(sock: socket.socket, listener: Listener, stop: Stop, tick: Callable[[], None],
           clock: Callable[[], float]) -> None:
    """Reads datagrams until ``stop`` is set, dating them by ``clock`` and
    ticking after each batch, and at least every half second."""
    sock.setblocking(False)
    while not stop.is_set():
        ready, _, _ = select.select([sock], [], [], _TICK_SECONDS)
        if ready:
            _drain(sock, listener, _BATCH, clock)
        tick()
    # What came before the stop is read too.
    while _drain(sock, listener, _BATCH, clock) == _BATCH:
        tick()


def _drain(sock: socket.socket, listener: Listener, most: int, clock: Callable[[], float]) -> int:
    """Takes the datagrams waiting, at most ``most``."""
    taken = 0
    while taken < most:
        try:
            data = sock.recv(65_536)
        except (BlockingIOError, InterruptedError):
            break
        except ConnectionRefusedError:
            continue
        listener.take(data, clock())
        taken += 1
    return taken
