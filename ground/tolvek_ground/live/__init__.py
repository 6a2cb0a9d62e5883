# SPDX-License-Identifier: MIT
"""Live: WSJT-X's UDP messages, read and turned into records as they are heard."""

from __future__ import annotations

from .listener import SOURCE_KIND, Counts, Listener
from .messages import BadDatagram, read_message
from .udp import listen, open_socket

__all__ = ["SOURCE_KIND", "BadDatagram", "Counts", "Listener", "listen", "open_socket", "read_message"]
