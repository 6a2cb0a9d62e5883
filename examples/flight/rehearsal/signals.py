# SPDX-License-Identifier: MIT
"""What one receiver hears in one slot: every signal, with its message,
audio frequency, SNR and how far from the slot's send time it started."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
class Signal:
    message: str
    audio_hz: float
    snr_db: int
    late_ms: int  # after the send time the schedule gives the slot (negative: early)
