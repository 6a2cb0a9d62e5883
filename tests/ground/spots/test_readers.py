# SPDX-License-Identifier: MIT
"""Each reader on a file as its program writes it, awkward lines included."""
from __future__ import annotations

import unittest
from collections import Counter

from support import FIXTURE_KINDS, TempFiles, fixture, fixture_bytes, read_all, utc
from tolvek_ground.spots import Spot

# (file, expected spots, expected skipped reasons)
CASES = [
    ("wspr_spots.txt", [
        Spot(utc("2024-03-01 12:00"), "wspr", 14097061.0, -18, "", "", "Q01ABC", "FN30", 23, "Q01ABC FN30 23", 1),
        Spot(utc("2024-03-01 12:00"), "wspr", 14097112.0, -7, "", "", "K1ABC", "FN42", 37, "K1ABC FN42 37", 2),
        # type 2: compound call, no locator
        Spot(utc("2024-03-01 12:00"), "wspr", 14097150.0, -26, "", "", "PJ4/K1ABC", "", 37, "PJ4/K1ABC 37", 3),
        # type 3: hashed call and six-character locator; unknown hash
        Spot(utc("2024-03-01 12:00"), "wspr", 14097180.0, -27, "", "", "PJ4/K1ABC", "FK52UD", 37,
             "<PJ4/K1ABC> FK52UD 37", 4),
        Spot(utc("2024-03-01 12:00"), "wspr", 14097190.0, -28, "", "", "", "FN42AB", 30, "<...> FN42AB 30", 5),
    ], {}),
    ("ALL_WSPR.TXT", [
        # early wsprd, the 1.x layout, then 2.x lines with 0.1 Hz digits
        Spot(utc("2015-06-20 04:32"), "wspr", 10140201.0, -21, "", "", "K1ABC", "FN42", 37, "K1ABC FN42 37", 1),
        Spot(utc("2017-01-05 22:18"), "wspr", 7040097.0, -14, "", "", "W1XYZ", "EM10", 30, "W1XYZ EM10 30", 2),
        Spot(utc("2024-03-01 12:02"), "wspr", 14097061.5, -18, "", "", "Q01ABC", "FN30", 23, "Q01ABC FN30 23", 3),
        Spot(utc("2024-03-01 12:02"), "wspr", 14097148.2, -24, "", "", "PJ4/K1ABC", "FK52UD", 37,
             "<PJ4/K1ABC> FK52UD 37", 4),
    ], {"own transmission": 3, "not a wsprd line": 2, "blank line": 1, "not a WSPR message": 1,
        "bad date or time": 1}),
    ("ALL_WSPR_wspr4.TXT", [
        # the WSPR 4.0 program: its decodes in wspr_spots.txt's layout, and
        # its own transmissions, which make the file no wspr_spots.txt
        Spot(utc("2013-01-20 09:20"), "wspr", 10140223.0, -19, "", "", "Q01ABC", "FN30", 23, "Q01ABC FN30 23", 2),
        Spot(utc("2013-01-20 09:20"), "wspr", 10140236.0, -21, "", "", "0A1BCD", "BL11", 37, "0A1BCD BL11 37", 3),
        Spot(utc("2013-01-20 09:30"), "wspr", 14097133.0, -24, "", "", "PJ4/K1ABC", "", 37, "PJ4/K1ABC 37", 6),
    ], {"own transmission": 3}),
    ("ALL.TXT", [
        # 1.x: date and dial from the header; past midnight after the second
        Spot(utc("2018-07-12 13:45"), "jt9", 14079234.0, -5, "", "", "", "", None, "CQ K1ABC FN42", 2),
        Spot(utc("2018-07-13 00:01"), "jt9", 7079500.0, -15, "", "", "", "", None, "7QK3MX0AB12CD", 5),
        Spot(utc("2024-03-01 12:00"), "ft4", 14081234.0, -12, "", "", "", "", None, "CQ K1ABC FN42", 6),
        Spot(utc("2024-03-01 12:00") + 7, "ft4", 7048590.0, -8, "", "", "", "", None, "0AB1CD2EF3GH4", 7),
        Spot(utc("2024-03-01 12:01"), "jt9", 14079312.0, -1, "", "", "", "", None, "MY 13 CHARS", 10),
        # decoded from a recorded file: the file's yyMMdd_hhmm
        Spot(utc("2024-03-01 12:03"), "jt9", 14079500.0, -9, "", "", "", "", None, "0QK3MX0AB12CD", 12),
    ], {"header": 2, "other mode": 2, "own transmission": 2, "truncated line": 1}),
    ("ALL_notes.TXT", [
        # a JT9 frame may end in "?" itself, in either layout
        Spot(utc("2018-07-12 13:45"), "jt9", 14079234.0, -5, "", "", "", "", None, "AF5ZY88V4 P ?", 2),
        Spot(utc("2025-12-25 09:11"), "ft4", 14081234.0, -9, "", "", "", "", None, "CQ 4N0KDCBRJP", 3),
        # decoded with a priori help (a1, a2): the same frame, without the note;
        # the two marked "?" are of low confidence
        Spot(utc("2025-12-25 09:11") + 30, "ft4", 14081234.0, -12, "", "", "", "", None, "CQ 4N0KDCBRJP", 4),
        Spot(utc("2025-12-25 09:11") + 45, "ft4", 14082210.0, -14, "", "", "", "", None, "CQ K1ABC FN42", 7),
        Spot(utc("2025-12-25 09:12"), "jt9", 14079500.0, -9, "", "", "", "", None, "AF5ZY88V4 P ?", 8),
        # messages longer than a frame: their notes are taken off by WSJT-X's
        # 37-character message column; the low-confidence one is skipped
        Spot(utc("2025-12-25 09:12") + 15, "ft4", 14081234.0, -11, "", "", "", "", None, "K1ABC W9XYZ R-15", 9),
        Spot(utc("2025-12-25 09:12") + 22, "ft4", 14081610.0, -12, "", "", "", "", None,
             "<PJ4/K1ABC> W9XYZ/7 R FN42", 11),
    ], {"header": 1, "low confidence": 3}),
    ("ALL_wsjtx1.TXT", [
        # WSJT-X 1.x: transmissions with no header before them (those of its
        # WSPR mode too, whose decodes go to ALL_WSPR.TXT) and after one
        Spot(utc("2015-06-20 04:40"), "jt9", 14079500.0, -7, "", "", "", "", None, "0QK3MX0AB12CD", 4),
    ], {"own transmission": 4, "header": 2, "other mode": 1}),
    ("wsprnet.csv", [
        Spot(1610322000, "wspr", 10140120.0, -15, "DO5EU", "JO62qm", "DP0GVN", "IB59ui", 27, "DP0GVN IB59ui 27", 1),
        # quoted fields, a comma inside the quoted call sign
        Spot(1610322000, "wspr", 10140120.0, -15, "DO5EU", "JO62qm", "K1,ABC", "FN42", 27, "K1,ABC FN42 27", 2),
        # empty grid and power
        Spot(1610322120, "wspr", 14097050.0, -20, "VK7JJ", "QE37", "PJ4/K1ABC", "", None, "PJ4/K1ABC", 4),
        # an odd minute, as reported; CRLF
        Spot(1610322060, "wspr", 14097051.0, -21, "VK7JJ", "QE37", "Q01ABC", "FN30", 23, "Q01ABC FN30 23", 5),
        # 14 columns: an archive from before the code column
        Spot(1610322000, "wspr", 14097099.0, -9, "N0CALL", "EM10", "0A1BCD", "BL11", 37, "0A1BCD BL11 37", 8),
        # after an unclosed quote; the last line without its newline
        Spot(1610322240, "wspr", 14097200.0, -3, "K1XYZ", "FN42ab", "K9AN", "EN50", 33, "K9AN EN50 33", 15),
    ], {"wrong number of fields": 4, "bad frequency": 1, "bytes not UTF-8 in text fields": 1, "blank line": 1,
        # a reporter blank or spaces: no receiver, not this station's own
        "no reporter": 2}),
]

# The rows of the ClickHouse fixtures, which the server wrote from one table.
CLICKHOUSE = [
    ("2024-03-01 12:00", 14097061.0, -18, "DO5EU", "JO62qm", "Q01ABC", "FN30", 23),
    ("2024-03-01 12:00", 14097112.0, -7, "K1XYZ", "FN42ab", "0A1BCD", "BL11", 37),
    ("2024-03-01 12:02", 10140188.0, -25, "VK7JJ", "QE37", "K1ABC", "FN42", 30),
    ("2024-03-01 12:03", 14097033.0, -21, "G4ABC", "IO91wm", "PJ4/K1ABC", "", 37),
    ("2024-03-01 12:04", 14097050.0, -3, "RX,1", "JO50", "TX\tTAB", "JO51", 10),
    ("2024-03-01 12:06", 7040099.0, -28, "BACK\\SLASH", "PM95", "ДЖ1ABC", "KO85", 20),
    ("2024-03-01 12:08", 14097020.0, -16, "LF1NE", "JP20", "K1ABC", "FN42", 37),
]


class ReaderTest(TempFiles, unittest.TestCase):
    def test_each_reader_on_its_fixture(self):
        for name, spots, skipped in CASES:
            with self.subTest(name):
                kind, got, stats = read_all(fixture(name))
                self.assertEqual(kind, FIXTURE_KINDS[name])
                self.assertEqual(got, spots)
                self.assertEqual(stats.skipped, Counter(skipped))
                self.assertEqual(stats.spots, len(spots))

    def test_own_transmissions_whichever_reader_sees_them(self):
        # ALL.TXT and ALL_WSPR.TXT lie side by side: read as the other kind,
        # a program's note of its own transmission is still counted as one.
        for name, _, skipped in CASES:
            if not name.startswith("ALL"):
                continue
            for kind in ("all-txt", "all-wspr", "wsprd-spots"):
                with self.subTest(name, kind=kind):
                    got = read_all(fixture(name), kind)[2].skipped["own transmission"]
                    self.assertEqual(got, skipped.get("own transmission", 0))

    def test_clickhouse_formats_agree_with_the_table(self):
        for name, first_line in (("clickhouse.csv", 2), ("clickhouse.tsv", 2), ("clickhouse.jsonl", 1)):
            with self.subTest(name):
                _, got, stats = read_all(fixture(name))
                want = [(utc(t), "wspr", hz, snr, rx, rx_loc, tx, loc, power,
                         " ".join(w for w in (tx, loc, str(power)) if w))
                        for t, hz, snr, rx, rx_loc, tx, loc, power in CLICKHOUSE]
                self.assertEqual([s[:-1] for s in got], want)
                self.assertEqual(got[0].line, first_line)
                # CSV keeps a newline inside a string as it is: that row spans two lines
                self.assertEqual(stats.lines, len(CLICKHOUSE) + first_line - 1 + (name == "clickhouse.csv"))

    def test_clickhouse_subset_of_columns_in_another_order(self):
        _, got, _ = read_all(fixture("clickhouse_subset.tsv"))
        self.assertEqual([(s.time, s.callsign, s.reporter, s.frequency_hz, s.snr, s.locator, s.power_dbm, s.message)
                          for s in got],
                         [(utc(t), tx, rx, hz, snr, "", None, tx) for t, hz, snr, rx, _, tx, _, _ in CLICKHOUSE])

    def test_a_cut_csv_line_with_an_open_quote_swallows_nothing(self):
        lines = fixture_bytes("clickhouse.csv").split(b"\n")
        lines[2] = lines[2][:lines[2].index(b"FN42ab") + 4]  # inside a quoted string
        _, got, stats = read_all(self.write(b"\n".join(lines)))
        self.assertEqual([s.callsign for s in got], [row[5] for row in CLICKHOUSE if row[5] != "0A1BCD"])
        self.assertEqual(stats.first_skipped, [(stats.first_skipped[0][0], 3, "wrong number of fields")])

    def test_clickhouse_null_is_no_value(self):
        for name in ("clickhouse_null.csv", "clickhouse_null.tsv"):
            with self.subTest(name):
                _, got, stats = read_all(fixture(name))
                want = [(tx, loc, None if power > 30 else power,
                         f"{tx} {loc} {power}".strip() if power <= 30 else f"{tx} {loc}".strip())
                        for _, _, _, _, _, tx, loc, power in CLICKHOUSE]
                self.assertEqual([(s.callsign, s.locator, s.power_dbm, s.message) for s in got], want)
                self.assertEqual(stats.spots, len(CLICKHOUSE))

    def test_all_txt_spots_stay_within_the_bounds_of_every_reader(self):
        # The RF frequency is dial + audio offset: an offset far out of the
        # passband gives no frequency at all. A 1.x file's dates run on past
        # midnight from its header, and may not run past the last plausible time.
        lines = [
            "240301_120000    14.080 Rx FT4    -5  0.1  1500 CQ 4N0ABCDEFG",
            "240301_120000    14.080 Rx FT4    -5  0.1 -15000000 CQ 4N0ABCDEFG",
            "240301_120000    14.080 Rx FT4    -5  0.1 -14080000 CQ 4N0ABCDEFG",
            "240301_120000    14.080 Rx FT4    -5  0.1 999999999999999 CQ 4N0ABCDEFG",
            "2099-Dec-31 23:50  14.078 MHz  JT9",
            "2355  -5  0.1  1500  @  ABCD",
            "0001  -5  0.1  1500  @  ABCD",
        ]
        _, got, stats = read_all(self.write("\n".join(lines).encode() + b"\n"), "all-txt")
        self.assertEqual([(s.line, s.frequency_hz) for s in got], [(1, 14081500.0), (6, 14079500.0)])
        self.assertEqual(stats.skipped, Counter({"bad frequency": 3, "header": 1, "bad date or time": 1}))

    def test_old_all_txt_takes_only_ascii_digits(self):
        # Digits of other scripts are digits to Python's int(); no program writes them.
        lines = [
            "2024-Mar-01 12:00  14.078 MHz  JT9",
            "1201  -5  0.1  1500  @  ABCD",
            "\u0661\u0662\u0660\u0662  -5  0.1  1500  @  ABCD",
            "\u0662\u0660\u0662\u0664-Mar-01 12:00  14.078 MHz  JT9",
        ]
        _, got, stats = read_all(self.write("\n".join(lines).encode() + b"\n"), "all-txt")
        self.assertEqual([s.line for s in got], [2])
        self.assertEqual(stats.skipped, Counter({"header": 1, "not an ALL.TXT line": 2}))


if __name__ == "__main__":
    unittest.main()
