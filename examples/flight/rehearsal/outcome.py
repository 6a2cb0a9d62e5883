# SPDX-License-Identifier: MIT
"""What came back against what was sent: each record the station made is
complete and exact, partial (every frame it holds was sent at its place by
one tracker in one record), or wrong; each record sent that the station did
not make is lost. A wrong record is sound only if it says it is not: marked
ambiguous and not verified."""

from __future__ import annotations

from collections import Counter
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence


@dataclass
class Tally:
    sent: int = 0
    outcomes: Counter = field(default_factory=Counter)  # per record sent: complete, partial, rejected
    # Records beside the best one of a start, made of the rest of its frames.
    split: int = 0
    # Partial records of its flight made of another tracker's frames alone:
    # frames no check could tell apart (a flight of its own only).
    foreign: int = 0

    @property
    def lost(self) -> int:
        return self.sent - sum(self.outcomes.values())


@dataclass
class Wrong:
    records: List[dict] = field(default_factory=list)

    @property
    def count(self) -> int:
        return len(self.records)

    @property
    def unflagged(self) -> int:
        """Wrong records that do not say they may be: not marked ambiguous."""
        return sum(1 for record in self.records if not record["ambiguous"])

    @property
    def verified(self) -> int:
        """Wrong records that claim the check vouches for them."""
        return sum(1 for record in self.records if record["verified"])


def records_sent(frames: Sequence[tuple[int, str]], slot_of: Callable[[int], int],
                 per_record: int) -> Dict[int, List[str]]:
    """The records of a transmit log by their start slot: its frames taken a
    record at a time, the start being the slot the first one went out in."""
    records: Dict[int, List[str]] = {}
    for first in range(0, len(frames) - per_record + 1, per_record):
        chunk = frames[first:first + per_record]
        records[slot_of(chunk[0][0])] = [text for _, text in chunk]
    return records


def judge(made: dict, sent: Optional[List[str]]) -> str:
    """One record the station made, against the frames sent from its start."""
    if made["status"] == "rejected":
        return "rejected"
    if not _holds_sent(made, sent):
        return "wrong"
    return "complete" if made["status"] == "complete" and None not in made["frames"] else "partial"


def _holds_sent(made: dict, sent: Optional[List[str]]) -> bool:
    """Whether every frame a record holds was sent at its place in ``sent``."""
    held = made["frames"]
    return sent is not None and len(held) == len(sent) and all(
        text is None or text == sent[i] for i, text in enumerate(held))


def tally(made: List[dict], slot_of: Callable[[float], int],
          sent_by: Sequence[Dict[int, List[str]]], own: Optional[int] = None) -> tuple[List[Tally], Wrong]:
    """Each tracker's tally (``sent_by`` holds each one's records by start
    slot), and the records of none. With ``own``, the records are those of
    that tracker's flight alone: one that is another's is wrong, unless it
    is partial (its frames no check vouches for) or refused."""
    rank = {"complete": 0, "partial": 1, "rejected": 2}
    best: List[Dict[int, List[str]]] = [{} for _ in sent_by]
    tallies = [Tally(len(sent)) for sent in sent_by]
    wrong = Wrong()
    for record in made:
        slot = slot_of(record["start_seconds"])
        if record["status"] == "rejected" and not any(slot in sent for sent in sent_by):
            continue  # a refusal holds no value: nothing to be wrong about
        if record["status"] == "rejected" and own is not None and not _holds_sent(record, sent_by[own].get(slot)):
            continue  # another tracker's frames, refused by this flight's check
        for side, sent in enumerate(sent_by):
            verdict = judge(record, sent[slot]) if slot in sent else "wrong"
            if verdict != "wrong":
                if own is None or side == own:
                    best[side].setdefault(slot, []).append(verdict)
                elif verdict == "partial":
                    tallies[own].foreign += 1
                elif verdict == "complete":
                    wrong.records.append(record)
                break
        else:
            wrong.records.append(record)
    for counted, verdicts in zip(tallies, best):
        for found in verdicts.values():
            found.sort(key=rank.__getitem__)
            counted.outcomes[found[0]] += 1
            counted.split += len(found) - 1
    return tallies, wrong
