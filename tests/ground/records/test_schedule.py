# SPDX-License-Identifier: MIT
"""The schedule: the generated header's C++ and the Python package give the
same answers for a table of times across days, and the frames sent as it
says are the records the ground station puts together."""

from __future__ import annotations

import calendar
import os
import subprocess
import tempfile
import unittest
from typing import Dict, List

import framedecode
from tolvek_ground.assemble import assemble, candidate_frames
from tolvek_ground.codegen import generate
from tolvek_ground.records import Schema
from tolvek_ground.records.schedule import Schedule
from tolvek_ground.spots import Spot

from test_header_macros import COMPILER, INCLUDE, needs_compiler
from test_record_schema import EXAMPLES

# 82 bits: three WSPR or FT4 frames, two JT9 frames.
FIELDS = [{"name": "value", "bits": 20}, {"name": "more", "bits": 31}, {"name": "rest", "bits": 31}]


def schemas() -> Dict[str, Schema]:
    """Every format, with start periods shorter and longer than a record."""
    made = {"tracker": Schema.load(os.path.join(EXAMPLES, "tracker.json"))}
    for name, format_name, start, interval in (
            ("quick", "ft4", {"every": 1, "offset": 0}, 1),      # a record in every slot it can
            ("sparse", "ft4", {"every": 8, "offset": 3}, 2),     # frames every other slot
            ("spread", "wspr", {"every": 4, "offset": 1}, 2),    # a record outlasts its start period
            ("minute", "jt9", {"every": 2, "offset": 1}, 3)):
        made[name] = Schema.from_dict({"name": name, "format": format_name, "start_slots": start,
                                       "interval_slots": interval, "check": "crc8", "fields": FIELDS})
    return made


def utc(*when: int) -> int:
    return calendar.timegm((*when, 0, 0, 0)) if len(when) == 6 else calendar.timegm((*when, 0, 0, 0, 0, 0, 0))


# Days the calendar makes awkward, and a few slots of each.
DAYS = [utc(1970, 1, 1), utc(2000, 2, 29), utc(2024, 12, 31), utc(2026, 12, 25), utc(2038, 1, 19),
        utc(2099, 12, 31)]


def moments(schedule: Schedule) -> List[int]:
    """Milliseconds around slot edges and send times: midnight, the last
    millisecond before a slot, the send time and either side of it, and
    every half second of a few FT4 slots."""
    times = set()
    for day in DAYS:
        for base in (day * 1000, day * 1000 - 1, (day + 37) * 1000 + 500, (day + 86399) * 1000 + 999):
            slot = schedule.slot_of(max(base, 0))
            for s in range(slot - 1, slot + 2 * schedule.start_every * schedule.interval_slots + 2):
                for offset in (-1, 0, 1, schedule.tx_offset_ms - 1, schedule.tx_offset_ms,
                               schedule.tx_offset_ms + 1, schedule.slot_ms - 1):
                    times.add(schedule.start_ms(s) + offset)
        times.update(day * 1000 + half * 500 + edge for half in range(40) for edge in (-1, 0, 1))
    return sorted(t for t in times if 0 <= t < 2**32 * 1000 - 10**9)


def header_program(schema_names: List[str]) -> str:
    """A program printing each schedule's answers for the times on its input."""
    lines = ["#include <cstdio>"]
    lines += [f'#include "{name}.h"' for name in schema_names]
    lines += ["using namespace Protocol::Tolvek;",
              "template <class S> void Show(TGpsTime t) {",
              "    const std::uint32_t slot = S::SlotOf(t);",
              "    const TGpsTime start = S::StartOf(slot), send = S::SendTimeOf(slot);",
              "    const std::uint32_t next = S::NextStart(t);",
              "    std::printf(\"%u %u.%03u %u.%03u %d %u %u\\n\", slot, start.u32Seconds, start.u16Millis,",
              "                send.u32Seconds, send.u16Millis, S::MayStart(slot) ? 1 : 0, S::FrameIn(slot), next);",
              "}",
              "int main() {",
              "    char name[32]; unsigned long seconds; unsigned millis;",
              "    while (std::scanf(\"%31s %lu %u\", name, &seconds, &millis) == 3) {",
              "        const TGpsTime t{static_cast<std::uint32_t>(seconds), static_cast<std::uint16_t>(millis)};"]
    for name in schema_names:
        camel = "".join(part.title() for part in name.split("_"))
        lines.append(f'        if (std::string_view(name) == "{name}") Show<C{camel}RecordSchedule>(t);')
    lines += ["    }", "}"]
    return "\n".join(["#include <string_view>"] + lines) + "\n"


def python_answer(schedule: Schedule, ms: int) -> str:
    slot = schedule.slot_of(ms)
    start, send = schedule.start_ms(slot), schedule.send_ms(slot)
    frame = schedule.frame_in(slot)
    return (f"{slot} {start // 1000}.{start % 1000:03d} {send // 1000}.{send % 1000:03d} "
            f"{int(schedule.may_start(slot))} {255 if frame is None else frame} {schedule.next_start(ms)}")


class HeaderAgainstPython(unittest.TestCase):
    @needs_compiler
    def test_a_table_of_times_gives_the_same_answers(self) -> None:
        made = schemas()
        with tempfile.TemporaryDirectory() as folder:
            for name, schema in made.items():
                with open(os.path.join(folder, f"{name}.h"), "w") as file:
                    file.write(generate(schema))
            source = os.path.join(folder, "schedule.cpp")
            with open(source, "w") as file:
                file.write(header_program(list(made)))
            program = os.path.join(folder, "schedule")
            built = subprocess.run([COMPILER, "-std=c++17", "-O1", "-Wall", "-Wextra", "-Werror", "-I", INCLUDE,
                                    "-I", folder, source, "-o", program], capture_output=True, text=True, timeout=300)
            self.assertEqual(built.returncode, 0, built.stderr)
            questions, expected = [], []
            for name, schema in made.items():
                schedule = Schedule.of(schema)
                for ms in moments(schedule):
                    questions.append(f"{name} {ms // 1000} {ms % 1000}")
                    expected.append(f"{name} {ms} " + python_answer(schedule, ms))
            run = subprocess.run([program], input="\n".join(questions) + "\n", capture_output=True, text=True,
                                 timeout=60, check=True)
            answers = run.stdout.splitlines()
            self.assertEqual(len(answers), len(expected))
            wrong = [f"{e}  C++: {a}" for e, a in zip(expected, answers) if e.split(" ", 2)[2] != a]
            self.assertEqual(wrong[:5], [], f"{len(wrong)} of {len(expected)} times differ")
            self.assertGreater(len(expected), 5000)


class Rules(unittest.TestCase):
    def test_cycles_and_frames(self) -> None:
        made = {name: Schedule.of(schema) for name, schema in schemas().items()}
        # (cycle, frame of each slot of one cycle from a start on)
        cases = {"tracker": (5, [0, 1, 2, None, None]), "quick": (3, [0, 1, 2]),
                 "sparse": (8, [0, None, 1, None, 2, None, None, None]),
                 "spread": (8, [0, None, 1, None, 2, None, None, None]), "minute": (4, [0, None, None, 1])}
        for name, (cycle, frames) in cases.items():
            schedule = made[name]
            with self.subTest(name):
                self.assertEqual(schedule.cycle_slots, cycle)
                start = schedule.next_start(1766653200_000)
                self.assertTrue(schedule.may_start(start))
                self.assertEqual([schedule.frame_in(start + i) for i in range(cycle)], frames)

    def test_a_start_is_missed_once_its_send_time_has_passed(self) -> None:
        schedule = Schedule.of(Schema.load(os.path.join(EXAMPLES, "tracker.json")))
        start = schedule.next_start(1766653200_000)
        send = schedule.send_ms(start)
        self.assertEqual(schedule.next_start(send), start)
        self.assertEqual(schedule.next_start(send - 119_000), start)
        self.assertEqual(schedule.next_start(send + 1), start + 5)


def spots_sent(schema: Schema, schedule: Schedule, start_ms: int, records: int) -> List[Spot]:
    """The spots of records sent as the schedule says, reported as receivers
    report them: the slot's start in whole seconds (FT4's half second dropped)."""
    spots = []
    for number, start in zip(range(records), schedule.starts(start_ms)):
        levels = [(number + i) % 2 for i in range(len(schema.fields))]
        for frame, send in zip(schema.encode_levels(levels), start.send_ms):
            reported = (send - schedule.tx_offset_ms) // 1000
            if schema.format == "wspr":
                call, grid, power = framedecode.wspr_message(frame)
                message = f"{call} {grid} {power}"
            else:
                call, grid, power, message = "", "", None, frame
            spots.append(Spot(reported, schema.format, 14_097_100.0, -20, "K1ABC", "FN42", call, grid, power,
                              message, len(spots) + 1))
    return spots


class GroundStationAgrees(unittest.TestCase):
    def test_frames_sent_on_schedule_make_complete_records_at_their_starts(self) -> None:
        for name, schema in schemas().items():
            schedule = Schedule.of(schema)
            for day in DAYS[1:]:
                with self.subTest(name, day=day):
                    spots = spots_sent(schema, schedule, day * 1000 - 1, 4)
                    records = assemble(candidate_frames(spots, schema), schema)
                    starts = [s.slot for _, s in zip(range(4), schedule.starts(day * 1000 - 1))]
                    self.assertEqual([r.status for r in records], ["complete"] * 4)
                    self.assertEqual([r.start for r in records],
                                     [schedule.start_ms(s) / 1000 if schedule.start_ms(s) % 1000
                                      else schedule.start_ms(s) // 1000 for s in starts])


if __name__ == "__main__":
    unittest.main()
