# SPDX-License-Identifier: MIT
"""The schedule: the generated header's C++ and the Python package give the
same answers for a table of times across days, up to the end of 32-bit time,
and the frames sent as it says are the records the ground station puts
together."""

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
from tolvek_ground.records import Schema, SchemaError
from tolvek_ground.records.schedule import TIME_END_MS, Schedule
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


def rare() -> Schema:
    """A record every 23.8 years: the last start, in 2088, is far from the end of time."""
    return Schema.from_dict({"name": "rare", "format": "ft4", "start_slots": {"every": 100_000_000, "offset": 99_999_999},
                             "check": "crc8", "fields": FIELDS})


def utc(*when: int) -> int:
    return calendar.timegm((*when, 0, 0, 0)) if len(when) == 6 else calendar.timegm((*when, 0, 0, 0, 0, 0, 0))


# Days the calendar makes awkward, and a few slots of each.
DAYS = [utc(1970, 1, 1), utc(2000, 2, 29), utc(2024, 12, 31), utc(2026, 12, 25), utc(2038, 1, 19),
        utc(2099, 12, 31), utc(2106, 2, 7)]


def moments(schedule: Schedule) -> List[int]:
    """Milliseconds around slot edges and send times: midnight, the last
    millisecond before a slot, the send time and either side of it, and
    every half second of a few FT4 slots."""
    times = set()
    ends = [schedule.send_ms(schedule.last_start), TIME_END_MS - 1]
    for day in DAYS:
        for base in (day * 1000, day * 1000 - 1, (day + 37) * 1000 + 500, (day + 86399) * 1000 + 999, *ends):
            slot = schedule.slot_of(max(base, 0))
            for s in range(slot - 1, slot + min(2 * schedule.start_every * schedule.interval_slots + 2, 40)):
                for offset in (-1, 0, 1, schedule.tx_offset_ms - 1, schedule.tx_offset_ms,
                               schedule.tx_offset_ms + 1, schedule.slot_ms - 1):
                    times.add(schedule.start_ms(s) + offset)
        times.update(day * 1000 + half * 500 + edge for half in range(40) for edge in (-1, 0, 1))
    return sorted(t for t in times if 0 <= t < TIME_END_MS)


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
    frame, following = schedule.frame_in(slot), schedule.next_start(ms)
    return (f"{slot} {start // 1000}.{start % 1000:03d} {send // 1000}.{send % 1000:03d} "
            f"{int(schedule.may_start(slot))} {255 if frame is None else frame} "
            f"{2**32 - 1 if following is None else following}")


class HeaderAgainstPython(unittest.TestCase):
    @needs_compiler
    def test_a_table_of_times_gives_the_same_answers(self) -> None:
        made = {**schemas(), "rare": rare()}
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

    @needs_compiler
    def test_the_longest_start_period_a_schema_takes_is_the_longest_the_header_builds(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            for format_name in ("wspr", "ft4", "jt9"):
                schema = Schema.from_dict({"name": "probe", "format": format_name, "fields": FIELDS})
                schedule = Schedule.of(schema)
                longest = schedule.last_slot + 2 - schedule.span_slots
                d = {**schema.definition, "start_slots": {"every": longest, "offset": longest - 1}}
                with self.subTest(format_name, every=longest):
                    with open(os.path.join(folder, "ProbeRecord.h"), "w") as file:
                        file.write(generate(Schema.from_dict(d)))   # asserts LastStart as Python has it
                    with self.assertRaises(SchemaError):
                        Schema.from_dict({**d, "start_slots": {"every": longest + 1, "offset": 0}})
                    source = os.path.join(folder, "probe.cpp")
                    for every, builds in ((longest, True), (longest + 1, False)):
                        with open(source, "w") as file:
                            file.write('#include "ProbeRecord.h"\nusing namespace Protocol::Tolvek;\n'
                                       f"static_assert(CScheduleT<{schedule.slot_ms}u, {schedule.tx_offset_ms}u, "
                                       f"{every}u, 0u, 1u, {schedule.frames}u>::LastStart == 0u);\n")
                        built = subprocess.run([COMPILER, "-std=c++17", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                                                "-I", INCLUDE, "-I", folder, source],
                                               capture_output=True, text=True, timeout=300)
                        self.assertEqual(built.returncode == 0, builds, built.stderr)
                        if not builds:
                            self.assertIn("more slots than 32-bit time holds", built.stderr)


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

    def test_the_starts_end_with_the_last_whose_frames_32_bit_time_holds(self) -> None:
        # (schema, the last start as Unix seconds)
        cases = {"tracker": 4294966440,    # 2106-02-07T06:14:00Z: 06:24 would end past 06:28:15
                 "quick": 4294967265,      # FT4 06:27:45: the next, 06:28:07.5, would end past 06:28:15
                 "rare": 3749999992.5}     # 2088-10-30T18:39:52.5Z: the next would be in 2112
        made = {**schemas(), "rare": rare()}
        for name, last in cases.items():
            schedule = Schedule.of(made[name])
            with self.subTest(name):
                self.assertEqual(schedule.start_ms(schedule.last_start), last * 1000)
                send = schedule.send_ms(schedule.last_start)
                self.assertEqual(schedule.next_start(send), schedule.last_start)
                self.assertIsNone(schedule.next_start(send + 1))
                self.assertIsNone(schedule.next_start(TIME_END_MS + 10**12))
                ends = list(schedule.starts(send - 10 * schedule.cycle_slots * schedule.slot_ms))
                self.assertEqual(ends[-1].slot, schedule.last_start)
                # Its last frame's slot ends within 32-bit time; the next record's would not.
                self.assertLessEqual(schedule.start_ms(ends[-1].frame_slots[-1] + 1), TIME_END_MS)
                self.assertGreater(schedule.start_ms(ends[-1].slot + schedule.cycle_slots + schedule.span_slots),
                                   TIME_END_MS)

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
