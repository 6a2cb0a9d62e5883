# SPDX-License-Identifier: MIT
"""A decoded message as WSJT-X shows it, in ALL.TXT and in its UDP messages alike.

After the message's own columns WSJT-X may note how the decoder got it:
``a1`` ... ``a7`` (``q`` in some modes) for a decode helped by a priori
information, ``?`` for one of low confidence. Both roads into the station
take the notes off here, and both skip a decode of low confidence.
"""
from __future__ import annotations

import re

_NOTE = re.compile(r"\?|[aq][0-9]{1,2}")
_FRAME_LEN = 13
#: ALL.TXT's message column: the decoder writes every message padded to 37
#: characters (its 37th a "?" for low confidence), then a blank and its notes.
MESSAGE_WIDTH = 37

#: The reason both roads give a low-confidence decode for skipping it.
LOW_CONFIDENCE = "low confidence"


def decoded_text(message: str) -> tuple[str, bool]:
    """The message without its outer blanks and the notes after it, and
    whether a note says it is of low confidence. Notes are looked for only
    past a frame's length, so that a frame's own characters (a JT9 frame may
    hold "?") are never taken for one."""
    text = message.strip()
    if len(text) > _FRAME_LEN and text[_FRAME_LEN].isspace():
        notes = text[_FRAME_LEN:].split()
        if all(_NOTE.fullmatch(note) for note in notes):
            return text[:_FRAME_LEN].rstrip(), "?" in notes
    return text, False


def column_text(message: str) -> tuple[str, bool]:
    """As ``decoded_text``, for a message as ALL.TXT holds it, from the
    start of its column to the line's end: the notes are taken off by the
    column, whatever the message's length. A line not so laid out (older
    programs wrote narrower columns) is read as ``decoded_text`` reads it."""
    if len(message) >= MESSAGE_WIDTH:
        mark, notes = message[MESSAGE_WIDTH - 1], message[MESSAGE_WIDTH:].split()
        if (mark == " " or mark == "?") and message[MESSAGE_WIDTH:MESSAGE_WIDTH + 1] in ("", " ") \
                and all(_NOTE.fullmatch(note) for note in notes):
            return message[:MESSAGE_WIDTH - 1].strip(), mark == "?" or "?" in notes
    return decoded_text(message)
