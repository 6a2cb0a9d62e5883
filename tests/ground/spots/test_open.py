# SPDX-License-Identifier: MIT
"""open_spots: detection, compression, standard input, errors and the tally."""
from __future__ import annotations

import gzip
import io
import os
import sys
import tempfile
import threading
import types
import unittest
import zipfile
from unittest import mock

from support import FIXTURE_KINDS, TempFiles, fixture, fixture_bytes, read_all
from tolvek_ground.spots import KINDS, SourceError, open_spots
from tolvek_ground.spots.model import FIRST_SKIPPED, QUIET_REASONS


def zip_of(data: bytes) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("wsprspots.csv", data)
    return out.getvalue()


def crlf(data: bytes) -> bytes:
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


class VariantTest(TempFiles, unittest.TestCase):
    def test_same_spots_through_crlf_gzip_and_standard_input(self):
        for name in FIXTURE_KINDS:
            data = fixture_bytes(name)
            _, want, want_stats = read_all(fixture(name))
            variants = {"crlf": self.write(crlf(data)), "gzip": self.write(gzip.compress(data)),
                        "gzip of crlf": self.write(gzip.compress(crlf(data)))}
            for variant, path in variants.items():
                with self.subTest(name, variant=variant):
                    kind, got, stats = read_all(path)
                    self.assertEqual((kind, got, stats.lines, stats.skipped),
                                     (FIXTURE_KINDS[name], want, want_stats.lines, want_stats.skipped))
            with self.subTest(name, variant="stdin"):
                stdin = io.TextIOWrapper(io.BytesIO(gzip.compress(data)))
                with mock.patch.object(sys, "stdin", stdin):
                    kind, got, _ = read_all("-")
                self.assertEqual((kind, got), (FIXTURE_KINDS[name], want))
                self.assertFalse(stdin.closed)


class LivePipeTest(unittest.TestCase):
    def test_a_pipe_still_open_is_recognised_and_read(self):
        r, w = os.pipe()
        with os.fdopen(r, "rb") as reader, os.fdopen(w, "wb") as writer:
            writer.write(fixture_bytes("wspr_spots.txt") * 5)
            writer.flush()
            got = {}

            def read_first() -> None:
                with mock.patch.object(sys, "stdin", types.SimpleNamespace(buffer=reader)):
                    f = open_spots("-")
                    got["first"] = (f.kind, next(iter(f)).callsign)

            thread = threading.Thread(target=read_first, daemon=True)
            thread.start()
            thread.join(10)
            self.assertEqual(got.get("first"), ("wsprd-spots", "Q01ABC"))


class DetectionTest(TempFiles, unittest.TestCase):
    def test_not_a_spot_source(self):
        cases = {
            "empty": b"",
            "only blank lines": b"\n \n\r\n",
            "prose": b"# Notes\nThese are not spots, but words on lines.\n",
            "binary": bytes(range(256)) * 8,
            "png": b"\x89PNG\r\n\x1a\n" + bytes(64),
            "csv of something else": b"name,age\nann,7\n",
            "json without the columns": b'{"time": "2024-03-01 12:00:00", "tx_sign": "K1ABC"}\n',
            "gzip of prose": gzip.compress(b"hello\nworld\n"),
            "zip": zip_of(fixture_bytes("wsprnet.csv")),
        }
        for case, data in cases.items():
            with self.subTest(case):
                path = self.write(data)
                with self.assertRaises(SourceError) as caught:
                    open_spots(path)
                self.assertEqual(caught.exception.path, path)
                self.assertTrue(caught.exception.reason)

    def test_missing_unreadable_and_damaged_files(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, folder)
        bad_gzip = self.write(b"\x1f\x8b" + b"\x00" * 40)
        for case, path in (("missing", os.path.join(folder, "nothing.csv")), ("a folder", folder),
                           ("not gzip behind the magic", bad_gzip)):
            with self.subTest(case):
                with self.assertRaises(SourceError) as caught:
                    open_spots(path)
                self.assertEqual(caught.exception.path, path)

    def test_kind_overrides_detection(self):
        # Read as the wrong kind, nothing is a spot and nothing raises.
        for kind in KINDS:
            with self.subTest(kind):
                got_kind, spots, stats = read_all(fixture("ALL.TXT"), kind)
                self.assertEqual(got_kind, kind)
                if kind != "all-txt":
                    self.assertEqual(spots, [])
                    self.assertEqual(sum(stats.skipped.values()), stats.lines)
        with self.assertRaises(ValueError):
            open_spots(fixture("ALL.TXT"), "fits")

    def test_own_transmissions_tell_the_file_they_are_in(self):
        # A program notes a transmission in the file it writes it to; WSJT-X
        # 1.x wrote those of its WSPR mode to both, in different shapes.
        cases = [
            ("0432  Transmitting 10.1387 MHz  WSPR-2:  K1ABC FN42 37         ", "all-txt"),
            ("0441  Transmitting 14.078 MHz  JT9:  CQ K1ABC FN42         ", "all-txt"),
            ("240301_120022    14.080 Tx FT4      0  0.0 1500 CQ K9AN EN50", "all-txt"),
            ("150620 0432  Transmitting 10.1387 MHz:  K1ABC FN42 37           WSPR-2", "all-wspr"),
            ("130120 0916  10.140282  Transmitting on   30 m: K1ABC FN42 37         ", "all-wspr"),
            ("240301_140000  Transmitting 14.0971 MHz  WSPR:  K1ABC FN42 37", "all-wspr"),
            ("240301_140000    14.096 Tx WSPR     0  0.0 1500 K1ABC FN42 37", "all-wspr"),
        ]
        for line, kind in cases:
            with self.subTest(line):
                got, spots, stats = read_all(self.write((line + "\n").encode() * 3))
                self.assertEqual((got, spots, stats.skipped), (kind, [], {"own transmission": 3}))

    def test_detection_looks_past_a_damaged_first_line(self):
        data = b"\xff\xfe junk\n" + fixture_bytes("wsprnet.csv")
        kind, spots, stats = read_all(self.write(data))
        self.assertEqual(kind, "wsprnet")
        self.assertEqual(spots[0].line, 2)

    def test_a_byte_order_mark_is_not_part_of_the_first_line(self):
        kind, spots, _ = read_all(self.write(b"\xef\xbb\xbf" + fixture_bytes("clickhouse.csv")))
        self.assertEqual((kind, len(spots)), ("clickhouse-csv", 7))


class StatsTest(TempFiles, unittest.TestCase):
    def test_every_line_is_a_spot_or_a_counted_skip(self):
        for name in FIXTURE_KINDS:
            with self.subTest(name):
                _, spots, stats = read_all(fixture(name))
                self.assertEqual(stats.lines, stats.spots + sum(stats.skipped.values()))
                self.assertEqual(stats.lines, len(fixture_bytes(name).rstrip(b"\n").split(b"\n")))
                named = [(path, line, reason) for path, line, reason in stats.first_skipped]
                self.assertTrue(all(path == fixture(name) and reason not in QUIET_REASONS
                                    for path, _, reason in named))
                spot_lines = {s.line for s in spots}
                self.assertFalse(spot_lines & {line for _, line, _ in named})

    def test_first_skipped_names_the_first_few_only(self):
        bad = b"".join(b"1,2,3\n" for _ in range(FIRST_SKIPPED + 5))
        path = self.write(fixture_bytes("wsprnet.csv").split(b"\n")[0] + b"\n" + bad)
        _, spots, stats = read_all(path)
        self.assertEqual(stats.skipped["wrong number of fields"], FIRST_SKIPPED + 5)
        self.assertEqual(stats.first_skipped,
                         [(path, line, "wrong number of fields") for line in range(2, 2 + FIRST_SKIPPED)])

    def test_stats_so_far_while_reading(self):
        with open_spots(fixture("wsprnet.csv")) as f:
            it = iter(f)
            next(it), next(it)
            self.assertEqual((f.stats.lines, f.stats.spots), (2, 2))

    def test_a_truncated_gzip_keeps_what_came_before(self):
        good = fixture_bytes("wsprnet.csv").split(b"\n")[0] + b"\n"
        for size in (3000, 300000):  # cut inside the first block read, and after it
            with self.subTest(lines=size):
                data = gzip.compress(good * size)
                path = self.write(data[: len(data) // 2])
                _, spots, stats = read_all(path)
                self.assertGreater(len(spots), size // 10)
                self.assertEqual({s.callsign for s in spots}, {"DP0GVN"})
                # the line the cut fell in is not read as if it were whole
                self.assertEqual(stats.skipped, {"read error (EOFError)": 1})
                self.assertEqual(stats.first_skipped, [(path, stats.lines, "read error (EOFError)")])
                self.assertEqual(stats.lines, len(spots) + 1)


class KeepTest(TempFiles, unittest.TestCase):
    def test_keep_sees_the_call_sign_or_the_message(self):
        for name in FIXTURE_KINDS:
            with self.subTest(name):
                _, spots, whole = read_all(fixture(name))
                seen = []
                _, kept, stats = read_all(fixture(name), keep=lambda s: seen.append(s) or False)
                self.assertEqual(kept, [])
                key = [s.message if s.mode != "wspr" else s.callsign for s in spots]
                self.assertTrue(set(key) <= set(seen), (key, seen))
                # Refused spots still count as spots, and only spots do: a
                # line that is no spot is skipped with its reason whatever keep says.
                self.assertEqual((stats.lines, stats.spots, stats.skipped, stats.first_skipped),
                                 (whole.lines, whole.spots, whole.skipped, whole.first_skipped))

    def test_a_refused_call_sign_does_not_make_a_bad_line_a_spot(self):
        # Per kind: a good line, then lines of ordinary stations that are no
        # spot (a bad value; bytes that are not UTF-8).
        cases = {
            "wsprnet": [b"1,1610322000,DO5EU,JO62qm,-15,10.140120,K1ABC,FN42,27,0,1,1,10,2.6.1,0",
                        b"2,1610322000,DO5EU,JO62qm,-15,nan,K1ABC,FN42,27,0,1,1,10,2.6.1,0",
                        b"3,1610322000,DO5EU,JO62qm,-15,10.140120,K1ABC,FN\xff2,27,0,1,1,10,2.6.1,0",
                        # digits str.isdigit takes and int() does not
                        "4,1610322000\u00b2,DO5EU,JO62qm,-15\u00b2,10.140120\u00b2,K1ABC,FN42,27\u00b2,0,1,1,10,2.6.1,0".encode()],
            "wsprd-spots": [b"240301 1200   7 -18  0.3  14.097061  K1ABC FN42 23          0     1   -3",
                            b"240301 1299   7 -18  0.3  14.097061  K1ABC FN42 23          0     1   -3",
                            b"240301 1200   7 -18  0.3  14.097061  K1ABC FN\xff2 23          0     1   -3"],
            "all-txt": [b"240301_120000    14.080 Rx FT4    -12  0.2 1234 CQ K1ABC FN42",
                        b"240301_129900    14.080 Rx FT4    -12  0.2 1234 CQ K1ABC FN42",
                        b"240301_120000    14.080 Rx FT4    -12  0.2 1234 CQ K1ABC FN\xff2"],
            "clickhouse-tsv": [b"time\ttx_sign\ttx_loc\tfrequency\tsnr",
                               b"2024-03-01 12:00:00\tK1ABC\tFN42\t14097061\t-18",
                               b"2024-03-01 12:00:00\tK1ABC\tFN42\tnan\t-18",
                               b"2024-03-01 12:00:00\tK1ABC\tFN\xff2\t14097061\t-18"],
            "clickhouse-json": [b'{"time":"2024-03-01 12:00:00","tx_sign":"K1ABC","frequency":14097061,"snr":-18}',
                                b'{"time":"2024-03-01 12:00:00","tx_sign":"K1ABC","frequency":"nan","snr":-18}',
                                b'{"time":"2024-03-01 12:00:00","tx_sign":"K1ABC","tx_loc":"FN\xff2","frequency":14097061,"snr":-18}'],
        }
        for kind, lines in cases.items():
            with self.subTest(kind):
                path = self.write(b"\n".join(lines) + b"\n")
                _, spots, whole = read_all(path, kind)
                self.assertEqual(len(spots), 1)
                _, kept, stats = read_all(path, kind, keep=lambda _: False)
                self.assertEqual(kept, [])
                self.assertEqual((stats.spots, stats.skipped), (whole.spots, whole.skipped))
                self.assertEqual(sum(stats.skipped.values()) - stats.skipped["header"], len(lines) - 1 - stats.skipped["header"])

    def test_keep_chooses_which_spots_are_built(self):
        for name in FIXTURE_KINDS:
            with self.subTest(name):
                _, spots, _ = read_all(fixture(name))
                first = lambda s: s.message if s.mode != "wspr" else s.callsign  # noqa: E731
                wanted = {first(s) for s in spots[::2]}
                _, kept, _ = read_all(fixture(name), keep=lambda key: key in wanted)
                self.assertEqual(kept, [s for s in spots if first(s) in wanted])
                self.assertTrue(kept)


class LongLineTest(TempFiles, unittest.TestCase):
    def test_a_huge_line_is_skipped_without_being_held(self):
        import tracemalloc

        good = fixture_bytes("wsprnet.csv").split(b"\n")[0]
        data = good + b"\n" + b"9" * (30 << 20) + b"\n" + good + b"\n" + b"x" * (5 << 20)
        path = self.write(data)
        tracemalloc.start()
        try:
            _, spots, stats = read_all(path)
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        self.assertEqual([s.line for s in spots], [1, 3])
        self.assertEqual(stats.skipped["line too long"], 2)
        self.assertEqual(stats.lines, 4)
        self.assertLess(peak, 8 << 20)


if __name__ == "__main__":
    unittest.main()
