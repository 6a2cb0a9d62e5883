# SPDX-License-Identifier: MIT
"""The service's alerts over a folder's records: a silence lasting till now
is held while a source catches up with spots written long before (the
flight's newer records may be among them); a silence that ended, and every
other event, is not."""

from __future__ import annotations

import io
import os
import unittest

from test_folder_follow import SCHEMA, Folder, record_lines, text
from tolvek_ground.alerts import FirstHeard, Silent
from tolvek_ground.service.alerting import AlertsRunner
from tolvek_ground.service.config import AlertRule, Alerts
from tolvek_ground.service.log import Log


class Submitted:
    def __init__(self) -> None:
        self.events: list[str] = []

    def submit(self, event, channels=None) -> None:
        self.events.append(event.id)


class HeldSilenceTest(unittest.TestCase):
    def test_a_silence_till_now_waits_for_the_sources(self):
        folder = Folder(self)
        # Two records far apart (a silence that ended), the last one long ago (a silence till now).
        folder.append("ALL_WSPR.TXT", text(record_lines(1) + record_lines(9)))
        folder.follower.scan()
        settings = Alerts(os.path.join(folder.root, "alerts.sqlite"), (AlertRule(Silent(0.5)), AlertRule(FirstHeard())),
                          {})
        for behind, expected in ((True, 2), (False, 3)):
            with self.subTest(behind=behind):
                runner = AlertsRunner(folder.database, [SCHEMA], settings, Log(io.StringIO()),
                                      behind=lambda: behind)
                submitted = Submitted()
                runner._look(folder.store, submitted, since=0.0)
                self.assertEqual(len(submitted.events), expected, submitted.events)
                self.assertIn(f"first-heard:{SCHEMA.name}", submitted.events)
                self.assertEqual(sum(event.startswith("silent:") for event in submitted.events), expected - 1)


if __name__ == "__main__":
    unittest.main()
