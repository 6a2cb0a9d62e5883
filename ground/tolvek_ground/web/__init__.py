# SPDX-License-Identifier: MIT
"""The station's web page: a flight's map, plots, table and exports, served
live from the station database, read-only.

The server needs aiohttp (Debian's python3-aiohttp) and the page Leaflet and
Chart.js (libjs-leaflet, libjs-chart.js); only ``server`` and ``app`` import
aiohttp, so the rest of the ground station runs without it.
"""
