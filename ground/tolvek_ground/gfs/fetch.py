# SPDX-License-Identifier: MIT
"""Fetching a GFS run's steps through NOAA's GRIB filter into a folder.

Each step is one request, one after the other with a pause between them
(NOMADS blocks clients that ask too often), naming the program and its
version. A step's file arrives beside its place and takes it only once it
is whole GRIB holding every field asked for; a failure that another try may
mend (a busy server, a reply cut short, a page that is no GRIB) is tried
again after a wait that doubles. Running again keeps the files that are
there, whole and asked for with the same request (the folder's
``.gfs-fetch.json`` remembers each file's request), and fetches the rest.
"""

from __future__ import annotations

import json
import os
import tempfile
import time
from dataclasses import dataclass
from typing import Callable, Iterator, Optional, Sequence

from .. import __version__
from ..archive.http import RequestFailed, http_get
from .filter_url import VARIABLES, filter_url
from .framing import NotWholeGrib, check_grib_file
from .region import Region
from .runs import Resolution, local_name, run_name

USER_AGENT = f"tolvek-ground/{__version__} (GFS float predictions)"
MANIFEST = ".gfs-fetch.json"
DEFAULT_RETRIES = 3
DEFAULT_BACKOFF_SECONDS = 30.0
DEFAULT_TIMEOUT_SECONDS = 300.0
DEFAULT_PAUSE_SECONDS = 2.0
#: The steps NOAA gives at every resolution: three hours apart.
STEP_HOURS = 3


class FetchFailed(Exception):
    """A step that could not be fetched; the files fetched before it stay."""

    def __init__(self, url: str, hour: int, reason: str) -> None:
        super().__init__(f"hour {hour}: {reason}")
        self.url = url
        self.hour = hour
        self.reason = reason


@dataclass(frozen=True)
class Request:
    """What to fetch: a run's steps from hour 0 to ``hours``, those levels
    (hPa) and that region, into ``folder``."""
    server: str
    resolution: Resolution
    run: float
    hours: int
    levels: Sequence[float]
    region: Region
    folder: str

    def steps(self) -> range:
        return range(0, self.hours + 1, STEP_HOURS)

    def fields(self) -> int:
        return len(VARIABLES) * len(self.levels)


@dataclass(frozen=True)
class Fetched:
    hour: int
    path: str
    size: int
    kept: bool          # there already, whole, of the same request


def _read_manifest(folder: str) -> dict[str, str]:
    try:
        with open(os.path.join(folder, MANIFEST), encoding="utf-8") as file:
            found = json.load(file)
    except (OSError, ValueError):
        return {}
    return {str(name): str(url) for name, url in found.items()} if isinstance(found, dict) else {}


def _write_manifest(folder: str, manifest: dict[str, str]) -> None:
    handle, temporary = tempfile.mkstemp(prefix=".gfs-fetch-", dir=folder)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            json.dump(manifest, file, indent=1, sort_keys=True)
        os.replace(temporary, os.path.join(folder, MANIFEST))
    except BaseException:
        os.unlink(temporary)
        raise


def _whole(path: str, fields: int) -> bool:
    try:
        return check_grib_file(path) == fields
    except (NotWholeGrib, OSError):
        return False


def _download(url: str, part: str, timeout_seconds: float, fields: int) -> int:
    """Writes the reply to ``part`` and checks it: its size. ``RequestFailed``
    when it is not the whole GRIB asked for."""
    reply = http_get(url, timeout_seconds, USER_AGENT)
    size = 0
    try:
        with open(part, "wb") as out:
            for chunk in reply:
                out.write(chunk)
                size += len(chunk)
    finally:
        reply.close()
    try:
        found = check_grib_file(part)
    except NotWholeGrib as error:
        with open(part, "rb") as file:
            first = file.read(200).decode("utf-8", "replace").strip().split("\n")[0]
        said = f" ({first[:120]})" if first and not first.startswith("GRIB") else ""
        raise RequestFailed(f"the reply {error.reason}{said}", True) from None
    if found != fields:
        # The filter leaves out what the run lacks: another try brings no more.
        raise RequestFailed(f"the reply holds {found} of the {fields} fields asked for (a level the run lacks?)",
                            False)
    return size


def fetch_run(request: Request, *, retries: int = DEFAULT_RETRIES,
              backoff_seconds: float = DEFAULT_BACKOFF_SECONDS, timeout_seconds: float = DEFAULT_TIMEOUT_SECONDS,
              pause_seconds: float = DEFAULT_PAUSE_SECONDS,
              tried: Optional[Callable[[int, str, float], None]] = None) -> Iterator[Fetched]:
    """Each step of the run as it is fetched or found there already.
    ``tried(hour, reason, wait)`` hears of each failure to be tried again;
    ``FetchFailed`` ends the fetch at a step that could not be fetched."""
    os.makedirs(request.folder, exist_ok=True)
    manifest = _read_manifest(request.folder)
    asked_before = False
    for hour in request.steps():
        name = local_name(request.run, hour, request.resolution)
        path = os.path.join(request.folder, name)
        url = filter_url(request.server, request.resolution, request.run, hour, request.levels, request.region)
        if manifest.get(name) == url and _whole(path, request.fields()):
            yield Fetched(hour, path, os.path.getsize(path), True)
            continue
        part = os.path.join(request.folder, f".{name}.part")
        attempt = 0
        while True:
            if asked_before:
                time.sleep(pause_seconds)
            asked_before = True
            try:
                size = _download(url, part, timeout_seconds, request.fields())
                break
            except RequestFailed as failure:
                if not failure.transient or attempt >= retries:
                    _remove(part)
                    raise FetchFailed(url, hour, f"run {run_name(request.run)}, hour {hour}: {failure.reason}") from None
                wait = backoff_seconds * 2 ** attempt
                if tried is not None:
                    tried(hour, failure.reason, wait)
                time.sleep(wait)
                attempt += 1
            except BaseException:
                _remove(part)
                raise
        os.replace(part, path)
        manifest[name] = url
        _write_manifest(request.folder, manifest)
        yield Fetched(hour, path, size, False)


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
