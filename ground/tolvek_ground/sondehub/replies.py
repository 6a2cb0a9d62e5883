# SPDX-License-Identifier: MIT
"""What SondeHub answers an upload: 200 when it took every packet; 202 with a
JSON object listing, packet by packet, the warnings (taken, perhaps hidden
from the map) and the errors (not taken); 400 for a body it cannot read;
5xx when it fails.

A 202's body is the server's text: read with care, each message cut short.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Any, Optional

# The longest message kept of one note.
MESSAGE_CHARACTERS = 300


@dataclass(frozen=True)
class Note:
    """A warning or an error about one packet, and which packet: its
    uploader and datetime, as the server echoes them (None where it does not)."""

    error: bool
    message: str
    uploader: Optional[str]
    datetime: Optional[str]


def _text(value: Any) -> Optional[str]:
    return value[:MESSAGE_CHARACTERS] if isinstance(value, str) else None


def notes_of(body: bytes) -> Optional[list[Note]]:
    """The notes of a 202 reply, errors and warnings; None where the body is
    not the object SondeHub sends."""
    try:
        reply = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return None
    if not isinstance(reply, dict):
        return None
    notes = []
    for key, message_key, error in (("errors", "error_message", True), ("warnings", "warning_message", False)):
        entries = reply.get(key, [])
        if not isinstance(entries, list):
            return None
        for entry in entries:
            if not isinstance(entry, dict):
                return None
            payload = entry.get("payload")
            payload = payload if isinstance(payload, dict) else {}
            notes.append(Note(error, _text(entry.get(message_key)) or "(no message)",
                              _text(payload.get("uploader_callsign")), _text(payload.get("datetime"))))
    return notes


def first_line(body: bytes) -> str:
    """The start of a reply's text, as a refusal or failure shows it."""
    text = body[:2000].decode("utf-8", "replace").strip()
    return text.split("\n")[0][:MESSAGE_CHARACTERS]
