# SPDX-License-Identifier: MIT
"""The error of a text that is not a frame the encoder could have made."""

from __future__ import annotations

from typing import Optional, Union

# Enough of a frame to recognise it; an error never quotes megabytes.
_SHOWN_CHARACTERS = 40


class FrameError(ValueError):
    """A text that is not a frame the encoder could have made.

    ``frame`` is the text as given, ``index`` its place among the frames of
    one call (``None`` for a single frame), ``position`` the character at
    fault (for a wrong length: the length, or 13 for a longer text),
    ``reason`` the fault in the C library's words, and ``kind`` the format
    checked ("FT4" or "WSPR").
    """

    def __init__(
        self, frame: Union[str, bytes], position: int, reason: str, index: Optional[int] = None, kind: str = "FT4"
    ) -> None:
        self.frame = frame
        self.index = index
        self.position = position
        self.reason = reason
        self.kind = kind
        shown = repr(frame[:_SHOWN_CHARACTERS]) + ("..." if len(frame) > _SHOWN_CHARACTERS else "")
        which = "frame " if index is None else f"frame {index} "
        article = "an" if kind[:1] in "AEFHILMNORSX" else "a"
        super().__init__(f"{which}{shown} is not {article} {kind} frame: position {position}: {reason}")

    def __reduce__(self) -> tuple[type[FrameError], tuple[Union[str, bytes], int, str, Optional[int], str]]:
        # Rebuilt from its facts, so that it crosses process boundaries whole.
        return (type(self), (self.frame, self.position, self.reason, self.index, self.kind))
