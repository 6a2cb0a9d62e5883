# SPDX-License-Identifier: MIT
"""The files the page is made of: its own folder, and the JavaScript
libraries Debian installs (libjs-leaflet, libjs-chart.js), served from where
Debian puts them, never from elsewhere.

A request names a file by its plain name inside one of these folders; any
other name (a path, a dot file, a link leading out) is no file.
"""

from __future__ import annotations

import os
import re
from typing import Optional

PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")

#: URL folder -> the folder it serves.
FOLDERS: dict[str, str] = {
    "static": PAGE_DIR,
    "lib/leaflet": "/usr/share/javascript/leaflet",
    "lib/leaflet/images": "/usr/share/javascript/leaflet/images",
    "lib/chart.js": "/usr/share/javascript/chart.js",
}

#: What each library must hold, and the Debian package that brings it.
LIBRARIES = {
    "libjs-leaflet": ("lib/leaflet", "leaflet.js"),
    "libjs-chart.js": ("lib/chart.js", "chart.min.js"),
}

_PLAIN_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}\Z")

MEDIA_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".png": "image/png",
    ".svg": "image/svg+xml",
    ".geojson": "application/geo+json",
    ".json": "application/json",
}


def file_of(folder: str, name: str) -> Optional[str]:
    """The file a URL folder and name stand for, or None: the name must be
    a plain file name, of a known type, and the file a regular file inside
    the folder once every link is followed."""
    root = FOLDERS.get(folder)
    if root is None or not _PLAIN_NAME.match(name) or os.path.splitext(name)[1] not in MEDIA_TYPES:
        return None
    real_root = os.path.realpath(root)
    path = os.path.realpath(os.path.join(real_root, name))
    if os.path.dirname(path) != real_root or not os.path.isfile(path):
        return None
    return path


def media_type(path: str) -> str:
    return MEDIA_TYPES[os.path.splitext(path)[1]]


def missing_libraries() -> list[str]:
    """The Debian packages whose files the page needs and cannot find."""
    return [package for package, (folder, name) in LIBRARIES.items() if file_of(folder, name) is None]


def unservable() -> Optional[str]:
    """Why the page cannot be served here (aiohttp or a JavaScript library
    missing), or None."""
    try:
        import aiohttp  # noqa: F401
    except ImportError as error:
        return f"the page needs aiohttp (Debian's python3-aiohttp): {error}"
    missing = missing_libraries()
    if missing:
        return f"the page needs the JavaScript libraries of Debian's {' and '.join(missing)}"
    return None
