# SPDX-License-Identifier: MIT
"""``assemble``: the search for records among candidate frames, best records first."""

from __future__ import annotations

import heapq
from itertools import islice
from operator import attrgetter, lt
from typing import TYPE_CHECKING, Iterable, Iterator, Optional, Sequence

from ..records.schedule import Schedule
from ..records.slots import slot_start
from .clock import without_shifted_copies
from .frequency import frame_frequency, receiver_offsets, tie
from .search import Decoder, Frame, Outcome, Passing, best_record, passing_combinations
from .soundness import ambiguous_choice, undecided_fields, withheld
from .types import DEFAULT_TOLERANCES, AssembledRecord, Audit, CandidateFrame, Reception, Tolerances

if TYPE_CHECKING:
    from ..records import Schema

_KEY = attrgetter("slot", "text")
_REPORTER = attrgetter("reporter")
_FREQUENCY = attrgetter("frequency_hz")
_SNR = attrgetter("snr")


def merged(frames: Sequence[CandidateFrame]) -> list[CandidateFrame]:
    """The frames sorted by slot and text, one per text and slot, one
    reception per receiver (its best SNR)."""
    return _merged(frames)[0]


def _reports(frame: CandidateFrame) -> dict[str, float]:
    """The frame's reports, receiver -> frequency, in the order of its receptions."""
    return dict(zip(map(_REPORTER, frame.receptions), map(_FREQUENCY, frame.receptions)))


def _merged(frames: Sequence[CandidateFrame]) -> tuple[list[CandidateFrame], list[dict[str, float]]]:
    """``merged``, and each frame's ``_reports``: found on the way, as
    telling whether a frame needs merging takes as much."""
    keys = list(map(_KEY, frames))
    if all(map(lt, keys, islice(keys, 1, None))):
        groups: Iterable[list[CandidateFrame]] = ([frame] for frame in frames)  # as a window's frames come
    else:
        by_key: dict[tuple[int, str], list[CandidateFrame]] = {}
        for key, frame in zip(keys, frames):
            by_key.setdefault(key, []).append(frame)
        groups = (by_key[key] for key in sorted(by_key))
    result = []
    reports = []
    for group in groups:
        if len(group) == 1:
            heard = _reports(group[0])
            if len(heard) == len(group[0].receptions):
                result.append(group[0])  # as most are: nothing to merge
                reports.append(heard)
                continue
        receptions: dict[str, Reception] = {}
        for frame in group:
            for reception in frame.receptions:
                known = receptions.get(reception.reporter)
                if known is None or (reception.snr, -reception.frequency_hz) > (known.snr, -known.frequency_hz):
                    receptions[reception.reporter] = reception
        first = group[0]
        result.append(
            CandidateFrame(first.time, first.slot, first.text, first.sequence, [receptions[r] for r in sorted(receptions)])
        )
        reports.append(_reports(result[-1]))
    return result, reports


def _near_in_frequency(frames: Sequence[Frame], window: float) -> Iterator[tuple[int, int]]:
    """The pairs (i, j) of ``frames[i]`` and ``frames[j]`` at most ``window``
    apart in frequency, the lower first (of equals, the earlier)."""
    order = sorted(range(len(frames)), key=lambda i: frames[i].frequency)
    frequencies = [frames[i].frequency for i in order]
    for n in range(len(order) - 1):
        frequency = frequencies[n]
        for m in range(n + 1, len(order)):
            if frequencies[m] - frequency > window:
                break
            yield order[n], order[m]


def _near_in_reports(frames: Sequence[Frame], reach: float) -> Iterator[tuple[int, int]]:
    """The pairs (i, j) of ``frames[i]`` and ``frames[j]`` that one receiver
    reported at most ``reach`` apart, receiver by receiver (as first heard),
    the lower report first (of equals, the earlier frame)."""
    by_receiver: dict[str, list[tuple[float, int]]] = {}
    for i, frame in enumerate(frames):
        for reporter, frequency in frame.heard.items():
            by_receiver.setdefault(reporter, []).append((frequency, i))
    for reports in by_receiver.values():
        if len(reports) < 2:
            continue
        reports.sort()
        for n in range(len(reports) - 1):
            frequency, i = reports[n]
            for m in range(n + 1, len(reports)):
                other, j = reports[m]
                if other - frequency > reach:
                    break
                yield i, j


class _Group:
    """Frames of one start slot that may belong together, and which of them
    are no longer on offer to it."""

    def __init__(self, start: int, members: list[tuple[int, Frame]], count: int) -> None:
        self.start = start
        self.members = members  # (position, frame)
        # By position, best heard first (``Frame.quality``): what a search filters.
        self.ranked: list[list[Frame]] = [[] for _ in range(count)]
        for position, frame in members:
            self.ranked[position].append(frame)
        for candidates in self.ranked:
            candidates.sort(key=Frame.quality)
        self.spent: set[int] = set()
        self.outcome: Optional[Outcome] = None  # its best record as last searched
        self.passing: Optional[Passing] = None  # every combination of its frames the check passes


class Prepared:
    """What the assembly of a window's frames finds before any check is
    tried: the frames merged, a receiver's shifted copies left out, as the
    search sees them; the ties between them; the pairs a slot's frequencies
    cannot tell apart; each start's groups. Schemas that differ only in the
    identity their check starts from (a flight key, a name) find the same,
    so their assemblies share one (``assemble_prepared``)."""

    def __init__(self, frames: Sequence[CandidateFrame], schema: Schema, tolerances: Tolerances) -> None:
        self.tolerances = tolerances
        merged_frames, heard = _merged(frames)
        kept = without_shifted_copies(merged_frames, Schedule.of(schema).cycle_slots)
        if len(kept) < len(merged_frames):
            heard_of = {id(frame): reports for frame, reports in zip(merged_frames, heard)}
            heard = [heard_of[id(frame)] for frame in kept]
        self.inputs = kept
        offsets = receiver_offsets(heard)
        self.frames = [
            Frame(
                index=index,
                frame=frame,
                heard=reports,
                frequency=frame_frequency(reports, offsets),
                receivers=len(frame.receptions),
                best_snr=max(map(_SNR, frame.receptions), default=-99),
            )
            for index, (frame, reports) in enumerate(zip(kept, heard))
        ]
        self.ties: dict[int, int] = {}  # by the pair's indices, the lower first
        self.by_slot: Optional[dict[int, list[Frame]]] = None
        self.crowd: dict[int, list[tuple[Frame, Frame]]] = {}  # by slot, as ``crowded`` finds them
        self.groups: Optional[list[tuple[int, list[tuple[int, Frame]]]]] = None   # (start, members) in order


class _Assembler:
    """One call of ``assemble``: the frames as the search sees them, and
    which of them records already hold."""

    def __init__(self, prepared: Prepared, schema: Schema) -> None:
        self.prepared = prepared
        self.schema = schema
        self.tolerances = tolerances = prepared.tolerances
        self.count: int = schema.frames_per_record
        self.interval: int = schema.interval_slots
        self.every: int = schema.start_every
        self.offset: int = schema.start_offset
        self.slot_seconds: float = schema.slot_seconds
        self.frames = prepared.frames
        self.ties = prepared.ties
        self.used: set[int] = set()
        self.used_by_slot: dict[int, list[Frame]] = {}
        self.sound: set[int] = set()  # frames of records that are not ambiguous
        self.decode = Decoder(schema)
        self.check_bits = schema.check_bits
        # One receiver's two reports of a transmitter's frames lie at most this far apart.
        self.reach = tolerances.co_reception_hz + tolerances.report_jitter_hz

    def tie(self, a: Frame, b: Frame) -> int:
        size = len(self.frames)
        key = a.index * size + b.index if a.index < b.index else b.index * size + a.index
        value = self.ties.get(key)
        if value is None:
            value = self.ties[key] = tie(a.heard, a.frequency, b.heard, b.frequency, self.tolerances)
        return value

    def starts(self) -> dict[int, list[tuple[int, Frame]]]:
        """Every start slot a frame may belong to, with its position there."""
        positions_of: dict[Optional[int], list[int]] = {}
        for position in range(self.count):
            sequence = self.schema.sequence_index(position)
            positions_of.setdefault(sequence, []).append(position)
        interval, every, offset = self.interval, self.every, self.offset
        starts: dict[int, list[tuple[int, Frame]]] = {}
        for frame in self.frames:
            for position in positions_of.get(frame.frame.sequence, ()):
                start = frame.frame.slot - position * interval
                if start % every == offset:
                    starts.setdefault(start, []).append((position, frame))
        return starts

    def groups(self, start: int, members: list[tuple[int, Frame]]) -> list[_Group]:
        """The members split where no chain of frames that may belong
        together joins them. Only pairs near in frequency, or heard by one
        receiver near in its reports, are looked at."""
        parent = list(range(len(members)))

        def root(i: int) -> int:
            while parent[i] != i:
                parent[i] = parent[parent[i]]
                i = parent[i]
            return i

        def join(i: int, j: int) -> None:
            if members[i][0] != members[j][0] and self.tie(members[i][1], members[j][1]) >= 0:
                parent[root(i)] = root(j)

        frames = [frame for _, frame in members]
        for i, j in _near_in_frequency(frames, self.tolerances.frequency_window_hz):
            join(i, j)
        for i, j in _near_in_reports(frames, self.reach):
            if root(i) != root(j):
                join(i, j)
        split: dict[int, list[tuple[int, Frame]]] = {}
        for i, member in enumerate(members):
            split.setdefault(root(i), []).append(member)
        return [_Group(start, part, self.count)
                for _, part in sorted(split.items(), key=lambda item: min(f.index for _, f in item[1]))]

    def search(self, group: _Group) -> Optional[Outcome]:
        used, spent = self.used, group.spent
        positions = [[frame for frame in candidates if frame.index not in used and frame.index not in spent]
                     for candidates in group.ranked]
        if not any(positions):
            return None
        return best_record(group.start, positions, self.schema, self.tie, self.tolerances, self.decode)

    def passing(self, group: _Group) -> Passing:
        """Every combination of the group's frames, used or not, that the
        check passes: what a record of them must be told apart from."""
        if group.passing is None:
            positions: list[list[Frame]] = [[] for _ in range(self.count)]
            for position, frame in group.members:
                positions[position].append(frame)
            group.passing = passing_combinations(positions, self.decode, self.tie, self.tolerances.max_combinations)
        return group.passing

    def alternatives(self, group: _Group, outcome: Outcome) -> tuple[list[tuple[int, tuple[Frame, ...]]], bool]:
        """The combinations the check passes, at this start or another, that
        hold a frame of this record and are not it; and whether a search for
        them stopped before it tried every one."""
        mine = {frame.index for frame in outcome.present()}
        found: dict[tuple[int, tuple[int, ...]], tuple[Frame, ...]] = {}
        cut = False
        for frame in outcome.present():
            for other in self.groups_of[frame.index]:
                passing = self.passing(other)
                cut = cut or passing.cut
                for combination in passing.combinations:
                    indices = {member.index for member in combination}
                    if indices & mine and not (other.start == group.start and indices == mine):
                        found[(other.start, tuple(sorted(indices)))] = combination
        return sorted(((start, combination) for (start, _), combination in found.items()),
                      key=lambda item: (item[0], [f.frame.text for f in item[1]])), cut

    def crowded(self, slot: int) -> list[tuple[Frame, Frame]]:
        """Pairs of frames of the slot that frequencies cannot tell apart:
        two transmitters of the schema near one frequency. Only pairs near in
        frequency, or heard by one receiver near in its reports, are looked
        at. Each slot's once, when first asked: most records ask of few."""
        prepared = self.prepared
        if prepared.by_slot is None:
            prepared.by_slot = {}
            for frame in self.frames:
                prepared.by_slot.setdefault(frame.frame.slot, []).append(frame)
        known = prepared.crowd.get(slot)
        if known is not None:
            return known
        known = prepared.crowd[slot] = []
        frames = prepared.by_slot.get(slot, ())
        if len(frames) < 2:
            return known
        pairs = {(frames[i].index, frames[j].index)
                 for i, j in _near_in_frequency(frames, self.tolerances.frequency_window_hz)}
        pairs.update((frames[i].index, frames[j].index) if i < j else (frames[j].index, frames[i].index)
                     for i, j in _near_in_reports(frames, self.reach))
        for a, b in sorted(pairs):
            if self.tie(self.frames[a], self.frames[b]) >= 0:
                known.append((self.frames[a], self.frames[b]))
        return known

    def undecided(self, group: _Group, outcome: Outcome) -> tuple[dict[int, list[Frame]], Optional[tuple[Frame, Frame]]]:
        """What could take the places of a record whose check cannot be
        tried: for each position it holds, the other frames of its start
        that could take it as well (not in a sound record, and within reach
        of each of its other frames); and two frames of another transmitter
        of the schema heard in one slot near it, within reach of each of its
        frames. Only the check tells such frames apart."""
        present = outcome.present()
        if len(present) < 2:
            return {}, None  # one frame: nothing it holds depends on which others it goes with
        found: dict[int, list[Frame]] = {}
        for position, frame in enumerate(outcome.frames):
            if frame is None:
                continue
            others = [mine for mine in present if mine is not frame]
            for place, candidate in group.members:
                if place != position or candidate is frame or candidate.index in self.sound:
                    continue
                if all(self.tie(candidate, mine) >= 0 for mine in others):
                    found.setdefault(position, []).append(candidate)
        # Nearby in time: the record's own slots and a start period either side.
        first = outcome.start - self.every
        last = outcome.start + (self.count - 1) * self.interval + self.every
        mine = {frame.index for frame in present}
        for slot in range(first, last + 1):
            for pair in self.crowded(slot):
                if any(frame.index in mine for frame in pair):
                    continue
                if all(self.tie(frame, member) >= 0 for frame in pair for member in present):
                    return found, pair
        return found, None

    def judge(self, group: _Group, outcome: Outcome) -> Audit:
        """Marks the record ambiguous where its frames do not decide it, and
        gives its audit."""
        passing = self.passing(group)
        alternatives, cut = self.alternatives(group, outcome)
        said = ambiguous_choice(outcome, alternatives, cut, self.tolerances.max_combinations)
        if outcome.status != "partial" and outcome.verified and said:
            outcome.verified = False  # the check passed, but does not decide between them
        if outcome.status == "partial" or (outcome.status == "complete" and self.schema.check is None):
            undecided, crowd = self.undecided(group, outcome)
            if undecided or crowd:
                said.append(undecided_fields(outcome, undecided, crowd))
                if outcome.status == "partial":
                    positions = set(range(self.count)) if crowd else set(undecided)
                    outcome.fields, left_out = withheld(self.schema, outcome.fields, positions)
                    if left_out:
                        said.append(f"left out {', '.join(left_out)}, which span frames nothing ties together")
        if said:
            outcome.ambiguous = True
            outcome.reason = "; ".join(([outcome.reason] if outcome.reason else []) + said)
        checked = outcome.status != "partial"
        return Audit(passing.tried if checked else 0, len(passing.combinations) if checked else 0, self.check_bits)

    def occupied(self, outcome: Outcome) -> bool:
        """Whether a slot this record is missing a frame in holds a frame of
        another record tied to this one: the transmitter sent that frame
        there, so this record did not start where it says."""
        present = outcome.present()
        for position, frame in enumerate(outcome.frames):
            if frame is not None:
                continue
            for other in self.used_by_slot.get(outcome.start + position * self.interval, ()):
                ties = [self.tie(other, mine) for mine in present]
                if min(ties) >= 0 and max(ties) > 0:
                    return True
        return False

    def losers(self, group: _Group, outcome: Outcome) -> set[int]:
        """Frames of the group that could have taken a place in the record
        but lost it to a better candidate."""
        spent = set()
        for position, frame in group.members:
            if frame.index in self.used or frame.index in group.spent:
                continue
            others = [mine for p, mine in enumerate(outcome.frames) if mine is not None and p != position]
            if all(self.tie(frame, mine) >= 0 for mine in others):
                spent.add(frame.index)
        return spent

    def rivals(self, group: _Group, outcome: Outcome) -> list[int]:
        """Other start slots where these frames make an equally good record:
        WSPR's sequence characters repeat after three frames, and JT9's
        frames carry none, so only the schedule and the check tell where a
        record starts."""
        starts = set()
        for frame in outcome.present():
            for other in self.groups_of[frame.index]:
                rival = other.outcome
                if other.start == group.start or rival is None or rival.key[:5] != outcome.key[:5]:
                    continue
                if not any(mine.index in self.used for mine in rival.present()):
                    starts.add(other.start)
        return sorted(starts)

    def run(self) -> list[AssembledRecord]:
        heap: list[tuple[tuple[int, ...], int, tuple[str, ...], int, _Group, Outcome]] = []
        serial = 0

        def push(group: _Group, outcome: Outcome) -> None:
            nonlocal serial
            group.outcome = outcome
            serial += 1
            priority = tuple(-value for value in outcome.key)
            heapq.heappush(heap, (priority, outcome.start, outcome.texts, serial, group, outcome))

        def offer(group: _Group) -> None:
            outcome = self.search(group)
            group.outcome = outcome
            if outcome is not None:
                push(group, outcome)

        if self.prepared.groups is None:
            groups = [group for start, members in sorted(self.starts().items())
                      for group in self.groups(start, members)]
            self.prepared.groups = [(group.start, group.members) for group in groups]
        else:
            groups = [_Group(start, members, self.count) for start, members in self.prepared.groups]
        self.groups_of: dict[int, list[_Group]] = {}
        for group in groups:
            for _, frame in group.members:
                self.groups_of.setdefault(frame.index, []).append(group)
        for group in groups:
            offer(group)
        records = []
        least = self.tolerances.min_frames
        while heap:
            *_, group, outcome = heapq.heappop(heap)
            present = outcome.present()
            if any(frame.index in self.used for frame in present):
                offer(group)  # another record took some of its frames
                continue
            if self.occupied(outcome) or (len(present) < least and len(present) < self.count):
                group.spent.update(frame.index for frame in present)
                offer(group)
                continue
            rivals = self.rivals(group, outcome)
            if rivals:
                outcome.ambiguous = True
                shifts = ", ".join(f"{start - outcome.start:+d}" for start in rivals)
                said = f"its frames make as good a record starting {shifts} slots from this one"
                outcome.reason = f"{outcome.reason}; {said}" if outcome.reason else said
            audit = self.judge(group, outcome)
            records.append(self.record(outcome, audit))
            for frame in present:
                self.used.add(frame.index)
                self.used_by_slot.setdefault(frame.frame.slot, []).append(frame)
                if not outcome.ambiguous:
                    self.sound.add(frame.index)
            losers = self.losers(group, outcome)
            following = self.search(group)
            if following is not None and following.verified:
                # Another record the check passes: a second transmitter near
                # this one that no receiver heard beside it.
                push(group, following)
            else:
                group.spent.update(losers)
                offer(group)
        records.sort(key=lambda record: (record.start, tuple(f.text if f else "\x7f" for f in record.frames)))
        return records

    def record(self, outcome: Outcome, audit: Audit) -> AssembledRecord:
        frames = [frame.frame if frame is not None else None for frame in outcome.frames]
        receivers = set().union(*(frame.heard for frame in outcome.present()))
        return AssembledRecord(
            start=slot_start(outcome.start, self.slot_seconds),
            status=outcome.status,
            fields=outcome.fields,
            frames=frames,
            missing=tuple(position for position, frame in enumerate(frames) if frame is None),
            verified=outcome.verified,
            ambiguous=outcome.ambiguous,
            reason=outcome.reason,
            receivers=len(receivers),
            audit=audit,
        )


def assemble(
    frames: Sequence[CandidateFrame], schema: Schema, tolerances: Tolerances = DEFAULT_TOLERANCES
) -> list[AssembledRecord]:
    """The records ``frames`` make for ``schema``, sorted by start and frames.

    Each frame goes into at most one record; the best records are made first
    (check passed, most frames tied by co-reception, most frames, ...), so a
    record is never made of frames a better record holds. Frames left over,
    such as a candidate that lost its position to a better one, make no
    record; nor do fewer than ``tolerances.min_frames`` frames of a record
    with frames missing, whatever their status. A receiver's reports in the
    wrong slot, its clock off, are left out (``clock``).
    """
    return assemble_prepared(Prepared(frames, schema, tolerances), schema)


def assemble_prepared(prepared: Prepared, schema: Schema) -> list[AssembledRecord]:
    """``assemble`` of the frames ``prepared`` was made of, for ``schema``,
    which differs from the schema it was made for in its identity alone."""
    return _Assembler(prepared, schema).run()
