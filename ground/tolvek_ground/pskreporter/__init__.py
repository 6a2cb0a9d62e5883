# SPDX-License-Identifier: MIT
"""PSK Reporter: FT4 frames as thousands of receivers report them to its
public MQTT feed, followed live into the station."""

from __future__ import annotations
