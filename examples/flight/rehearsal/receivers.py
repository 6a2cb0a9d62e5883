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
    grid: str
    latitude: float
    longitude: float


# Near the flights (western and central Europe), and far from them.
RECEIVERS = (
    Receiver("PA3RX", "JO22", 52.0, 4.4),
    Receiver("G4RX", "IO91", 51.5, -0.1),
    Receiver("DL1RX", "JN58", 48.1, 11.6),
    Receiver("OH2RX", "KP20", 60.2, 24.9),
    Receiver("SP5RX", "KO02", 52.2, 21.0),
    Receiver("EA4RX", "IN80", 40.4, -3.7),
)
FAR_RECEIVERS = (
    Receiver("W1RX", "FN42", 42.4, -71.1),
    Receiver("4X1RX", "KM72", 32.1, 34.8),
    Receiver("UA9RX", "MO05", 55.0, 73.4),
    Receiver("VE3RX", "FN03", 43.7, -79.4),
    Receiver("ZS6RX", "KG43", -26.2, 28.0),
    Receiver("JA1RX", "PM95", 35.7, 139.7),
)


@dataclass(frozen=True)
class Propagation:
    """A 10 mW tracker in 2500 Hz: ``near_db`` at 200 km, 20 dB less each
    tenfold distance, fading by a Gaussian of ``fading_db`` from slot to slot."""

    near_db: float = 6.0
    fading_db: float = 4.0

    def snr_db(self, receiver: Receiver, latitude: float, longitude: float, rng: random.Random) -> int:
        """The SNR (dB in 2500 Hz) a receiver hears a transmitter at, this slot."""
        km = max(30.0, distance_km(receiver.latitude, receiver.longitude, latitude, longitude))
        return round(self.near_db - 20.0 * math.log10(km / 200.0) + rng.gauss(0.0, self.fading_db))
