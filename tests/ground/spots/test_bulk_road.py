# SPDX-License-Identifier: MIT
"""The bulk road (the decoding library's scan) against the Python road:
line by line, the scan decides only what the reader would decide the same
way; file by file, both roads give the same spots and the same tally, for
plain and gzip files, damaged ones and lines of every shape, and the scan
that decides kept spots itself finds the receptions of frames the frame
check finds among them."""
from __future__ import annotations

import gzip
import os
import random
import struct
import unittest
import zlib
from unittest import mock

try:
    import framedecode
    from framedecode import spotscan_codes as codes
except ImportError as error:  # a sanitized build's library, which an ordinary interpreter cannot load
    raise unittest.SkipTest(f"the decoding library cannot be loaded here: {error}") from None
from support import FIXTURE_KINDS, TempFiles, fixture_bytes
from test_fuzz import SPECIAL, mutate
from tolvek_ground.assemble.candidates import candidate_of, frame_of
from tolvek_ground.records import Schema
from tolvek_ground.spots import QuickFilter, SourceError, bulk_road, lines, model, open_spots, quick_filter
from tolvek_ground.spots.readers import READERS

SCANNED_KINDS = tuple(codes.KINDS.values())
SCHEMAS = {
    "wspr": Schema.load(os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "tracker.json")),
    "ft4": Schema.from_dict({"name": "beacon", "format": "ft4", "fields": [{"name": "n", "bits": 20}]}),
    "jt9": Schema.from_dict({"name": "beacon", "format": "jt9", "fields": [{"name": "n", "bits": 20}]}),
}
KEEPS = {name: quick_filter(name) for name in SCHEMAS}
FRAME = SCHEMAS["wspr"].encode({"latitude_e4": 523460, "longitude_e4": -12340, "altitude_m": 12000,
                                "temperature_c": -40, "voltage_mv": 3300, "speed_kmh": 50, "satellites": 9,
                                "gps_fix": True, "phase": "float", "counter": 7})[0]
CALL, GRID, POWER = framedecode.wspr_message(FRAME)


def synthetic_lines(kind: str, rng: random.Random, count: int) -> list[bytes]:
    """Lines of a kind as their programs write them: ordinary spots, our frames,
    calls the quick filter lets through that are no frames, and odd ones."""
    lines = []
    for i in range(count):
        call = rng.choice(("K1ABC", "DL2XYZ/P", CALL, "Q12ABC", "0A1BCD", "1" + "23" + "QQQ", "W9" + "A" * rng.randrange(9)))
        grid = rng.choice(("FN42", GRID, "AA00", "", "fn42"))
        power = rng.choice((str(POWER), "23", "", "-3", "61", "007"))
        snr = rng.choice(("-18", "0", "-999", "1000", "-0", "+5", " -5", "5.0"))
        mhz = rng.choice(("14.097061", "14.", ".5", "0", "1e7", "14.0970615", "12345678901234567890",
                          "0000000000000000014.09", "14.0970612345678901", "-14.09"))
        if kind == "wsprnet":
            reporter = rng.choice(("DO5EU", " dl1abc ", "", "G4ABC/9"))
            time = rng.choice(("1610322000", "0", "4102444800", "4102444799", "99999999999"))
            fields = [str(i), time, reporter, "JO62qm", snr, mhz, call, grid, power, "0", "1", "1", "14", "2.6.1", "0"]
            if rng.random() < 0.1:
                fields.pop()
            line = ",".join(fields)
        elif kind in ("wsprd-spots", "all-wspr"):
            message = " ".join(w for w in (rng.choice((call, f"<{call}>", "<...>", "<>")), grid, power) if w)
            date = rng.choice(("240301 1200", "240229 2359", "230229 1200", "241301 1200", "240301 1260"))
            if rng.random() < 0.5:
                line = f"{date}   7 {snr}  0.3  {mhz}  {message:<22} 0     1   -3"
            else:
                line = f"{date} {snr}  0.31  {mhz}  {message:<22} 0  0.62  1  1   -3  0   0     1 -3225"
        else:
            mode = rng.choice(("FT8", "FT4", "JT9", "JT65", "WSPR", "Q65"))
            direction = rng.choice(("Rx", "Rx", "Tx", "rx"))
            stamp = rng.choice(("240301_120000", "240301_1200", "240301-120000", "2403011200000"))
            line = f"{stamp}    14.080 {direction} {mode}    {snr}  0.2 1234 CQ K1ABC FN42"
            if rng.random() < 0.1:
                line = f"{stamp}  Transmitting 14.080 MHz  {mode}:  CQ K1ABC FN42"
        data = line.encode()
        if rng.random() < 0.15:
            data = mutate(rng, data).split(b"\n")[0]
        if rng.random() < 0.05:
            data = rng.choice((b"", b"   ", b" \t ", data + b"\r"))
        lines.append(data)
    return lines


def python_verdict(kind: str, keep: str, line: bytes):
    """What the kind's own parser makes of one line, as the Python road cuts it."""
    return READERS[kind].parser(KEEPS[keep].keeps)(line.decode("utf-8", "replace"), 1)


class LineVerdictTest(unittest.TestCase):
    """The scan is stricter than each reader, never looser."""

    def lines(self, kind: str) -> list[bytes]:
        rng = random.Random(f"verdict {kind}")
        lines = synthetic_lines(kind, rng, 3000)
        for name, fixture_kind in FIXTURE_KINDS.items():
            data = fixture_bytes(name)
            lines += data.split(b"\n")
            for _ in range(200):
                pieces = mutate(rng, data).split(b"\n")
                lines.append(pieces[rng.randrange(len(pieces))])
        return [line[:-1] if line.endswith(b"\r") else line for line in lines] + [special * 3 for special in SPECIAL]

    def test_every_line_the_scan_decides_the_reader_decides_alike(self):
        for kind in SCANNED_KINDS:
            decided = 0
            for line in self.lines(kind):
                for keep in KEEPS:
                    verdict, reason, fields = framedecode.scan_line(kind, keep, line)
                    if verdict == codes.VERDICT_HANDBACK:
                        continue
                    decided += 1
                    with self.subTest(kind=kind, keep=keep, line=line):
                        if verdict == codes.VERDICT_TOO_LONG:
                            self.assertGreater(len(line.decode("utf-8", "replace")), codes.MAX_LINE)
                            continue
                        result = python_verdict(kind, keep, line)
                        if verdict == codes.VERDICT_ORDINARY:
                            self.assertIsNone(result)           # a spot, refused by the quick filter
                        elif verdict == codes.VERDICT_SKIP:
                            self.assertEqual(result, codes.REASONS[reason])
                        else:
                            self.assertEqual(verdict, codes.VERDICT_SPOT)
                            self.assertEqual(kind, "wsprnet")
                            self.check_fields(line, fields, result, keep)
            with self.subTest(kind=kind):
                self.assertGreater(decided, 1000)               # it decides most of a real mix

    def check_fields(self, line: bytes, fields, spot, keep: str) -> None:
        text = lambda offset, length: line[offset:offset + length].decode()  # noqa: E731
        self.assertEqual(
            (fields.time, fields.snr, fields.frequency_hz, None if fields.power_dbm == codes.NO_POWER else fields.power_dbm,
             text(fields.reporter, fields.reporter_length), text(fields.reporter_grid, fields.reporter_grid_length),
             text(fields.callsign, fields.callsign_length), text(fields.locator, fields.locator_length)),
            (spot.time, spot.snr, spot.frequency_hz, spot.power_dbm, spot.reporter, spot.reporter_grid,
             spot.callsign, spot.locator))
        if keep == "wspr":
            self.assertEqual(framedecode.scan_wspr_frame(line, fields), frame_of("wspr")(spot))

    def test_frames_of_spots_are_the_frame_checks(self):
        checked = frames = 0
        for line in self.lines("wsprnet"):
            verdict, _, fields = framedecode.scan_line("wsprnet", "wspr", line)
            if verdict == codes.VERDICT_SPOT:
                checked += 1
                frames += framedecode.scan_wspr_frame(line, fields) is not None
        self.assertGreater(frames, 20)
        self.assertGreater(checked - frames, 20)

    def test_long_lines(self):
        cases = [(b"9" * 4096, codes.VERDICT_HANDBACK), (b"9" * 4097, codes.VERDICT_TOO_LONG),
                 ("é".encode() * 4096, codes.VERDICT_HANDBACK), ("é".encode() * 8193, codes.VERDICT_TOO_LONG),
                 (b"\xff" * 4097, codes.VERDICT_HANDBACK), (b"\xff" * 16385, codes.VERDICT_TOO_LONG)]
        for line, expected in cases:
            with self.subTest(length=len(line)):
                self.assertEqual(framedecode.scan_line("wsprnet", "wspr", line)[0], expected)

    def test_the_readers_limits_and_texts_are_the_scans(self):
        # The Python road must work without the library, so it writes these
        # itself; a change on one side alone would make the roads differ.
        self.assertEqual(lines.MAX_LINE, codes.MAX_LINE)
        self.assertEqual(model.FIRST_SKIPPED, codes.FIRST_SKIPPED)
        self.assertLessEqual(set(codes.KINDS.values()), set(READERS))
        read_errors = {error.__name__ for error in lines.READ_ERRORS}
        self.assertLessEqual(set(codes.READ_ERRORS.values()), read_errors)


def gzip_member(data: bytes, flags: int = 0, extra: bytes = b"", name: bytes = b"", comment: bytes = b"") -> bytes:
    """A gzip member with the header fields the flags name."""
    head = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, flags, 0, 0, 255)
    if flags & 4:
        head += struct.pack("<H", len(extra)) + extra
    if flags & 8:
        head += name + b"\0"
    if flags & 16:
        head += comment + b"\0"
    if flags & 2:
        head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = compressor.compress(data) + compressor.flush()
    return head + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def damaged_member(data: bytes, at: int) -> bytes:
    """A gzip member whose deflate data holds a block of no valid type at
    byte ``at`` (0, or 16 and beyond): the data before it compressed up to a
    full flush, then stored blocks of it up to that byte exactly."""
    head = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, 0, 0, 0, 255)
    body = b""
    if at > 0:
        compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = compressor.compress(data[:at // 16]) + compressor.flush(zlib.Z_FULL_FLUSH)
        rest = data[at // 16:]
        gap = at - len(body)
        blocks = -(-gap // 65540)
        sizes = [(gap - 5 * blocks) // blocks] * blocks
        sizes[-1] += gap - 5 * blocks - sum(sizes)
        assert len(rest) >= sum(sizes), "too little data for the stored blocks"
        for size in sizes:
            body += struct.pack("<BHH", 0, size, size ^ 0xFFFF) + rest[:size]
            rest = rest[size:]
    assert len(body) == at
    return head + body + b"\x06" + b"\0" * 64    # BFINAL 0, BTYPE 3: no such block


class FileRoadTest(TempFiles, unittest.TestCase):
    """Whole files through both roads: the same spots and tally."""

    def both(self, path: str, kind: str, keep: str, bulk: bool = True):
        results = {}
        for road in ("bulk", "python"):
            with mock.patch.dict(os.environ, {bulk_road.PURE_PYTHON_VARIABLE: "1" if road == "python" else ""}):
                try:
                    with open_spots(path, kind, keep=KEEPS[keep]) as f:
                        spots = list(f)
                except SourceError as error:
                    results[road] = error.reason
                    continue
                if bulk and road == "bulk":
                    self.assertEqual(f.road, "bulk")
                results[road] = (spots, f.stats.lines, f.stats.spots, dict(f.stats.skipped), f.stats.first_skipped,
                                 f.stats.broke)
        self.assertEqual(results["bulk"], results["python"])
        return results["python"]

    def test_synthetic_files_of_every_kind_plain_and_gzip(self):
        for kind in SCANNED_KINDS:
            lines = synthetic_lines(kind, random.Random(f"file {kind}"), 4000)
            data = b"\n".join(lines) + b"\n"
            for variant, content in (("plain", data), ("crlf", data.replace(b"\n", b"\r\n")),
                                     ("gzip", gzip.compress(data)), ("no last newline", data[:-1]),
                                     ("byte order mark", b"\xef\xbb\xbf" + data)):
                for keep in KEEPS:
                    with self.subTest(kind=kind, variant=variant, keep=keep):
                        self.both(self.write(content), kind, keep)

    def test_the_scan_deciding_kept_spots_finds_the_receptions_the_frame_check_finds(self):
        # Kept spots in line order, whoever decided them, and for the tracker's
        # schema the receptions among them: the scan's, and those of the
        # lines it hands back, as the frame check makes them of Python's spots.
        schema = SCHEMAS["wspr"]
        candidate = candidate_of(schema)
        lines = synthetic_lines("wsprnet", random.Random("frames"), 6000)
        data = b"\n".join(lines) + b"\n"
        for variant, content in (("plain", data), ("gzip", gzip.compress(data))):
            path = self.write(content)
            with mock.patch.dict(os.environ, {bulk_road.PURE_PYTHON_VARIABLE: "1"}):
                with open_spots(path, "wsprnet", keep=KEEPS["wspr"]) as f:
                    spots = list(f)
                    python_stats = (f.stats.lines, f.stats.spots, dict(f.stats.skipped), f.stats.first_skipped)
            expected_kept = [spot.line for spot in spots]
            expected = [(*found, spot.reporter.strip().upper(), spot.reporter_grid or None, spot.snr, spot.frequency_hz,
                         spot.line) for spot in spots if (found := candidate(spot)) is not None]
            kept, receptions, decided = [], [], 0
            with open_spots(path, "wsprnet", keep=KEEPS["wspr"]) as f:
                pieces = f.frames(schema.slot_seconds)
                self.assertIsNotNone(pieces)
                for piece in pieces:
                    if isinstance(piece, bulk_road.Scanned):
                        kept += piece.kept_lines
                        decided += len(piece.kept_lines)
                        if piece.receptions is not None:
                            receptions += [(*frame, *rest) for frame, *rest in zip(*piece.receptions)]
                        continue
                    kept.append(piece.line)
                    if (found := candidate(piece)) is not None:
                        receptions.append((*found, piece.reporter.strip().upper(), piece.reporter_grid or None, piece.snr,
                                           piece.frequency_hz, piece.line))
                stats = (f.stats.lines, f.stats.spots, dict(f.stats.skipped), f.stats.first_skipped)
            with self.subTest(variant):
                self.assertEqual(kept, expected_kept)
                self.assertEqual(receptions, expected)
                self.assertEqual(stats, python_stats)
                self.assertGreater(decided, 100)                # the scan decides most of them
                self.assertGreater(len(expected), 50)

    def test_mutated_fixtures(self):
        rng = random.Random(20261225)
        for name, kind in FIXTURE_KINDS.items():
            if kind not in SCANNED_KINDS:
                continue
            original = fixture_bytes(name)
            for i in range(60):
                data = mutate(rng, original)
                if rng.random() < 0.3:
                    data = gzip.compress(data)
                with self.subTest(name, mutation=i):
                    self.both(self.write(data), kind, rng.choice(tuple(KEEPS)))

    def test_lines_across_chunks_and_far_beyond_the_cap(self):
        # More than a chunk of the scan (4 MiB), with lines far beyond the
        # cap across its edges, and a last line beyond it without a newline.
        line = b"2730817432,1610322000,DO5EU,JO62qm,-15,10.140120,DP0GVN,IB59ui,27,0,13805,168,10,2.2.2,0\n"
        frame = line.replace(b"DP0GVN", CALL.encode()).replace(b"IB59ui", GRID.encode()).replace(b",27,", f",{POWER},".encode())
        parts = [line * 30000, frame, b"x" * (5 << 20) + b"\n", line * 20000, b"\xff" * 9000 + b"\n",
                 "é".encode() * 3000 + b"\n", line * 40000, b"9" * 20000]
        data = b"".join(parts)
        for variant, content in (("plain", data), ("gzip", gzip.compress(data, 1))):
            with self.subTest(variant):
                spots, lines, *_ = self.both(self.write(content), "wsprnet", "wspr")
                self.assertEqual(lines, 90005)
                self.assertEqual(len(spots), 1)

    def test_gzip_members_padding_and_headers(self):
        data = b"\n".join(synthetic_lines("wsprnet", random.Random(7), 3000)) + b"\n"
        third = len(data) // 3
        a, b, c = data[:third], data[third:2 * third], data[2 * third:]
        cases = {
            "members": gzip_member(a) + gzip_member(b) + gzip_member(c),
            "empty member": gzip_member(a) + gzip_member(b"") + gzip_member(b + c),
            "zero padding": gzip_member(a) + b"\0" * 1000 + gzip_member(b + c) + b"\0" * 3,
            "header fields": gzip_member(a, 2 | 4 | 8 | 16, b"xy" * 50, b"spots.csv", b"a comment")
            + gzip_member(b + c, 8, name=b"x"),
            "trailing garbage": gzip_member(data) + b"PK\x03\x04 not gzip",
            "one byte after": gzip_member(data) + b"\x1f",
            "not deflate": gzip_member(a) + gzip_member(b)[:2] + b"\x07" + gzip_member(b)[3:],
            "bad crc": gzip_member(a)[:-8] + b"\0\0\0\0" + gzip_member(a)[-4:] + gzip_member(b),
            "bad length": gzip_member(a)[:-4] + b"\1\0\0\0" + gzip_member(b),
            "second header cut": gzip_member(a) + gzip_member(b)[:7],
            "name without end": gzip_member(a) + gzip_member(b, 8, name=b"abc")[:13],
        }
        for name, content in cases.items():
            for keep in ("wspr", "jt9"):
                with self.subTest(name, keep=keep):
                    self.both(self.write(content), "wsprnet", keep)

    def test_gzip_damaged_at_the_edges_of_inflating_steps(self):
        # The scan inflates large pieces and steps back to small ones where
        # data is damaged: every file stops where Python's reader stops, at
        # the start of its 8 KB step that failed, in the first step, on
        # either side of a large piece's edge (256 KiB), beyond it, at a
        # member's first byte, in a member after one that ended mid-step.
        data = b"\n".join(synthetic_lines("wsprnet", random.Random(11), 8000)) + b"\n"
        a, b = data[:50000], data[50000:53001]
        cases = {
            "first step": damaged_member(data, 100),
            "last byte of a large piece": damaged_member(data, 262143),
            "first byte after it": damaged_member(data, 262144),
            "a step and more beyond it": damaged_member(data, 262144 + 8192 + 17),
            "near the end of a second large piece": damaged_member(data, 2 * 262144 - 8192 - 1),
            "first byte of the second member": gzip_member(a) + damaged_member(data, 0),
            "third member, after one ending mid-step": gzip_member(a) + gzip_member(b) + damaged_member(data, 300000),
        }
        for name, content in cases.items():
            with self.subTest(name):
                result = self.both(self.write(content), "wsprnet", "wspr")
                if name == "first step":
                    self.assertIn("cannot be read", result)         # nothing came before the damage
                    continue
                _, lines, _, skipped, _, broke = result
                self.assertEqual([reason for reason in skipped if "read error" in reason], ["read error (error)"])
                self.assertGreater(lines, 100)
                self.assertEqual(broke, (lines - 1, "read error (error)"))

    def test_gzip_cut_anywhere(self):
        # A member of a few blocks, cut at every byte of its last 300 and at
        # steps through the rest: the road breaks off where Python's does.
        data = b"\n".join(synthetic_lines("all-txt", random.Random(3), 600)) + b"\n"
        member = gzip_member(data[:len(data) // 2]) + gzip_member(data[len(data) // 2:])
        cuts = sorted(set(range(12, len(member), 97)) | set(range(len(member) - 300, len(member))))
        for cut in cuts:
            with self.subTest(cut=cut):
                self.both(self.write(member[:cut]), "all-txt", "ft4")


class RoadChoiceTest(TempFiles, unittest.TestCase):
    def test_the_road_each_source_takes(self):
        data = fixture_bytes("wsprnet.csv")
        path = self.write(data)
        cases = [
            (dict(keep=KEEPS["wspr"]), {}, "bulk"),
            (dict(keep=None), {}, "python"),                           # every spot built: nothing to decide
            (dict(keep=QuickFilter(None, lambda call: False)), {}, "python"),  # a rule the library does not know
            (dict(keep=KEEPS["wspr"]), {bulk_road.PURE_PYTHON_VARIABLE: "1"}, "python"),
            (dict(keep=KEEPS["wspr"], kind="clickhouse-csv"), {}, "python"),
        ]
        for options, environment, road in cases:
            with self.subTest(options=options, environment=environment):
                with mock.patch.dict(os.environ, environment):
                    try:
                        with open_spots(path, **options) as f:
                            list(f)
                    except SourceError:
                        self.assertEqual(options.get("kind"), "clickhouse-csv")
                        continue
                self.assertEqual(f.road, road)
                self.assertIsNone(f.slow_reason)

    def test_a_library_without_isal_reads_gzip_in_python_and_says_why(self):
        path = self.write(gzip.compress(fixture_bytes("wsprnet.csv")))
        with mock.patch.object(framedecode, "scan_support", lambda: (True, False)):
            with open_spots(path, keep=KEEPS["wspr"]) as f:
                spots = list(f)
        self.assertEqual(f.road, "python")
        self.assertIn("ISA-L", f.slow_reason)
        with open_spots(path, keep=KEEPS["wspr"]) as f:
            self.assertEqual(list(f), spots)
            self.assertEqual(f.road, "bulk")


if __name__ == "__main__":
    unittest.main()
