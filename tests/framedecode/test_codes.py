# SPDX-License-Identifier: MIT
"""The generator of the codes C and Python share: what it writes from the
definitions, and definitions it refuses with a message and status 2."""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
GENERATOR = ROOT / "framedecode" / "codes" / "generate_codes.py"
DEFINITIONS = ROOT / "framedecode" / "codes" / "spotscan.json"


def generate(folder: str, definitions: object) -> subprocess.CompletedProcess:
    path = os.path.join(folder, "codes.json")
    with open(path, "w", encoding="utf-8") as out:
        out.write(definitions if isinstance(definitions, str) else json.dumps(definitions))
    return subprocess.run([sys.executable, str(GENERATOR), path, "--header", os.path.join(folder, "codes.h"),
                           "--python", os.path.join(folder, "codes.py")], capture_output=True, text=True)


class GenerateCodesTest(unittest.TestCase):
    def test_the_header_and_the_module_say_the_same(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            with open(DEFINITIONS, encoding="utf-8") as source:
                result = generate(folder, source.read())
            self.assertEqual(result.returncode, 0, result.stderr)
            # Each macro's value, a C integer expression that Python reads alike.
            macros = {name: eval(value) for name, value in re.findall(
                r"^#define SPOTSCAN_(\w+) (.+?)(?: /\*.*)?$", Path(folder, "codes.h").read_text(), re.MULTILINE)}
            module: dict = {}
            exec(Path(folder, "codes.py").read_text(), module)
            constants = {name: value for name, value in module.items() if name.isupper() and isinstance(value, int)}
            self.assertEqual(macros, constants)
            self.assertEqual(module["REASONS"], {0: "other mode", 1: "own transmission", 2: "blank line"})
            self.assertEqual(macros["NO_POWER"], -(2**31))

    def test_definitions_that_cannot_work_are_refused(self) -> None:
        good = {"doc": "Codes.", "groups": [{"name": "KIND", "doc": "Kinds.", "counted": True, "table": "KINDS",
                                             "codes": [{"name": "A", "value": 1, "text": "a"},
                                                       {"name": "B", "value": 2, "text": "b"}]}],
                "limits": [{"name": "MAX", "value": 4, "doc": "The most."}]}
        group = good["groups"][0]
        cases = {
            "not JSON": "{",
            "no groups": {**good, "groups": []},
            "a lower-case name": {**good, "groups": [{**group, "name": "kind"}]},
            "a value taken twice": {**good, "groups": [{**group, "codes": [group["codes"][0]] * 2}]},
            "a gap in counted codes": {**good, "groups": [{**group, "codes": [
                group["codes"][0], {"name": "B", "value": 3, "text": "b"}]}]},
            "a value beyond 32 bits": {**good, "limits": [{"name": "MAX", "value": 2**31, "doc": "The most."}]},
            "a macro twice": {**good, "limits": [{"name": "KIND_A", "value": 4, "doc": "Again."}]},
            "a comment's end in a doc": {**good, "doc": "Codes */ #define X"},
        }
        for name, definitions in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                result = generate(folder, definitions)
                self.assertEqual(result.returncode, 2)
                self.assertIn("generate_codes.py:", result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, "codes.h")))
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(generate(folder, good).returncode, 0)


if __name__ == "__main__":
    unittest.main()
