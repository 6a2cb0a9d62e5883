# SPDX-License-Identifier: MIT
"""The prediction as a plain value: its JSON form read back whole, and
other forms refused."""

from __future__ import annotations

import json
import tempfile
import unittest

from gfs_grib import Grid, run_time, uniform, write_run
from tolvek_ground.predict import Prediction, Start, WindReader, fan, predict

RUN = run_time("2026-06-21T00:00")


class PredictionValue(unittest.TestCase):
    def test_its_json_form_is_read_back_whole(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            reader = WindReader()
            for path in write_run(folder, Grid(0.5, 0, 40, 20, 60), RUN, [0, 3, 6], lambda hour: uniform(25.0, 0.0)):
                reader.add(path)
            winds = reader.winds()
        # From near the region's east edge, which the lines reach before the six hours are up.
        prediction = predict(winds, Start(RUN + 600, 50.0, 17.0, 11_000.0, "tracker"), fan(11_000.0, 500.0, 3), 6)
        form = json.loads(json.dumps(prediction.to_dict()))
        again = Prediction.from_dict(form)
        self.assertEqual(again.to_dict(), form)
        self.assertEqual((again.start, again.run, again.until), (prediction.start, RUN, RUN + 600 + 6 * 3600))
        self.assertEqual([line.end for line in again.lines], ["region"] * 3)
        self.assertEqual([len(line.points) for line in again.lines], [len(line.points) for line in prediction.lines])
        for other in ({**form, "form": 2}, {"form": 1}, {**form, "lines": [{"altitude": 1}]}):
            with self.assertRaises(ValueError):
                Prediction.from_dict(other)


if __name__ == "__main__":
    unittest.main()
