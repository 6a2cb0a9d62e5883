# SPDX-License-Identifier: MIT
"""Lines: cutting untrusted bytes into bounded lines, across block edges."""
from __future__ import annotations

import io
import random
import unittest
from unittest import mock

from tolvek_ground.spots import lines as lines_module
from tolvek_ground.spots.lines import Lines


def reference(data: bytes, cap: int) -> list:
    """What Lines must give, computed the plain way on the whole input."""
    pieces = data.split(b"\n")
    if pieces[-1] == b"":
        pieces.pop()
    out = []
    for piece in pieces:
        if piece.endswith(b"\r"):
            piece = piece[:-1]
        text = piece.decode("utf-8", "replace")
        out.append(None if len(text) > cap else text)
    return out


class LinesTest(unittest.TestCase):
    def test_matches_a_plain_split_whatever_the_block_edges(self):
        rng = random.Random(7)
        alphabet = [b"a", b"b", b",", b"\t", b" ", b"\r", b"\n", b"\n", b"\xff", "é".encode(), "ДЖ".encode()]
        for trial in range(300):
            data = b"".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 120)))
            head_size = rng.randrange(0, len(data) + 1)
            cap, block = rng.randrange(1, 12), rng.randrange(1, 9)
            with self.subTest(trial=trial, data=data, cap=cap, block=block, head=head_size):
                with mock.patch.object(lines_module, "BLOCK", block):
                    got = list(Lines(io.BytesIO(data[head_size:]), data[:head_size], cap))
                self.assertEqual(got, reference(data, cap))

    def test_a_multibyte_character_split_by_a_block_edge_survives(self):
        data = "ДЖ1ABC FN42\nK1ABC\n".encode()
        for block in range(1, 8):
            with mock.patch.object(lines_module, "BLOCK", block):
                self.assertEqual(list(Lines(io.BytesIO(data))), ["ДЖ1ABC FN42", "K1ABC"])


if __name__ == "__main__":
    unittest.main()
