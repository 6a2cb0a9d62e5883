# SPDX-License-Identifier: MIT
"""A folder of spot files followed: every file of its kinds read as it
grows, for every flight, a scan at a time.

Each scan looks at the files of the folder by name (``identity``), and
reads on in every file it follows, first checking that the open file is
still the one it was (its first line):

- a file renamed by a rotation keeps being read where it was, under its
  new name, and a new file under the old name is a new source, read from
  its start;
- a file copied aside and then truncated (``copytruncate``) goes on in its
  copy, from where the original was left;
- a file truncated and begun afresh is a new source; one begun again with
  the same first line is read again from its start (what was stored
  already is not stored twice);
- a file that has left the folder is read to its end, its last line
  without a newline taken too, and its reading is done.
"""

from __future__ import annotations

import os
import stat
import time
from dataclasses import dataclass, field
from typing import Callable, Optional, Sequence

from ...station import Pipeline
from .identity import fingerprint, kind_of_name
from .position import FlightPosition, resume
from .reading import BLOCK, GrowingFile

#: Lines read before a commit, at most, so a file read from far behind is
#: stored a piece at a time.
COMMIT_LINES = 50_000


@dataclass
class Followed:
    identity: str
    kind: str
    file: GrowingFile
    flights: list[FlightPosition] = field(default_factory=list)
    seen: bool = True                    # found in the folder by the latest scan


class FolderFollower:
    """Follows ``folder`` for the flights of ``pipelines``: ``scan`` reads
    what is new. ``reporter`` is the receiver and locator its spots are
    given (empty: the station's own); ``heard(spots)`` is told of spots
    read; ``note`` of files found, left and truncated; ``behind(True)``
    that it stores a file's lines a part at a time, catching up with lines
    written long before (a restart after a while), its flights' newest
    records still unread; ``behind(False)`` once a scan has read all."""

    def __init__(self, folder: str, pipelines: Sequence[Pipeline], *, kind: Optional[str] = None,
                 reporter: tuple[str, str] = ("", ""), heard: Callable[[int], None] = lambda spots: None,
                 note: Callable[[str], None] = lambda text: None,
                 behind: Callable[[bool], None] = lambda far: None) -> None:
        self.folder = folder
        self.pipelines = list(pipelines)
        self.kind = kind
        self.reporter = reporter
        self.heard = heard
        self.note = note
        self.behind = behind
        self.followed: dict[str, Followed] = {}

    def scan(self) -> int:
        """Reads every followed file on, then looks for new ones; the lines read."""
        read = 0
        for followed in list(self.followed.values()):
            read += self._read_on(followed)
        for name in sorted(os.listdir(self.folder)):
            kind = kind_of_name(name, self.kind)
            if kind is not None:
                read += self._look_at(os.path.join(self.folder, name), kind)
        for followed in list(self.followed.values()):
            if not followed.seen:
                read += self._leave(followed)
        return read

    def close(self) -> None:
        """Stores what was read and closes the files (their reading not done)."""
        for followed in self.followed.values():
            for flight in followed.flights:
                flight.commit()
            followed.file.close()
        self.followed.clear()

    # The files.

    def _look_at(self, path: str, kind: str) -> int:
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError:
            return 0                      # gone since it was listed, or not readable (yet)
        try:
            status = os.fstat(fd)
            identity = fingerprint(fd, self.folder) if stat.S_ISREG(status.st_mode) else None
        except OSError:
            identity = None
        if identity is None:
            os.close(fd)
            return 0
        followed = self.followed.get(identity)
        if followed is not None:
            if followed.file.inode == (status.st_dev, status.st_ino):
                followed.seen = True
                followed.file.path = path
            os.close(fd)                   # a copy of a file followed: taken up if the original is truncated
            return 0
        file = GrowingFile(fd, path)
        flights = [found for found in (resume(pipeline, identity, path, kind, status.st_mtime)
                                       for pipeline in self.pipelines) if found is not None]
        if not flights:
            file.close()
            return 0
        start = min(flight.line for flight in flights)
        if not file.skip(start):
            # Shorter than it was when read: begun again with the same first line.
            self.note(f"{path}: shorter than the {start} lines read before: read again from its start")
            for flight in flights:
                flight.line = 0
        followed = Followed(identity, kind, file, flights)
        self.followed[identity] = followed
        self.note(f"{path}: following ({kind}" + (f", from line {file.line + 1})" if file.line else ")"))
        return self._read(followed)

    def _read_on(self, followed: Followed) -> int:
        """Reads on in a file followed, once it is known to be the same."""
        followed.seen = False
        file = followed.file
        try:
            same = fingerprint(file.fd, self.folder) == followed.identity
            shorter = file.size() < file.offset
        except OSError:
            same, shorter = False, True
        if same and not shorter:
            return self._read(followed)
        if same:
            self.note(f"{file.path}: truncated and begun again: read again from its start")
            file.skip(0)
            for flight in followed.flights:
                flight.line = 0
            return self._read(followed)
        copy = self._copy_of(followed)
        if copy is not None:
            self.note(f"{file.path}: truncated; going on in its copy {copy.path}")
            copy.skip(file.line)
            file.close()
            followed.file = copy
            return self._read(followed)
        self.note(f"{file.path}: truncated; its lines after line {file.line} were gone before they were read")
        self._drop(followed, done=True)
        return 0

    def _copy_of(self, followed: Followed) -> Optional[GrowingFile]:
        for name in sorted(os.listdir(self.folder)):
            if kind_of_name(name, self.kind) != followed.kind:
                continue
            path = os.path.join(self.folder, name)
            try:
                fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
            except OSError:
                continue
            try:
                if fingerprint(fd, self.folder) == followed.identity:
                    copy = GrowingFile(fd, path)
                    if copy.size() >= followed.file.offset:
                        return copy
            except OSError:
                pass
            os.close(fd)
        return None

    def _leave(self, followed: Followed) -> int:
        """A file gone from the folder: read to its end, then done."""
        read = self._read(followed, rest=True)
        self.note(f"{followed.file.path}: left the folder after {followed.file.line} lines")
        self._drop(followed, done=True)
        return read

    def _drop(self, followed: Followed, done: bool) -> None:
        for flight in followed.flights:
            flight.commit(done=done)
        followed.file.close()
        del self.followed[followed.identity]

    def _read(self, followed: Followed, rest: bool = False) -> int:
        file, flights, reporter = followed.file, followed.flights, self.reporter
        read = since_commit = 0
        while True:
            first = file.line + 1
            lines = file.read(BLOCK, rest)
            if not lines:
                break
            spots = 0
            for number, text in enumerate(lines, first):
                took = [flight.take(number, text, reporter) for flight in flights]
                spots += any(took)
            self.heard(spots)
            read += len(lines)
            since_commit += len(lines)
            if since_commit >= COMMIT_LINES:
                self.behind(True)
                for flight in flights:
                    flight.commit()
                since_commit = 0
        for flight in flights:
            flight.commit()
        return read


def follow(follower: FolderFollower, stop: Callable[[], bool], wait: Callable[[float], bool],
           poll_seconds: float = 0.5) -> None:
    """Scans until ``stop()``, a scan every ``poll_seconds``; what was read is
    stored at the end."""
    try:
        while not stop():
            started = time.monotonic()
            follower.scan()
            follower.behind(False)
            if wait(max(0.0, poll_seconds - (time.monotonic() - started))):
                break
        follower.scan()
    finally:
        follower.close()
