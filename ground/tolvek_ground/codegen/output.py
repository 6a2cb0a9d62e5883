# SPDX-License-Identifier: MIT
"""Writing a generated file where its reader finds it whole."""

from __future__ import annotations

from ..output_file import write_output


def write_text(path: str, text: str) -> None:
    """Writes ``text`` (ASCII) to ``path`` as every output file is written
    (``tolvek_ground.output_file``): a build never sees half a header. A
    failed write raises ``OSError``."""
    write_output(path, lambda file: file.write(text), encoding="ascii")
