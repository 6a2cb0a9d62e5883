# SPDX-License-Identifier: MIT
"""The tolvek-ground command's record subcommands, run as a user runs them."""

from __future__ import annotations

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
from typing import List, Tuple

from test_record_schema import EXAMPLES, TRACKER_VALUES

PROGRAM = os.environ.get("TOLVEK_GROUND_PROGRAM")
TRACKER = os.path.join(EXAMPLES, "tracker.json")
ASSIGNMENTS = [f"{k}={str(v).lower() if isinstance(v, bool) else v}" for k, v in TRACKER_VALUES.items()]


def run(*args: str) -> Tuple[int, str, str]:
    command = [PROGRAM] if PROGRAM else [sys.executable, "-m", "tolvek_ground"]
    result = subprocess.run(command + list(args), capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout, result.stderr


class Commands(unittest.TestCase):
    def test_pack_then_unpack(self) -> None:
        status, out, err = run("pack", "--schema", TRACKER, *ASSIGNMENTS)
        self.assertEqual((status, err), (0, ""))
        frames = out.splitlines()
        self.assertEqual(len(frames), 3)
        status, out, err = run("unpack", "--schema", TRACKER, *frames)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(json.loads(out), TRACKER_VALUES)
        status, out, err = run("unpack", "--schema", TRACKER, frames[0], "-", frames[2])
        self.assertEqual(status, 0)
        self.assertEqual(json.loads(out), {"latitude_e4": 523460, "longitude_e4": -12340})
        self.assertIn("partial record: frames 1 missing", err)

    def test_pack_clamp_reports_saturation(self) -> None:
        status, out, err = run("pack", "--schema", TRACKER, "--clamp", *ASSIGNMENTS, "altitude_m=30000")
        self.assertEqual(status, 2)  # altitude given twice
        assignments = [a for a in ASSIGNMENTS if not a.startswith("altitude_m=")] + ["altitude_m=30000"]
        status, out, err = run("pack", "--schema", TRACKER, "--clamp", *assignments)
        self.assertEqual(status, 0)
        self.assertEqual(len(out.splitlines()), 3)
        self.assertIn("'altitude_m' saturated", err)

    def test_describe_names_bits_and_frames(self) -> None:
        status, out, err = run("describe", "--schema", TRACKER)
        self.assertEqual(status, 0)
        self.assertIn("tracker: wspr, 96 bits", out)
        self.assertIn("in 3 frames", out)
        self.assertIn("altitude_m: bits 35 ... 45 (11), frames 0 ... 1", out)
        self.assertIn("check crc16: bits 80 ... 95 (16), frame 2", out)

    def test_header_to_a_file(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "TrackerRecord.h")
            status, out, err = run("header", TRACKER, "-o", target)
            self.assertEqual((status, out, err), (0, "", ""))
            with open(target) as file:
                text = file.read()
            self.assertIn("struct TTrackerRecord {", text)
            self.assertIn("enum class TTrackerRecordPhase : std::uint8_t { Ground, Ascent, Float, Descent };", text)
            self.assertEqual(os.listdir(folder), ["TrackerRecord.h"])

    def test_header_through_a_symlink_and_into_special_files(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "include"))
            target = os.path.join(folder, "include", "TrackerRecord.h")
            link = os.path.join(folder, "TrackerRecord.h")
            os.symlink(os.path.join("include", "TrackerRecord.h"), link)
            self.assertEqual(run("header", TRACKER, "-o", link), (0, "", ""))
            self.assertTrue(os.path.islink(link))
            with open(target) as file:
                text = file.read()
            self.assertIn("struct TTrackerRecord {", text)

            fifo = os.path.join(folder, "fifo")
            os.mkfifo(fifo)
            read: List[str] = []
            reader = threading.Thread(target=lambda: read.append(open(fifo).read()))
            reader.start()
            self.assertEqual(run("header", TRACKER, "-o", fifo), (0, "", ""))
            reader.join(timeout=60)
            self.assertEqual(read, [text])
            self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

            # A device of its own that refuses every write, as /dev/full does.
            full = os.path.join(folder, "full")
            try:
                os.mknod(full, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
            except PermissionError:
                full = ""
            if full:
                status, out, err = run("header", TRACKER, "-o", full)
                self.assertEqual((status, out), (2, ""))
                self.assertIn("cannot write", err)
                self.assertTrue(stat.S_ISCHR(os.stat(full).st_mode))
            self.assertEqual(sorted(os.listdir(folder)), sorted(["include", "TrackerRecord.h", "fifo"]
                                                                 + (["full"] if full else [])))
            self.assertEqual(os.listdir(os.path.join(folder, "include")), ["TrackerRecord.h"])

    def test_bad_input_gives_status_2_a_message_and_no_output(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            broken = os.path.join(folder, "broken.json")
            with open(broken, "w") as file:
                json.dump({"name": "x", "format": "wspr", "fields": [{"name": "a", "min": 5, "max": 5}]}, file)
            huge = os.path.join(folder, "huge.json")
            with open(huge, "w") as file:
                file.write('{"name": "x", "format": "wspr", "fields": [{"name": "a", "min": 0, "max": 1%s}]}'
                           % ("0" * 5000))
            frames = run("pack", "--schema", TRACKER, *ASSIGNMENTS)[1].splitlines()
            cases: List[Tuple[List[str], str]] = [
                (["pack", "--schema", broken, "a=5"], "field 'a': max 5 must be above min 5"),
                (["pack", "--schema", os.path.join(folder, "none.json"), "a=1"], "cannot read"),
                (["pack", "--schema", TRACKER, *ASSIGNMENTS[:-1]], "field 'counter': missing"),
                (["pack", "--schema", TRACKER, *ASSIGNMENTS, "colour=red"], "'colour' is no field"),
                (["pack", "--schema", TRACKER, *ASSIGNMENTS[:-1], "counter=x"], "'x' is not an integer"),
                (["pack", "--schema", TRACKER, *ASSIGNMENTS[:-1], "counter=99"], "outside 0 ... 63"),
                (["pack", "--schema", TRACKER, *ASSIGNMENTS[:7], "gps_fix=maybe", *ASSIGNMENTS[8:]], "not true or false"),
                (["unpack", "--schema", TRACKER, frames[0], frames[1]], "has 3 frames, not 2"),
                (["unpack", "--schema", TRACKER, frames[0], frames[1], "\x1b[31mred\n"], "'\\x1b[31mred\\n'"),
                (["unpack", "--schema", TRACKER, frames[1], frames[0], frames[2]], "sequence number"),
                (["header", broken, "-o", os.path.join(folder, "X.h")], "field 'a'"),
                (["header", huge, "-o", os.path.join(folder, "X.h")], "5001 digits"),
                (["describe", "--schema", huge], "5001 digits"),
                (["pack", "--schema", huge, "a=1"], "5001 digits"),
                (["header", TRACKER, "-o", os.path.join(folder, "no", "such", "X.h")], "cannot write"),
                (["frobnicate"], "invalid choice"),
                ([], "required"),
            ]
            for args, words in cases:
                with self.subTest(args=args[:1], words=words):
                    status, out, err = run(*args)
                    self.assertEqual(out, "")
                    self.assertIn(words, err)
                    self.assertEqual(status, 2)
            self.assertFalse(os.path.exists(os.path.join(folder, "X.h")))

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_a_failed_write_is_an_error(self) -> None:
        command = [PROGRAM] if PROGRAM else [sys.executable, "-m", "tolvek_ground"]
        with open("/dev/full", "w") as full:
            result = subprocess.run(command + ["describe", "--schema", TRACKER], stdout=full,
                                    stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot write", result.stderr)


@unittest.skipUnless(shutil.which(os.environ.get("CXX", "c++")) and os.environ.get("TOLVEK_INCLUDE"),
                     "CXX and TOLVEK_INCLUDE (set by ctest) compile generated headers")
class GeneratedHeaders(unittest.TestCase):
    """Headers of schemas at the edges compile warning-free and agree with the
    package's layout (their static_asserts)."""

    SCHEMAS = [
        {"name": "edge_ends", "format": "jt9", "check": "crc16",
         "fields": [{"name": "whole", "min": -2147483648, "max": 2147483647},
                    {"name": "raw", "bits": 31},
                    {"name": "state", "type": "enum", "values": [f"s_{i}" for i in range(256)]},
                    {"name": "fix", "type": "bool", "description": "ends in a backslash \\"},
                    # Its enum type must not take the name of anything else the header declares.
                    {"name": "layout", "type": "enum", "values": ["a", "b"]}]},
        {"name": "tiny", "format": "ft4", "fields": [{"name": "on", "type": "bool"}]},
    ]

    def test_generated_headers_compile(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "use.cpp")
            includes = []
            for index, schema in enumerate(self.SCHEMAS):
                path = os.path.join(folder, f"s{index}.json")
                with open(path, "w") as file:
                    json.dump(schema, file)
                name = "".join(part.capitalize() for part in schema["name"].split("_")) + "Record.h"
                status, out, err = run("header", path, "-o", os.path.join(folder, name))
                self.assertEqual((status, err), (0, ""))
                includes.append(f'#include "{name}"')
            with open(source, "w") as file:
                file.write("\n".join(includes) + "\n")
                file.write("int main() {\n"
                           "    Protocol::Tolvek::TEdgeEndsRecord oRecord{-2147483647 - 1, 5, "
                           "Protocol::Tolvek::TEdgeEndsRecordState::S255, true, Protocol::Tolvek::TEdgeEndsRecordLayout::B};\n"
                           "    unsigned char au8[Protocol::Tolvek::CEdgeEndsRecordCodec::Bytes];\n"
                           "    Protocol::Tolvek::CEdgeEndsRecordCodec::Pack(oRecord, au8);\n"
                           "    return Protocol::Tolvek::CEdgeEndsRecordCodec::Unpack(au8, oRecord) ? 0 : 1;\n}\n")
            result = subprocess.run(
                [os.environ.get("CXX", "c++"), "-std=c++17", "-Wall", "-Wextra", "-Wpedantic", "-Wconversion",
                 "-Werror", "-fno-exceptions", "-fno-rtti", "-I", os.environ["TOLVEK_INCLUDE"], "-I", folder,
                 source, "-o", os.path.join(folder, "use")],
                capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(subprocess.run([os.path.join(folder, "use")], timeout=30).returncode, 0)


if __name__ == "__main__":
    unittest.main()
