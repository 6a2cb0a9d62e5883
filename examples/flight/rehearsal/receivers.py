# SPDX-License-Identifier: MIT
"""The simulated receivers, and the signal-to-noise ratio each hears a
transmitter at: it falls with the distance, and fades from slot to slot."""

from __future__ import annotations

import math
import random
from dataclasses import dataclass

from .flight import distance_km


@dataclass(frozen=True)
class Receiver:
    call: str
    latitude: float
    longitude: float


RECEIVERS = (
    Receiver("PA3RX", 52.0, 4.4),
    Receiver("G4RX", 51.5, -0.1),
    Receiver("DL1RX", 48.1, 11.6),
    Receiver("OH2RX", 60.2, 24.9),
    Receiver("SP5RX", 52.2, 21.0),
    Receiver("EA4RX", 40.4, -3.7),
)

# A 10 mW tracker in 2500 Hz: this SNR at 200 km, 20 dB less each tenfold distance.
NEAR_SNR_DB = 6.0
NEAR_KM = 200.0
FADING_DB = 4.0


def snr_db(receiver: Receiver, latitude: float, longitude: float, rng: random.Random) -> int:
    """The SNR (dB in 2500 Hz) a receiver hears a transmitter at, this slot."""
    km = max(30.0, distance_km(receiver.latitude, receiver.longitude, latitude, longitude))
    return round(NEAR_SNR_DB - 20.0 * math.log10(km / NEAR_KM) + rng.gauss(0.0, FADING_DB))
