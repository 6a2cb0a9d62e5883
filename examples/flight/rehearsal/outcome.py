# SPDX-License-Identifier: MIT
"""What came back against what was sent: each record the station made is
complete and exact, partial (every frame it holds was sent at its place), or
wrong; each record sent that the station did not make is lost."""

from __future__ import annotations

from collections import Counter
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence

from tolvek_ground.records.schedule import Schedule


@dataclass
class Tally:
    sent: int = 0
    outcomes: Counter = field(default_factory=Counter)  # per record sent: complete, partial, rejected
    # Records beside the best one of a start, made of the rest of its frames.
    split: int = 0

    @property
    def lost(self) -> int:
        return self.sent - sum(self.outcomes.values())


def records_sent(frames: Sequence[tuple[int, str]], schedule: Schedule, per_record: int) -> Dict[int, List[str]]:
    """The records of a transmit log by their start slot: its frames taken a
    record at a time, the start being the slot the first one went out in."""
    records: Dict[int, List[str]] = {}
    for first in range(0, len(frames) - per_record + 1, per_record):
        chunk = frames[first:first + per_record]
        records[schedule.slot_of(chunk[0][0])] = [text for _, text in chunk]
    return records


def judge(made: dict, sent: Optional[List[str]]) -> str:
    """One record the station made, against the frames sent from its start."""
    if made["status"] == "rejected":
        return "rejected"
    if sent is None:
        return "wrong"
    held = made["frames"]
    if len(held) != len(sent) or any(text is not None and text != sent[i] for i, text in enumerate(held)):
        return "wrong"
    return "complete" if made["status"] == "complete" and None not in held else "partial"


def tally(made: List[dict], schedule: Schedule, ours: Dict[int, List[str]],
          theirs: Dict[int, List[str]]) -> tuple[Tally, Tally, int]:
    """Our tracker's tally, the other tracker's, and the records of neither."""
    rank = {"complete": 0, "partial": 1, "rejected": 2}
    best: tuple[Dict[int, List[str]], Dict[int, List[str]]] = ({}, {})
    stray = 0
    for record in made:
        slot = schedule.slot_of(round(record["start_seconds"] * 1000))
        for side, sent in enumerate((ours, theirs)):
            verdict = judge(record, sent[slot]) if slot in sent else "wrong"
            if verdict != "wrong":
                best[side].setdefault(slot, []).append(verdict)
                break
        else:
            stray += 1
    tallies = (Tally(len(ours)), Tally(len(theirs)))
    for counted, verdicts in zip(tallies, best):
        for found in verdicts.values():
            found.sort(key=rank.__getitem__)
            counted.outcomes[found[0]] += 1
            counted.split += len(found) - 1
    return tallies[0], tallies[1], stray
