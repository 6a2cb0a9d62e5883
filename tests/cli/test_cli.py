# SPDX-License-Identifier: MIT
"""The tolvek program, run as a subprocess; its path is in TOLVEK_PROGRAM."""

from __future__ import annotations

import contextlib
import json
import os
import pty
import random
import re
import resource
import select
import signal
import subprocess
import tempfile
import time
import unittest
from typing import Callable, Iterator

PROGRAM = os.environ.get("TOLVEK_PROGRAM", "tolvek")
SAMPLE = "1f23272b2f33373b3f4347"
BITS = {"wspr": 39, "ft4": 32, "jt9": 63}
WORKED = {
    "wspr": ["018SVH HK68 D", "102PAP ON94 Q", "Q00AAA AA15 A"],
    "ft4": ["CQ 4N0CIYHRZZ", "CQ 4N1DFQALCP", "CQ 4N2AAKFSRV"],
    "jt9": ["AF.8ORIE4/NS7", "AAAAAAAADADD "],
}


def run(*args: str, stdin: str = "") -> subprocess.CompletedProcess[str]:
    # Arguments and output may hold any byte; "\udcff" stands for the byte 0xff.
    return subprocess.run([PROGRAM, *args], input=stdin, capture_output=True, text=True, errors="surrogateescape",
                          timeout=30)


def run_fed(args: list[str], chunks: Iterator[bytes], preexec_fn: Callable[[], None] | None = None,
            stderr: int | None = None) -> subprocess.CompletedProcess[bytes]:
    """Runs the program with standard input fed from chunks for as long as it reads (30 s at most)."""
    deadline = time.monotonic() + 30
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen([PROGRAM, *args], stdin=subprocess.PIPE, stdout=out,
                                   stderr=err if stderr is None else stderr, preexec_fn=preexec_fn)
        assert process.stdin is not None
        try:
            for chunk in chunks:
                if time.monotonic() > deadline:
                    process.kill()
                    raise AssertionError("the program kept reading")
                process.stdin.write(chunk)
                process.stdin.flush()
        except BrokenPipeError:
            pass  # it stopped reading
        finally:
            with contextlib.suppress(BrokenPipeError):
                process.stdin.close()
        returncode = process.wait(timeout=max(1.0, deadline - time.monotonic()))
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(process.args, returncode, out.read(), err.read())


def is_sanitized() -> bool:
    with open(PROGRAM, "rb") as program:
        return b"AddressSanitizer" in program.read()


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
        self.assertEqual(mixed.stderr, "tolvek: 3 lines read: 1 ft4 frames, 2 not, 0 empty skipped\n")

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
            ("check", "--format", "wspr", "--json", "018SVH HK68 D", "bad\x01\"frame\\\udcff"),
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
        # A byte outside ASCII comes back as the character of its number.
        self.assertEqual(parsed["check"][1], {"frame": "bad\x01\"frame\\\xff", "ok": False, "position": 12,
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


class NumberTest(unittest.TestCase):
    def test_numbers_are_decimal_digits_only(self) -> None:
        for bad in ("", "0x10", "-1", "+5", "1e3", "8 ", " 8", "١٢", "18446744073709551616", "99999999999999999999"):
            with self.subTest(bits=bad):
                for args in (("encode", "--format", "ft4", "--bits", bad, "1f2327"),
                             ("decode", "--format", "ft4", "--bits", bad, "CQ 4N0CIYHRZZ")):
                    result = run(*args)
                    self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                    self.assertIn("--bits", result.stderr)
        for bad in ("", "0x0a", "+10", "10.0"):
            with self.subTest(dbm=bad):
                result = run("wspr", "--from", "018SVH", "HK68", bad)
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertIn("DBM", result.stderr)

    def test_leading_zeros_are_not_octal(self) -> None:
        self.assertEqual(run("encode", "--format", "ft4", "--bits", "010", "ffff").stdout,
                         run("encode", "--format", "ft4", "--bits", "10", "ffff").stdout)
        self.assertEqual(run("decode", "--format", "ft4", "--bits", "010", "CQ 4N0CIYHRZZ").stdout, "1f03\n")
        self.assertEqual(run("wspr", "--from", "018SVH", "HK68", "010").stdout, "018SVH HK68 D\n")


class HostileTextTest(unittest.TestCase):
    def test_check_shows_every_byte_from_outside_escaped(self) -> None:
        cases = [
            ("'CQ 4N0CIYHRZZ': ok", r"""'\'CQ 4N0CIYHRZZ\': ok'"""),
            ("a\nb\tc", r"'a\nb\tc'"),
            ("\x7f\x01", r"'\x7f\x01'"),
            ("\udcc3\udca9\udcff", r"'\xc3\xa9\xff'"),
            ("back\\slash", r"'back\\slash'"),
        ]
        for text, shown in cases:
            with self.subTest(text=text):
                result = run("check", "--format", "ft4", text)
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stdout, "^" + re.escape(shown) + r": position \d+: .+\n$")

    def test_forged_line_on_standard_input_stays_one_line(self) -> None:
        result = run("check", "--format", "ft4", stdin="X\r'CQ 4N0CIYHRZZ': ok\x1b[8m\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout,
                         r"""'X\r\'CQ 4N0CIYHRZZ\': ok\x1b[8m': position 13: not 13 characters long""" + "\n")

    def test_messages_are_escaped_bounded_and_whole(self) -> None:
        long_frame = "CQ 4N0CIYHRZZ" + "\x1b[2J" * 25_000
        cases = [
            # A NUL inside the frame neither ends the message nor reaches the terminal.
            (("decode", "--format", "ft4", "--strict"), "CQ 4N0CIYHRZZ\0junk\n",
             r"frame 0 'CQ 4N0CIYHRZZ\x00junk' is not an ft4 frame: position 13: not 13 characters long"),
            (("decode", "--format", "ft4", "--strict", "CQ 4N0\x1b]0;owned\x07"), "",
             r"frame 0 'CQ 4N0\x1b]0;owned\x07' is not an ft4 frame: position"),
            (("decode", "--format", "ft4", "--strict", long_frame), "",
             "frame 0 'CQ 4N0CIYHRZZ" + r"\x1b[2J" * 6 + r"\x1b[2'... (100013 characters) is not an ft4 frame"),
            (("encode", "--format", "ft4", "1f\r\n"), "", r"HEX '1f\r\n' is not"),
            (("wspr", "--from", "018SV\x1b", "HK68", "10"), "", r"CALLSIGN '018SV\x1b' does not fit"),
            (("wspr", "018SVH HK68 D\x1b"), "", r"frame '018SVH HK68 D\x1b' is not a wspr frame"),
            (("frob\x1b[2J",), "", r"frob\x1b[2J"),
        ]
        for args, stdin, message in cases:
            with self.subTest(args=args[:3]):
                result = run(*args, stdin=stdin)
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertLess(len(result.stderr), 400)
                self.assertFalse(set(result.stderr) - set(map(chr, range(0x20, 0x7F))) - {"\n"},
                                 "only printable ASCII and line ends on standard error")

    def test_text_with_a_nul_is_not_a_frame(self) -> None:
        check = run("check", "--format", "ft4", stdin="CQ 4N0CIYHRZZ\0junk\nCQ 4N0CIYHRZZ\0\n")
        self.assertEqual(check.returncode, 1)
        self.assertEqual(frames_of(check), [r"'CQ 4N0CIYHRZZ\x00junk': position 13: not 13 characters long",
                                            r"'CQ 4N0CIYHRZZ\x00': position 13: not 13 characters long"])
        # Without --strict a decode stays lenient and reads up to the NUL.
        self.assertEqual(run("decode", "--format", "ft4", "--bits", "32", stdin="CQ 4N0CIYHRZZ\0junk\n").stdout,
                         SAMPLE[:8] + "\n")


class LostOutputTest(unittest.TestCase):
    COMMANDS = [
        ("encode", "--format", "ft4", "1f2327"),
        ("check", "--format", "ft4", "CQ 4N0CIYHRZZ"),
        ("formats", "--json"),
        ("--help",),
    ]

    def test_a_failed_write_is_an_error(self) -> None:
        def close_stdout() -> None:
            os.close(1)

        for command in self.COMMANDS:
            with self.subTest(command=command, stdout="/dev/full"), open("/dev/full", "wb") as full:
                result = subprocess.run([PROGRAM, *command], stdout=full, stderr=subprocess.PIPE, text=True, timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn("could not write standard output: No space left on device", result.stderr)
            with self.subTest(command=command, stdout="closed"):
                result = subprocess.run([PROGRAM, *command], stderr=subprocess.PIPE, text=True, timeout=30,
                                        preexec_fn=close_stdout)
                self.assertEqual(result.returncode, 2)
                self.assertIn("could not write standard output", result.stderr)

    def test_a_reader_gone_ends_quietly_and_not_with_success(self) -> None:
        for disposition in (signal.SIG_DFL, signal.SIG_IGN):
            with self.subTest(sigpipe=disposition):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    result = subprocess.run([PROGRAM, "formats"], stdout=write_end, stderr=subprocess.PIPE,
                                            timeout=30, preexec_fn=lambda: signal.signal(signal.SIGPIPE, disposition))
                finally:
                    os.close(write_end)
                self.assertIn(result.returncode, (-signal.SIGPIPE, 128 + signal.SIGPIPE))
                self.assertEqual(result.stderr, b"")


class LongInputTest(unittest.TestCase):
    def test_line_length_limit(self) -> None:
        # (input, status, the line at fault)
        cases = [("A" * 256 + "\n", 1, 0), ("A" * 256 + "\r\n", 1, 0), ("A" * 256, 1, 0),
                 ("A" * 257 + "\n", 2, 1), ("A" * 256 + "\r\r\n", 2, 1), ("CQ 4N0CIYHRZZ\n\n" + "A" * 300, 2, 3)]
        for text, status, line in cases:
            with self.subTest(length=len(text), end=repr(text[-2:])):
                result = run("check", "--format", "ft4", stdin=text)
                self.assertEqual(result.returncode, status, result.stderr)
                if status == 2:
                    self.assertEqual(result.stdout, "")
                    self.assertIn(f"line {line} of standard input is longer than 256 characters", result.stderr)

    def test_memory_stays_bounded_under_a_limit(self) -> None:
        if is_sanitized():
            self.skipTest("AddressSanitizer reserves more address space than the limit allows")

        def limit_memory() -> None:
            resource.setrlimit(resource.RLIMIT_AS, (64 << 20, 64 << 20))

        chunk = b"CQ 4N0CIYHRZZ" * 80_000  # about 1 MB
        for command in (("check", "--format", "ft4"), ("decode", "--format", "ft4")):
            with self.subTest(command=command[0], line="100 MB"):
                result = run_fed(list(command), iter([chunk] * 100), preexec_fn=limit_memory)
                self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
                self.assertIn(b"line 1 of standard input is longer than 256 characters", result.stderr)
        with self.subTest(command="check", lines="2 million"):
            lines = iter([b"CQ 4N0CIYHRZZ\n" * 100_000] * 20)
            result = run_fed(["check", "--format", "ft4"], lines, preexec_fn=limit_memory)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.count(b"\n"), 2_000_000)
            self.assertEqual(result.stderr, b"tolvek: 2000000 lines read: 2000000 ft4 frames, 0 not, 0 empty skipped\n")

    def test_decode_stops_reading_after_one_frame_too_many(self) -> None:
        def endless() -> Iterator[bytes]:
            while True:
                yield b"CQ 4N0CIYHRZZ\n" * 1000

        result = run_fed(["decode", "--format", "ft4"], endless())
        self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
        self.assertIn(b"at most 8 frames", result.stderr)

    def test_a_report_longer_than_memory_holds_comes_out_whole(self) -> None:
        # About 3 MB of report, more than the program keeps in memory.
        lines = [WORKED["ft4"][i % 3] if i % 5 else f"bad {i}" for i in range(120_000)]
        result = run("check", "--format", "ft4", stdin="\n".join(lines) + "\n")
        self.assertEqual(result.returncode, 1)
        shown = frames_of(result)
        self.assertEqual(len(shown), len(lines))
        for i in (0, 1, 59_999, 104_857, 119_999):
            self.assertTrue(shown[i].startswith(f"'{lines[i]}': "), shown[i])
        self.assertIn("120000 lines read: 96000 ft4 frames, 24000 not", result.stderr)

    def test_progress_on_a_terminal_only(self) -> None:
        def slow() -> Iterator[bytes]:
            for _ in range(3):
                yield b"CQ 4N0CIYHRZZ\n" * 2048
                time.sleep(0.3)

        summary = b"tolvek: 6144 lines read: 6144 ft4 frames, 0 not, 0 empty skipped\n"
        piped = run_fed(["check", "--format", "ft4"], slow())
        self.assertEqual(piped.stderr, summary)
        controller, terminal = pty.openpty()
        try:
            on_terminal = run_fed(["check", "--format", "ft4"], slow(), stderr=terminal)
            os.close(terminal)
            self.assertEqual(on_terminal.returncode, 0)
            shown = b""
            while select.select([controller], [], [], 0)[0]:
                try:
                    data = os.read(controller, 4096)
                except OSError:  # the terminal's other end has closed
                    break
                if not data:
                    break
                shown += data
        finally:
            os.close(controller)
        self.assertRegex(shown, rb"^\rtolvek: [1-9][0-9]* lines read")
        # The count is cleared before the summary (a terminal ends its lines with \r\n).
        self.assertTrue(shown.endswith(b"\r\x1b[K" + summary.replace(b"\n", b"\r\n")), shown)


if __name__ == "__main__":
    unittest.main()
