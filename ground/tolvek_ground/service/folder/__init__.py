# SPDX-License-Identifier: MIT
"""Folders of spot files that WSJT-X and wsprd keep appending to, followed
as they grow: a file known by its first line (``identity``), read a whole
line at a time from where it was left (``reading``), its lines taken up to
that position kept in the database as the source's progress
(``position``), and the folder watched for files that grow, are rotated or
truncated (``follow``)."""

from __future__ import annotations

from .follow import FolderFollower
from .identity import FOLLOWED_SIZE, fingerprint, kind_of_name
from .reading import GrowingFile

__all__ = ["FOLLOWED_SIZE", "FolderFollower", "GrowingFile", "fingerprint", "kind_of_name"]
