# SPDX-License-Identifier: MIT
"""The header generator stands alone: from the source tree, with no decoding
library to load and no station code, as a firmware build runs it."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import unittest

from test_record_schema import EXAMPLES

SOURCE = os.environ.get("TOLVEK_GROUND_SOURCE")

# Runs the generator, then says which of the ground station's modules it loaded.
_PROBE = """
import runpy, sys
sys.argv = ["tolvek_ground.codegen"] + sys.argv[1:]
try:
    runpy.run_module("tolvek_ground.codegen", run_name="__main__")
except SystemExit as exit:
    loaded = sorted(name for name in sys.modules if name.startswith(("tolvek_ground", "framedecode")))
    print(" ".join(loaded), file=sys.stderr)
    raise
"""


@unittest.skipUnless(SOURCE, "TOLVEK_GROUND_SOURCE (set by ctest) names the package's source folder")
class CodegenAloneTest(unittest.TestCase):
    def test_it_needs_only_the_records(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            header = os.path.join(folder, "TrackerRecord.h")
            environment = dict(os.environ, PYTHONPATH=SOURCE, PYTHONDONTWRITEBYTECODE="1")
            result = subprocess.run([sys.executable, "-c", _PROBE, os.path.join(EXAMPLES, "tracker.json"),
                                     "-o", header], capture_output=True, text=True, env=environment, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(header) as file:
                self.assertIn("class CTrackerRecordCodec {", file.read())
        loaded = result.stderr.split()
        self.assertIn("tolvek_ground.codegen", loaded)
        beyond = [name for name in loaded
                  if not name.startswith(("tolvek_ground.codegen", "tolvek_ground.records"))
                  and name not in ("tolvek_ground", "tolvek_ground.lazy", "tolvek_ground.output_file")]
        self.assertEqual(beyond, [])


if __name__ == "__main__":
    unittest.main()
