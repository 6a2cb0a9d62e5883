# SPDX-License-Identifier: MIT
"""Reports read into spots: the slot a report's times put it in, with and
without the transmission's start."""

from __future__ import annotations

import json
import math
import time
import unittest

from tolvek_ground.pskreporter.messages import spot_of
from tolvek_ground.records.slots import slot_of

FT4_SLOT = 7.5


def payload(reported: int, sent=None) -> bytes:
    message = {"sq": 1, "f": 14_081_500, "md": "FT4", "rp": -10, "t": reported, "sc": "4N0KDCBRJP",
               "sl": None, "rc": "dl1abc", "rl": "JO62qm", "sa": None, "ra": 230, "b": "20m"}
    if sent is not None:
        message["t_tx"] = sent
    return json.dumps(message).encode()


class SlotTest(unittest.TestCase):
    def test_the_slot_of_a_report(self) -> None:
        now = time.time()
        for slot in (int(now // FT4_SLOT) - 80, int(now // FT4_SLOT) - 81):   # a whole and a half second start
            start = math.floor(slot * FT4_SLOT)
            cases = [
                # (t, t_tx, the slot it is put in)
                (start + 7, start, slot),
                (start + 7, None, slot),                 # decoded about a slot after it began
                (start + 5, None, slot),
                (start + 11, None, slot),
                (start + 12, None, slot + 1),
                (start + 3, None, slot - 1),
                (start + 40, start, slot),               # a late report that says when it was sent
            ]
            for reported, sent, expected in cases:
                with self.subTest(slot=slot, t=reported - start, t_tx=sent):
                    spot = spot_of(payload(reported, sent), 1, now)
                    self.assertEqual(slot_of(spot.time, FT4_SLOT), expected)
                    self.assertEqual((spot.message, spot.reporter, spot.reporter_grid, spot.locator, spot.mode),
                                     ("CQ 4N0KDCBRJP", "dl1abc", "JO62qm", "", "ft4"))


if __name__ == "__main__":
    unittest.main()
