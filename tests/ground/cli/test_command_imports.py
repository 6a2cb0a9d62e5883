# SPDX-License-Identifier: MIT
"""A command imports what it uses: the program run in a fresh interpreter,
the modules loaded when it is done looked at."""

from __future__ import annotations

import importlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

from tolvek_ground import cli

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
SCHEMA = os.path.join(ROOT, "examples", "tracker.json")
SPOTS = os.path.join(ROOT, "tests", "ground", "spots", "fixtures", "wsprnet.csv")
VALUES = ["latitude_e4=523460", "longitude_e4=-12340", "altitude_m=12340", "temperature_c=-41", "voltage_mv=3650",
          "speed_kmh=88", "satellites=9", "gps_fix=true", "phase=float", "counter=17"]

# The program's main, then the names of the modules loaded, on standard error.
RUN = """
import json, sys
from tolvek_ground.cli import main
status = main(sys.argv[1:])
sys.stdout.flush()
print(json.dumps([status, sorted(sys.modules)]), file=sys.stderr)
"""

# What none of the commands below needs: the live feeds, the web page and
# its server, the archive's client, uploads, writing XML.
LIVE_AND_WEB = ("tolvek_ground.live", "tolvek_ground.pskreporter", "tolvek_ground.web", "tolvek_ground.archive",
                "tolvek_ground.sondehub", "tolvek_ground.cli.listen_command",
                "tolvek_ground.cli.serve_command", "tolvek_ground.cli.export_command", "http.server",
                "urllib.request", "xml.sax.saxutils", "socket", "tqdm")
# What reading a small file into records needs not: the worker pool and its
# futures (with logging), statistics (with fractions and decimal), copying
# streams, argparse's road to the terminal's width, OpenSSL's SHA-256, the
# track's rules (of records).
SMALL_READ = ("concurrent.futures", "logging", "multiprocessing", "statistics", "pathlib", "tempfile", "shutil",
              "hashlib", "tolvek_ground.station.assembly_pool", "tolvek_ground.records.track",
              "tolvek_ground.locator")


def loaded(*args: str) -> set[str]:
    """The modules the command loads beyond those the interpreter loads to start."""
    result = subprocess.run([sys.executable, "-c", RUN, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            timeout=120, check=False)
    status, modules = json.loads(result.stderr.decode().strip().splitlines()[-1])
    if status != 0:
        raise AssertionError(f"{args}: status {status}")
    bare = subprocess.run([sys.executable, "-c", "import json, sys; print(json.dumps(sorted(sys.modules)))"],
                          capture_output=True, timeout=120, check=True)
    return set(modules) - set(json.loads(bare.stdout))


class CommandImportsTest(unittest.TestCase):
    def test_each_command_loads_what_it_uses(self):
        with tempfile.TemporaryDirectory() as folder:
            database = os.path.join(folder, "station.db")
            cases = [
                (["ingest", "--help"], "tolvek_ground.cli.station_commands",
                 LIVE_AND_WEB + ("tolvek_ground.export", "tolvek_ground.codegen")),
                (["ingest", "--schema", SCHEMA, "--db", database, SPOTS], "tolvek_ground.station.ingest",
                 LIVE_AND_WEB + SMALL_READ + ("tolvek_ground.export", "tolvek_ground.codegen")),
                # The records need their schemas (to mark those off the track), not the readers.
                (["records", "--db", database], "tolvek_ground.export.records",
                 LIVE_AND_WEB + ("tolvek_ground.codegen", "tolvek_ground.export.gpx", "tolvek_ground.spots.opening",
                                 "tolvek_ground.station.ingest", "tolvek_ground.station.pooled_assembly",
                                 "tolvek_ground.assemble.assembler", "framedecode", "tolvek_ground.records.schedule")),
                (["decode", "--schema", SCHEMA, SPOTS], "tolvek_ground.export.records",
                 LIVE_AND_WEB + SMALL_READ + ("tolvek_ground.codegen",)),
                (["pack", "--schema", SCHEMA, *VALUES], "tolvek_ground.cli.record_commands",
                 LIVE_AND_WEB + ("tolvek_ground.station", "tolvek_ground.spots", "tolvek_ground.assemble",
                                 "tolvek_ground.export", "sqlite3")),
            ]
            for args, used, unused in cases:
                with self.subTest(args[0], help="--help" in args):
                    modules = loaded(*args)
                    self.assertIn(used, modules)
                    self.assertEqual(sorted(modules & set(unused)), [])

    def test_every_command_is_found_in_its_module(self):
        # The table the program imports by names each command's module.
        every = set(_commands(cli.build_parser()))
        self.assertEqual(every, set(cli.COMMANDS))
        for command in cli.COMMANDS:
            with self.subTest(command):
                self.assertIn(command, _commands(cli.build_parser(command)))


class LazyPackagesTest(unittest.TestCase):
    def test_a_name_is_what_the_package_gave_whichever_is_imported_first(self):
        # The station names its ingest function like the module holding it:
        # the function, whether the module was loaded before or after.
        for first in ("import tolvek_ground.station.ingest", "from tolvek_ground.station import Store"):
            with self.subTest(first):
                probe = (f"{first}\nimport sys\nfrom tolvek_ground import station, spots\n"
                         "from tolvek_ground.station import ingest\n"
                         "import tolvek_ground.station.ingest\n"
                         "module = sys.modules['tolvek_ground.station.ingest']\n"
                         "assert ingest is module.ingest and station.ingest is ingest, (ingest, station.ingest)\n"
                         "import tolvek_ground.spots.quick_filter\n"
                         "assert spots.quick_filter is sys.modules['tolvek_ground.spots.quick_filter'].quick_filter\n"
                         "assert 'Store' in dir(station)\n")
                result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
        with self.assertRaises(AttributeError):
            getattr(importlib.import_module("tolvek_ground.station"), "no_such_name")


def _commands(parser) -> list[str]:
    return [name for action in parser._subparsers._group_actions for name in action.choices]


if __name__ == "__main__":
    unittest.main()
