# SPDX-License-Identifier: MIT
"""A note about the run is said once, however often it is told."""

from __future__ import annotations

import contextlib
import io
import unittest

from tolvek_ground.cli.progress import Progress


class NoteTest(unittest.TestCase):
    def test_each_note_once(self) -> None:
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            progress = Progress("tolvek-ground")
            for text in ("no ISA-L", "no ISA-L", "no scan\x1b[31m", "no ISA-L"):
                progress.note(text)
        lines = err.getvalue().splitlines()
        self.assertEqual(len(lines), 2)
        self.assertTrue(lines[0].startswith("tolvek-ground: note: no ISA-L; reading in Python"))
        self.assertNotIn("\x1b", lines[1])                     # outside text shown escaped


if __name__ == "__main__":
    unittest.main()
