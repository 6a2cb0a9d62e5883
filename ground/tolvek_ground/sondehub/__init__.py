# SPDX-License-Identifier: MIT
"""SondeHub: the station's records on the amateur balloon map, a packet for
each record and receiver that heard it, each sent once."""

from __future__ import annotations
