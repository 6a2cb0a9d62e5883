# SPDX-License-Identifier: MIT
"""Live: records made as their spots are heard. What every live source does
alike (``LiveFeed``, ``LiveRun``, ``Stop``), and WSJT-X's UDP messages, read
and turned into records as they are heard."""

from __future__ import annotations

from .listener import SOURCE_KIND, Counts, Listener
from .live_feed import LiveFeed, Tally
from .messages import BadDatagram, read_message
from .run import LiveRun, OutputFailed, Reader
from .stop import Stop
from .udp import listen, open_socket

__all__ = ["SOURCE_KIND", "BadDatagram", "Counts", "Listener", "LiveFeed", "LiveRun", "OutputFailed", "Reader",
           "Stop", "Tally", "listen", "open_socket", "read_message"]
