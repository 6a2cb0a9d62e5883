# SPDX-License-Identifier: MIT
"""What frequencies say about which frames came from one transmitter.

Each receiver reports frequencies off by its own calibration error, up to
hundreds of Hz for a few. Two ways around it: a receiver's offset, estimated
from the frames it shares with others, is taken out before frames reported by
different receivers are compared; and where one receiver reports two frames,
its calibration cancels in the difference of its two reports, which is the
transmitter's own shift between them (the same for every receiver) but for
the receiver's own jitter, so co-reception ties frames (or tells them apart)
whatever the receivers' calibration.
"""

from __future__ import annotations

from bisect import bisect_left, bisect_right
from operator import sub
from typing import Iterable, Mapping

from .types import Tolerances

# A frame needs this many receivers before their reports say where it lies
# well enough to measure one of them against the others.
_RECEIVERS_FOR_OFFSET = 3
# Reports are decimal texts: a difference of 4.0 must not count as 4.0000001.
_EPSILON = 1e-6


def _median(values: list[float]) -> float:
    """The median of ``values`` (at least one), which it reorders: as
    ``statistics.median`` reckons it, without its checks, as the assembly
    takes tens of thousands."""
    values.sort()
    half = len(values) // 2
    return values[half] if len(values) % 2 else (values[half - 1] + values[half]) / 2


def receiver_offsets(frames: Iterable[Mapping[str, float]]) -> dict[str, float]:
    """Each receiver's calibration error: the median, over the frames it
    shares with at least two others, of how far its report lies from theirs.
    A frame is given as its one report per receiver (receiver -> frequency)."""
    errors: dict[str, list[float]] = {}
    for heard in frames:
        if len(heard) < _RECEIVERS_FOR_OFFSET:
            continue
        middle = _median(list(heard.values()))
        for reporter, frequency in heard.items():
            known = errors.get(reporter)
            if known is None:
                errors[reporter] = [frequency - middle]
            else:
                known.append(frequency - middle)
    return {reporter: _median(values) for reporter, values in errors.items()}


def frame_frequency(heard: Mapping[str, float], offsets: Mapping[str, float]) -> float:
    """Where the transmitter sent a frame heard so (receiver -> frequency):
    the median of its reports, each with its receiver's offset taken out."""
    if not heard:
        return 0.0
    offset = offsets.get
    return _median([frequency - offset(reporter, 0.0) for reporter, frequency in heard.items()])


def co_reception(heard_a: Mapping[str, float], heard_b: Mapping[str, float], tolerances: Tolerances) -> tuple[int, int]:
    """How many receivers that reported both frames agree with one shift
    between them, and how many do not.

    What moves between two frames of one transmitter is its own frequency:
    every receiver sees the same shift, at most ``co_reception_hz``; each
    receiver's report of it strays by at most ``report_jitter_hz`` on its
    own. The shift taken is the one within ``co_reception_hz`` that the most
    receivers agree with."""
    if len(heard_b) < len(heard_a):
        heard_a, heard_b = heard_b, heard_a
    common = heard_a.keys() & heard_b.keys()
    if not common:
        return 0, 0
    shifts = sorted(map(sub, map(heard_b.__getitem__, common), map(heard_a.__getitem__, common)))
    most, jitter = tolerances.co_reception_hz, tolerances.report_jitter_hz
    # The window of the shift +- jitter holding the most reports: one that
    # starts at a report, moved as far as it must to keep the shift in bounds.
    agree = 0
    for shift in shifts:
        low = min(max(shift, -most - jitter), most - jitter)
        inside = bisect_right(shifts, low + 2 * jitter + _EPSILON) - bisect_left(shifts, low - _EPSILON)
        agree = max(agree, inside)
    return agree, len(shifts) - agree


def tie(
    heard_a: Mapping[str, float],
    frequency_a: float,
    heard_b: Mapping[str, float],
    frequency_b: float,
    tolerances: Tolerances,
) -> int:
    """Whether two frames may come from one transmitter, and how strongly
    co-reception says so: -1 they do not (more common receivers disagree with
    every shift a transmitter may make than agree with one, or no receiver
    heard both and they lie beyond the window); 0 they may (no common
    receiver, within the window); n > 0 they do, n common receivers agreeing,
    whatever the window says (a badly calibrated receiver that alone heard
    one of them still ties it). An even split is no refusal: the receivers
    that disagree may have heard another transmitter send the same text."""
    agree, disagree = co_reception(heard_a, heard_b, tolerances)
    if agree and agree >= disagree:
        return agree
    if disagree:
        return -1
    return 0 if abs(frequency_a - frequency_b) <= tolerances.frequency_window_hz else -1
