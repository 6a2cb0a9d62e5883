# SPDX-License-Identifier: MIT
"""Decodes waiting for their sender's Status hold what they need, not the
message as it came: a sender may pad each message to any length."""

from __future__ import annotations

import os
import shutil
import tempfile
import tracemalloc
import unittest

from tolvek_ground.live import Listener
from tolvek_ground.records import Schema
from tolvek_ground.station import Pipeline, Store

import wsjtx_datagrams as w

DECODES = 10_000
PADDING = 60_000


class HeldDecodesTest(unittest.TestCase):
    def test_padded_decodes_before_any_status_stay_small_and_are_used(self) -> None:
        folder = tempfile.mkdtemp(prefix="tolvek-held-")
        self.addCleanup(shutil.rmtree, folder)
        shown: list = []
        with Store(os.path.join(folder, "station.db")) as store:
            pipeline = Pipeline(store, Schema.load(w.FT4_SCHEMA))
            listener = Listener(pipeline, pipeline.feed("udp://test", "wsjtx-udp"), 7.5, shown.append)
            now = 20_000 * 86_400 + 13 * 3600.0
            tracemalloc.start()
            try:
                for n in range(DECODES):
                    frame = w.FT4_FRAMES[n % 3]
                    # Each from a sender of its own, so that all wait for a Status.
                    listener.take(w.decode(f"WSJT-X {n}", w.hms(12, 0, 0) + 7500 * (n % 3), -10, 0.2, 1500, "+",
                                           frame + " " * PADDING), now)
                held, _ = tracemalloc.get_traced_memory()
            finally:
                tracemalloc.stop()
            # Kept whole, the messages alone would take 600 MB.
            self.assertLess(held, 40 * 2**20)
            listener.take(w.status("WSJT-X 0", 14_080_000, "FT4"), now)
            listener.take(w.status("WSJT-X 1", 14_080_000, "FT4"), now)
            listener.take(w.status("WSJT-X 2", 14_080_000, "FT4"), now)
            listener.finish()
            listener.commit(done=True)
            listener.emit(now)
        self.assertEqual([list(row.frames) for row in shown if row.status == "complete"], [w.FT4_FRAMES])
        self.assertEqual(listener.counts.skipped["no Status from its sender"], DECODES - 3)


if __name__ == "__main__":
    unittest.main()
