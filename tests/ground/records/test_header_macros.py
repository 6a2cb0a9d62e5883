# SPDX-License-Identifier: MIT
"""Generated headers compiled: a schema name that the compiler would read as
a macro is refused when the schema is loaded, names near one still give a
header that compiles, and a flight key reaches the compiler's check."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from tolvek_ground.codegen import header
from tolvek_ground.records import Schema, SchemaError


def schema(*fields: dict) -> Schema:
    return Schema.from_dict({"name": "probe", "format": "wspr", "fields": list(fields)})


def enum(*values: str) -> dict:
    return {"name": "mode", "type": "enum", "values": list(values)}


COMPILER = os.environ.get("CXX", "c++")
INCLUDE = os.environ.get("TOLVEK_INCLUDE")
needs_compiler = unittest.skipUnless(shutil.which(COMPILER) and INCLUDE,
                                     "CXX and TOLVEK_INCLUDE (set by ctest) compile generated headers")


def build_and_run(text: str, *flags: str, initializer: str = "{}") -> tuple[subprocess.CompletedProcess, int]:
    """Builds and runs a program that packs and unpacks a record of the
    schema "probe" through its generated header: the compiler's result, and
    the program's status (-1 when it did not build)."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "ProbeRecord.h"), "w") as file:
            file.write(text)
        source = os.path.join(folder, "use.cpp")
        with open(source, "w") as file:
            file.write("#include \"ProbeRecord.h\"\n"
                       "int main() {\n"
                       f"    Protocol::Tolvek::TProbeRecord oRecord{initializer};\n"
                       "    unsigned char au8[Protocol::Tolvek::CProbeRecordCodec::Bytes];\n"
                       "    Protocol::Tolvek::CProbeRecordCodec::Pack(oRecord, au8);\n"
                       "    return Protocol::Tolvek::CProbeRecordCodec::Unpack(au8, oRecord) ? 0 : 1;\n}\n")
        program = os.path.join(folder, "use")
        result = subprocess.run([COMPILER, *flags, "-Wall", "-Wextra", "-Werror", "-I", INCLUDE, "-I", folder,
                                 source, "-o", program], capture_output=True, text=True, timeout=120)
        status = subprocess.run([program], timeout=30).returncode if result.returncode == 0 else -1
        return result, status


class MacroNames(unittest.TestCase):
    def test_macro_names_are_refused_naming_the_field(self) -> None:
        cases = [
            (enum("ok", "NULL"), "mode", "NULL"),
            (enum("ok", "EOF"), "mode", "EOF"),
            ({"name": "INT32_MAX", "type": "bool"}, "INT32_MAX", "INT32_MAX"),
            ({"name": "UINT_LEAST8_WIDTH", "type": "bool"}, "UINT_LEAST8_WIDTH", "UINT_LEAST8_WIDTH"),
            ({"name": "SIZE_MAX", "bits": 3}, "SIZE_MAX", "SIZE_MAX"),
            ({"name": "offsetof", "type": "bool"}, "offsetof", "offsetof"),
            ({"name": "linux", "type": "bool"}, "linux", "linux"),
        ]
        for field, name, macro in cases:
            with self.subTest(macro=macro):
                with self.assertRaises(SchemaError) as caught:
                    header.generate(schema(field))
                self.assertEqual(caught.exception.field, name)
                self.assertIn(repr(macro), str(caught.exception))

    @unittest.skipUnless(INCLUDE, "TOLVEK_INCLUDE (set by ctest) names the library's headers")
    def test_every_macro_the_library_defines_is_refused(self) -> None:
        macros = set()
        for folder, _, names in os.walk(INCLUDE):
            for name in names:
                with open(os.path.join(folder, name), encoding="utf-8") as source:
                    macros.update(re.findall(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)", source.read(), re.M))
        self.assertIn("TOLVEK_CODEC", macros)
        for macro in sorted(macros):
            with self.subTest(macro), self.assertRaises(SchemaError) as caught:
                schema({"name": macro, "type": "bool"})
            self.assertEqual(caught.exception.field, macro)

    def test_a_field_named_like_a_generated_type_is_refused(self) -> None:
        for name in ("TProbeRecordMode", "TProbeRecord", "CProbeRecordCodec"):
            with self.subTest(name), self.assertRaises(SchemaError) as caught:
                schema(enum("low", "high"), {"name": name, "type": "bool"})
            self.assertEqual(caught.exception.field, name)

    @needs_compiler
    def test_no_description_makes_a_trigraph(self) -> None:
        # Where trigraphs are read, "??/" is a backslash that joins the next
        # line to a comment: here the member after it.
        text = header.generate(Schema.from_dict({
            "name": "probe", "format": "wspr", "description": "Why??/",
            "fields": [{"name": "a", "type": "bool", "description": "what??/"}, {"name": "b", "type": "bool"}]}))
        self.assertNotIn("??", text)
        result, status = build_and_run(text, "-std=c++17", "-trigraphs")
        self.assertEqual((result.returncode, status), (0, 0), result.stderr)

    def test_the_header_command_refuses_such_a_schema_as_bad_input(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "probe.json")
            with open(path, "w") as file:
                file.write('{"name": "probe", "format": "wspr", "fields": [{"name": "INT32_MAX", "type": "bool"}]}')
            result = subprocess.run([sys.executable, "-m", "tolvek_ground", "header", path],
                                    capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
        self.assertIn("'INT32_MAX' is a macro in C++", result.stderr)

    @needs_compiler
    def test_names_near_macros_compile_in_gnu_mode(self) -> None:
        # null -> Null and int32_max -> Int32Max are no macros; GNU mode is
        # CMake's default and predefines linux and unix.
        text = header.generate(schema(enum("null", "eof", "int32_max"), {"name": "int32_max", "type": "bool"},
                                      {"name": "Linux", "type": "bool"}, {"name": "size_width", "bits": 2}))
        result, status = build_and_run(text, "-std=gnu++17", "-Wpedantic", "-Wconversion",
                                       initializer="{Protocol::Tolvek::TProbeRecordMode::Int32Max, true, false, 3}")
        self.assertEqual((result.returncode, status), (0, 0), result.stderr)


class FlightKey(unittest.TestCase):
    @needs_compiler
    def test_the_compiler_takes_the_flight_key_into_the_check_as_the_station_does(self) -> None:
        # The header asserts the identity's CRC register the station computed:
        # a C++ identity without the key, or with it elsewhere, fails to build.
        d = {"name": "probe", "flight": "VK3ABC-11", "format": "wspr", "check": "crc16",
             "fields": [{"name": "height", "min": 0, "max": 100, "step": 10}]}
        keyed = Schema.from_dict(d)
        text = header.generate(keyed)
        self.assertIn('acFlight[] = "VK3ABC-11"', text)
        result, status = build_and_run(text, "-std=c++17", "-Wpedantic", "-Wconversion")
        self.assertEqual((result.returncode, status), (0, 0), result.stderr)
        unkeyed = text.replace('"flight VK3ABC-11\\n"', '""')
        self.assertNotEqual(unkeyed, text)
        result, _ = build_and_run(unkeyed, "-std=c++17")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("the identity's CRC differs from the ground station's", result.stderr)


if __name__ == "__main__":
    unittest.main()
