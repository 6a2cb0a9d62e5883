# SPDX-License-Identifier: MIT
"""Text from outside made fit for XML: escaped, and without the characters
XML 1.0 cannot hold at all, even escaped."""

from __future__ import annotations

import re

_NOT_XML = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")


def xml_text(value: object) -> str:
    """``value`` as XML character data (also fit for a quoted attribute)."""
    from xml.sax.saxutils import escape     # imported when written: it brings urllib, which costs a start

    if isinstance(value, bool):
        value = "true" if value else "false"
    return escape(_NOT_XML.sub("\ufffd", str(value)), {'"': "&quot;"})
