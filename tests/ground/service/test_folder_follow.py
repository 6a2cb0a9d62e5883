# SPDX-License-Identifier: MIT
"""A folder of spot files followed as WSJT-X and wsprd write them: lines
read as the files grow, a last line waiting for its newline, rotation by
renaming and by copying then truncating, truncation, and a restart going on
from the position kept in the database; every line read once, none lost."""

from __future__ import annotations

import os
import shutil
import tempfile
import time
import unittest

import framedecode
from tolvek_ground.records import Schema
from tolvek_ground.service.folder import FolderFollower
from tolvek_ground.station import Pipeline, Store

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
SCHEMA = Schema.load(os.path.join(ROOT, "examples", "tracker.json"))
SLOT_SECONDS = 120


def values(counter: int) -> dict[str, object]:
    return {"latitude_e4": 523460 - 100 * counter, "longitude_e4": -12340 + 40 * counter,
            "altitude_m": 12000 + 20 * counter, "temperature_c": -40 + counter, "voltage_mv": 3300,
            "speed_kmh": 50, "satellites": 9, "gps_fix": True, "phase": "float", "counter": counter}


def first_slot(counter: int) -> int:
    """A start slot of the schema, two start periods apart for each counter."""
    return (13_000_000 // SCHEMA.start_every + 2 * counter) * SCHEMA.start_every + SCHEMA.start_offset


def record_lines(counter: int) -> list[str]:
    """A record as ALL_WSPR.TXT holds the station's own decodes, with an
    ordinary station's decode after each frame."""
    lines = []
    slot = first_slot(counter)
    for position, frame in enumerate(SCHEMA.encode(values(counter))):
        moment = time.strftime("%y%m%d %H%M", time.gmtime((slot + position * SCHEMA.interval_slots) * SLOT_SECONDS))
        callsign, locator, power = framedecode.wspr_message(frame)
        lines.append(f"{moment}   7 -18  0.3  14.097100  {callsign} {locator} {power}          0     1   -3")
        lines.append(f"{moment}   3 -22  0.1  14.097050  K1ABC FN42 37          0     1   -3")
    return lines


def text(lines: list[str]) -> str:
    return "".join(line + "\n" for line in lines)


class Folder:
    """A followed folder, a database and the follower, made again at will (a restart)."""

    def __init__(self, case: unittest.TestCase) -> None:
        self.root = tempfile.mkdtemp(prefix="tolvek-folder-")
        case.addCleanup(shutil.rmtree, self.root)
        self.path = os.path.join(self.root, "wsjtx")
        os.mkdir(self.path)
        self.database = os.path.join(self.root, "station.sqlite")
        self.notes: list[str] = []
        self.store = None
        self.follower = None
        self.restart()
        case.addCleanup(self.close)

    def restart(self) -> None:
        self.close()
        self.store = Store(self.database)
        self.follower = FolderFollower(self.path, [Pipeline(self.store, SCHEMA)], note=self.notes.append)

    def close(self) -> None:
        if self.follower is not None:
            self.follower.close()
            self.store.close()
            self.follower = self.store = None

    def file(self, name: str) -> str:
        return os.path.join(self.path, name)

    def append(self, name: str, data: str) -> None:
        with open(self.file(name), "a", encoding="ascii", newline="") as out:
            out.write(data)

    def counters(self) -> list[tuple[int, str]]:
        counter_of = {first_slot(counter): counter for counter in range(10)}
        return [(counter_of.get(row.slot), row.status) for row in self.store.records(schema=SCHEMA.name)]

    def spots(self) -> int:
        return self.store.counts()["spots"]


class FollowTest(unittest.TestCase):
    def test_growth_and_a_last_line_waiting_for_its_newline(self):
        folder = Folder(self)
        lines = record_lines(1)
        folder.append("ALL_WSPR.TXT", text(lines[:3]) + lines[3][:20])
        self.assertEqual(folder.follower.scan(), 3)
        self.assertEqual(folder.counters(), [(1, "partial")])
        self.assertEqual(folder.follower.scan(), 0)            # the half line waits
        folder.append("ALL_WSPR.TXT", lines[3][20:] + "\n" + text(lines[4:]))
        self.assertEqual(folder.follower.scan(), len(lines) - 3)
        self.assertEqual(folder.counters(), [(1, "complete")])
        self.assertEqual(folder.spots(), 3)
        self.assertEqual(folder.follower.scan(), 0)

    def test_a_restart_goes_on_from_the_stored_position(self):
        folder = Folder(self)
        first, second = record_lines(1), record_lines(2)
        folder.append("ALL_WSPR.TXT", text(first + second[:2]))
        self.assertEqual(folder.follower.scan(), len(first) + 2)
        folder.restart()
        folder.append("ALL_WSPR.TXT", text(second[2:]))
        # Only the lines after the position are read again.
        self.assertEqual(folder.follower.scan(), len(second) - 2)
        self.assertIn("from line 9", " ".join(folder.notes))
        self.assertEqual(folder.counters(), [(1, "complete"), (2, "complete")])
        self.assertEqual(folder.spots(), 6)
        sources = folder.store._db.execute("SELECT count(*), max(p.line) FROM sources s "
                                           "JOIN source_progress p ON p.source_id = s.id").fetchone()
        self.assertEqual(sources, (1, len(first) + len(second)))

    def test_rotations(self):
        # (how the file is rotated, and whether the old file gets a late line first)
        for rotation in ("rename", "copytruncate", "truncate"):
            with self.subTest(rotation=rotation):
                folder = Folder(self)
                first, second = record_lines(1), record_lines(2)
                folder.append("ALL_WSPR.TXT", text(first[:4]))
                self.assertEqual(folder.follower.scan(), 4)
                if rotation == "rename":
                    # The writer's last lines land in the file renamed, before the new one begins.
                    os.rename(folder.file("ALL_WSPR.TXT"), folder.file("ALL_WSPR.TXT.1"))
                    folder.append("ALL_WSPR.TXT.1", text(first[4:]))
                elif rotation == "copytruncate":
                    folder.append("ALL_WSPR.TXT", text(first[4:]))
                    shutil.copyfile(folder.file("ALL_WSPR.TXT"), folder.file("ALL_WSPR.TXT.1"))
                    os.truncate(folder.file("ALL_WSPR.TXT"), 0)
                else:
                    os.truncate(folder.file("ALL_WSPR.TXT"), 0)
                folder.append("ALL_WSPR.TXT", text(second))
                read = folder.follower.scan() + folder.follower.scan()
                lost = 0 if rotation != "truncate" else len(first) - 4
                self.assertEqual(read, len(first) - 4 - lost + len(second))
                expected = [(2, "complete")] if rotation == "truncate" else [(1, "complete"), (2, "complete")]
                if rotation == "truncate":
                    expected.insert(0, (1, "partial"))
                    self.assertIn("were gone before they were read", " ".join(folder.notes))
                self.assertEqual(folder.counters(), expected)
                # The file rotated away leaves the folder: read to its end, done.
                if rotation != "truncate":
                    os.remove(folder.file("ALL_WSPR.TXT.1"))
                    self.assertEqual(folder.follower.scan(), 0)
                    self.assertIn("left the folder after 6 lines", " ".join(folder.notes))
                folder.append("ALL_WSPR.TXT", text(record_lines(3)))
                self.assertEqual(folder.follower.scan(), 6)
                folder.close()

    def test_a_file_begun_again_with_the_same_first_line_is_read_again(self):
        folder = Folder(self)
        lines = record_lines(1)
        folder.append("ALL_WSPR.TXT", text(lines))
        self.assertEqual(folder.follower.scan(), 6)
        with open(folder.file("ALL_WSPR.TXT"), "w") as out:
            out.write(text(lines[:2]))
        self.assertEqual(folder.follower.scan(), 2)
        self.assertIn("truncated and begun again", " ".join(folder.notes))
        # Nothing stored twice, and a restart with it shorter starts again too.
        self.assertEqual((folder.spots(), folder.counters()), (3, [(1, "complete")]))
        folder.restart()
        self.assertEqual(folder.follower.scan(), 0)

    def test_a_backlog_stored_a_part_at_a_time_says_it_is_behind(self):
        import tolvek_ground.service.folder.follow as follow
        self.addCleanup(setattr, follow, "COMMIT_LINES", follow.COMMIT_LINES)
        follow.COMMIT_LINES = 4
        folder = Folder(self)
        told: list[bool] = []
        folder.follower.behind = told.append
        folder.append("ALL_WSPR.TXT", text(record_lines(1)[:3]))
        folder.follower.scan()
        self.assertEqual(told, [])                       # read in one part: nothing half stored
        folder.append("ALL_WSPR.TXT", text(record_lines(1)[3:] + record_lines(2) + record_lines(3)))
        folder.follower.scan()
        self.assertEqual(told, [True])

    def test_names_and_a_file_left_with_a_last_line_unended(self):
        folder = Folder(self)
        lines = record_lines(1)
        folder.append("ALL_WSPR.TXT.old", text(lines[:-1]) + lines[-1])
        for name in ("ALL_WSPR.TXT.2.gz", "notes.txt", "ALL_WSPR.TXTX"):
            folder.append(name, text(lines))
        self.assertEqual(folder.follower.scan(), 5)
        os.rename(folder.file("ALL_WSPR.TXT.old"), os.path.join(folder.root, "elsewhere"))
        # Gone from the folder: its last line is all there will ever be of it.
        self.assertEqual(folder.follower.scan(), 1)
        self.assertEqual(folder.counters(), [(1, "complete")])


if __name__ == "__main__":
    unittest.main()
