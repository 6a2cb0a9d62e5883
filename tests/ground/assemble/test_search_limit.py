# SPDX-License-Identifier: MIT
"""The search for passing combinations stays within its limit even where no
combination completes: candidates crafted so that every prefix dead-ends at
the last place must not make it try every prefix."""
from __future__ import annotations

import types
import unittest

from tolvek_ground.assemble.search import passing_combinations


class SearchLimitTest(unittest.TestCase):
    def test_prefixes_that_end_nowhere_count_against_the_limit(self) -> None:
        places, each, limit = 7, 6, 64
        positions = [[(place, n) for n in range(each)] for place in range(places)]
        ties = 0

        def tie(candidate, frame) -> int:
            nonlocal ties
            ties += 1
            return -1 if candidate[0] == places - 1 else 0   # the last place ties with nothing

        decode = types.SimpleNamespace(schema=types.SimpleNamespace(check="crc16"))
        passing = passing_combinations(positions, decode, tie, limit)
        self.assertEqual((passing.combinations, passing.tried, passing.cut), ([], 0, True))
        # Unbounded, it visits every prefix: 6^6 of them reach the last place alone.
        self.assertLess(ties, limit * places * each * places)


if __name__ == "__main__":
    unittest.main()
