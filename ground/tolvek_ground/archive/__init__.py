# SPDX-License-Identifier: MIT
"""The archive: the public WSPR spot database (ClickHouse), asked for our frames."""
