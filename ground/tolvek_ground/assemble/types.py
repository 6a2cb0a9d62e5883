# SPDX-License-Identifier: MIT
"""The values that pass from spots to records: frames, their receptions, the
tolerances of reassembly and the records it makes."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Optional


@dataclass
class Reception:
    """One receiver's report of a frame, the line of its source that
    reported it (None where it came from no line, or is not known) and the
    receiver's locator as the source gives it ("" where it does not)."""

    reporter: str
    snr: int
    frequency_hz: float
    line: Optional[int] = field(default=None, compare=False)
    grid: str = field(default="", compare=False)


@dataclass
class CandidateFrame:
    """A text that passed the frame check, with everyone who heard it in its slot."""

    time: float  # Unix seconds of its slot start (an int where whole)
    slot: int  # floor(time / slot_seconds)
    text: str  # the frame (13 characters)
    sequence: Optional[int]  # sequence index read from the frame (None for jt9)
    receptions: list[Reception] = field(default_factory=list)  # one entry per receiver


@dataclass
class Tolerances:
    """How far reassembly trusts frequencies, and how much searching it does."""

    # How far apart a record's frames may lie, as reported by different
    # receivers (after each receiver's own offset is taken out).
    frequency_window_hz: float = 20.0
    # Where receivers report two frames of a record, how far the transmitter
    # may have moved between them, as every receiver sees it: their own
    # calibration errors cancel in the difference of their two reports.
    co_reception_hz: float = 4.0
    # How far each receiver's difference may stray from that common shift:
    # the jitter of its own reports.
    report_jitter_hz: float = 2.0
    # Combinations of candidates tried for one group of frames.
    max_combinations: int = 4096
    # The fewest frames a record with frames missing needs (partial, or
    # rejected). One keeps every frame that fits, for audit; more keeps out
    # lone frames of others' traffic.
    min_frames: int = 1

    def __post_init__(self) -> None:
        for name in ("frequency_window_hz", "co_reception_hz", "report_jitter_hz"):
            value = getattr(self, name)
            if not isinstance(value, (int, float)) or isinstance(value, bool) or not value >= 0:
                raise ValueError(f"{name}: {value!r} is not a frequency of 0 Hz or more")
        for name in ("max_combinations", "min_frames"):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, int) or value < 1:
                raise ValueError(f"{name}: {value!r} is not a whole number of 1 or more")


DEFAULT_TOLERANCES = Tolerances()


@dataclass(frozen=True)
class Audit:
    """How far a record's check vouches for it: the complete combinations of
    its window's candidate frames tried against the check, how many passed,
    and the check's width. Each wrong combination passes a check of b bits
    with a chance of about 2^-b, so one of n passes by chance about
    n * 2^-b of the time."""

    combinations: int
    passed: int
    check_bits: int

    @property
    def false_pass(self) -> Optional[float]:
        """The chance that a combination tried passed the check by chance;
        None where the check was not tried (no check, or frames missing)."""
        if not self.check_bits or not self.combinations:
            return None
        return min(1.0, self.combinations * 2.0 ** -self.check_bits)

    def as_dict(self) -> dict[str, object]:
        return {"combinations": self.combinations, "passed": self.passed, "check_bits": self.check_bits,
                "false_pass": self.false_pass}


@dataclass
class AssembledRecord:
    """A record put together from candidate frames."""

    start: float  # Unix seconds of frame 0's slot start (an int where whole)
    status: str  # "complete" | "partial" | "rejected"
    fields: dict[str, object]
    frames: list[Optional[CandidateFrame]]  # in record order, None where missing
    missing: tuple[int, ...]
    verified: bool
    ambiguous: bool
    reason: Optional[str]  # why rejected / why ambiguous / why the search stopped
    receivers: int  # distinct receivers that heard any frame
    audit: Optional[Audit] = None  # what the check was asked, where it was
