"""The tolvek program, run as a subprocess; its path is in TOLVEK_PROGRAM."""

from __future__ import annotations

import json
import os
import random
import subprocess
import unittest

PROGRAM = os.environ.get("TOLVEK_PROGRAM", "tolvek")
SAMPLE = "1f23272b2f33373b3f4347"
BITS = {"wspr": 39, "ft4": 32, "jt9": 63}
WORKED = {
    "wspr": ["018SVH HK68 D", "102PAP ON94 Q", "Q00AAA AA15 A"],
    "ft4": ["CQ 4N0CIYHRZZ", "CQ 4N1DFQALCP", "CQ 4N2AAKFSRV"],
    "jt9": ["AF.8ORIE4/NS7", "AAAAAAAADADD "],
}


def run(*args: str, stdin: str = "") -> subprocess.CompletedProcess[str]:
    return subprocess.run([PROGRAM, *args], input=stdin, capture_output=True, text=True, timeout=30)


def frames_of(result: subprocess.CompletedProcess[str]) -> list[str]:
    return result.stdout.split("\n")[:-1]


class EncodeDecodeTest(unittest.TestCase):
    def test_worked_frames_of_the_sample(self) -> None:
        for name, frames in WORKED.items():
            with self.subTest(name):
                result = run("encode", "--format", name, SAMPLE)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(frames_of(result), frames)

    def test_round_trip_of_every_format_and_partial_frames(self) -> None:
        rng = random.Random(3)
        for name, bits in BITS.items():
            for length in (1, bits - 1, bits, bits + 1, 3 * bits + 5, 8 * bits):
                with self.subTest(format=name, bits=length):
                    record = bytes(rng.getrandbits(8) for _ in range((length + 7) // 8))
                    if length % 8:
                        record = record[:-1] + bytes([record[-1] & ((1 << (length % 8)) - 1)])
                    encoded = run("encode", "--format", name, "--bits", str(length), record.hex())
                    self.assertEqual(encoded.returncode, 0, encoded.stderr)
                    self.assertEqual(len(frames_of(encoded)), -(-length // bits))
                    # Frames through standard input, and as arguments.
                    by_stdin = run("decode", "--format", name, "--bits", str(length), "--strict", stdin=encoded.stdout)
                    by_args = run("decode", "--format", name, "--bits", str(length), *frames_of(encoded))
                    for decoded in (by_stdin, by_args):
                        self.assertEqual(decoded.returncode, 0, decoded.stderr)
                        self.assertEqual(decoded.stdout, record.hex() + "\n")

    def test_decode_without_bits_gives_whole_frames(self) -> None:
        result = run("decode", "--format", "wspr", *WORKED["wspr"])
        self.assertEqual(result.stdout, SAMPLE + "00000000\n")

    def test_decode_is_lenient_without_strict(self) -> None:
        result = run("decode", "--format", "ft4", "CQ 4N0CIYHRZZ and more", "short")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout[:8], SAMPLE[:8])


class CheckAndWsprTest(unittest.TestCase):
    def test_check_reports_each_frame_and_sets_the_status(self) -> None:
        good = run("check", "--format", "ft4", *WORKED["ft4"])
        self.assertEqual(good.returncode, 0)
        self.assertEqual(frames_of(good), [f"'{frame}': ok" for frame in WORKED["ft4"]])
        mixed = run("check", "--format", "ft4", stdin="CQ 4N0CIYHRZZ\nCQ 4N0ZZZZZZZ\r\nCQ 4N\n")
        self.assertEqual(mixed.returncode, 1)
        lines = frames_of(mixed)
        self.assertEqual(lines[0], "'CQ 4N0CIYHRZZ': ok")
        self.assertRegex(lines[1], r"^'CQ 4N0ZZZZZZZ': position 6: value")
        self.assertRegex(lines[2], r"^'CQ 4N': position 5: not 13 characters")

    def test_wspr_fields_both_ways(self) -> None:
        fields = run("wspr", *WORKED["wspr"])
        self.assertEqual(frames_of(fields), ["018SVH HK68 10", "102PAP ON94 53", "Q00AAA AA15 0"])
        frame = run("wspr", "--from", "018SVH", "HK68", "10")
        self.assertEqual(frame.stdout, "018SVH HK68 D\n")

    def test_formats_table(self) -> None:
        result = run("formats")
        self.assertEqual(result.returncode, 0)
        for pattern, bits, most in (("SUUxxx llUU P", 39, 312), ("CQ 4NSxxxxxxx", 32, 256), ("JJJJJJJJJJJJJ", 63, 504)):
            self.assertIn(f'pattern "{pattern}", {bits} bits a frame, at most {most} bits', result.stdout)
        self.assertIn('"ABCDEFGHIJKLMNOPRSTQUWXYVZ0123456789 +=./?"', result.stdout)


class JsonTest(unittest.TestCase):
    def test_every_subcommand_prints_json_that_parses(self) -> None:
        commands = [
            ("encode", "--format", "jt9", "--json", SAMPLE),
            ("decode", "--format", "ft4", "--json", *WORKED["ft4"]),
            ("check", "--format", "wspr", "--json", "018SVH HK68 D", "bad\x01\"frame\\"),
            ("wspr", "--json", *WORKED["wspr"]),
            ("wspr", "--json", "--from", "018SVH", "HK68", "10"),
            ("formats", "--json"),
        ]
        parsed = {}
        for command in commands:
            with self.subTest(command=command[0]):
                result = run(*command)
                self.assertIn(result.returncode, (0, 1), result.stderr)
                parsed[command[0] + ("-from" if "--from" in command else "")] = json.loads(result.stdout)
        self.assertEqual(parsed["encode"]["frames"], WORKED["jt9"])
        self.assertEqual(parsed["decode"]["hex"], SAMPLE + "00")
        self.assertEqual(parsed["check"][1], {"frame": "bad\x01\"frame\\", "ok": False, "position": 11,
                                              "reason": parsed["check"][1]["reason"]})
        self.assertEqual(parsed["wspr"][0]["power_dbm"], 10)
        self.assertEqual(parsed["wspr-from"], {"frame": "018SVH HK68 D"})
        self.assertEqual([f["max_bits"] for f in parsed["formats"]], [312, 256, 504])


class BadInputTest(unittest.TestCase):
    def test_bad_input_gives_status_2_a_message_and_no_output(self) -> None:
        cases = [
            (("encode", "--format", "ft4", "abc"), "even number of hexadecimal digits"),
            (("encode", "--format", "ft4", "zz"), "hexadecimal"),
            (("encode", "--format", "ft4", "--bits", "17", "1f23"), "more than the record's 16 bits"),
            (("encode", "--format", "ft4", "ab" * 33), "ft4 takes at most 8 frames, 256 bits"),
            (("encode", "--format", "jt9", "ab" * 64), "jt9 takes at most 8 frames, 504 bits"),
            (("encode", "--format", "js8", "1f"), "'js8' is not a format"),
            (("encode", "--format", "1", "1f"), "is not a format"),
            (("encode", "--format", "ft4", "--bits", "-1", "1f"), "--bits"),
            (("decode", "--format", "ft4", "--strict", "CQ 4N0CIYHRZZZ"), "position 13: not 13 characters"),
            (("decode", "--format", "ft4", "--strict", "CQ 4N0CIYHRZ"), "position 12: not 13 characters"),
            (("decode", "--format", "ft4", *["CQ 4N0CIYHRZZ"] * 9), "at most 8 frames"),
            (("decode", "--format", "ft4", "--bits", "33", "CQ 4N0CIYHRZZ"), "more than the 32 bits"),
            (("decode", "--format", "ft4"), "no frames"),
            (("wspr", "--from", "018SVH", "HK68", "35"), "not a WSPR power level"),
            (("wspr", "--from", "018SVH", "HK68", "ten"), "not a whole number"),
            (("wspr", "--from", "18SVH", "HK68", "10"), "CALLSIGN '18SVH'"),
            (("wspr", "--from", "018SVH", "SK68", "10"), "LOCATOR 'SK68'"),
            (("wspr", "018SVH HK68 T"), "position 12"),
            (("frobnicate",), "frobnicate"),
            (("encode", "--format", "ft4", "1f", "2f"), "2f"),
            ((), "subcommand"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn(message, result.stderr)

    def test_help_on_every_level(self) -> None:
        for args in (("--help",), ("encode", "--help"), ("wspr", "--help")):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 0)
                self.assertIn("Usage", result.stdout)


if __name__ == "__main__":
    unittest.main()
