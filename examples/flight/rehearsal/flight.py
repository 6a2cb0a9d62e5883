# SPDX-License-Identifier: MIT
"""The simulated flight: ascent to float, drift with the wind, and the
temperature and the solar voltage following the sun.

    python3 -m rehearsal.flight --launch 2026-06-21T06:00Z --hours 6 -o flight.txt

writes the flight file the example tracker's simulated board reads: a line a
sample (every ``STEP`` seconds): Unix second, position (0 or 1), latitude
and longitude in degrees x 10^4, altitude m, speed km/h, satellites,
temperature C and voltage mV.
"""

from __future__ import annotations

import argparse
import math
import random
import sys
from dataclasses import dataclass
from typing import Iterator, List, Optional, TextIO

STEP = 10  # seconds between samples
ASCENT_MS = 1.2  # metres a second up to float
FLOAT_M = 12_000
EARTH_KM = 6371.0


@dataclass(frozen=True)
class Sample:
    second: int
    position: bool
    latitude: float  # degrees
    longitude: float
    altitude_m: float
    speed_kmh: float
    satellites: int
    temperature_c: float
    voltage_mv: float

    def line(self) -> str:
        return (f"{self.second} {int(self.position)} {round(self.latitude * 1e4)} {round(self.longitude * 1e4)} "
                f"{round(self.altitude_m)} {round(self.speed_kmh)} {self.satellites} {round(self.temperature_c)} "
                f"{round(self.voltage_mv)}")


def sun_elevation(second: float, latitude: float, longitude: float) -> float:
    """Degrees of the sun above the horizon (the usual approximation: the
    declination from the day of the year, the hour angle from UTC)."""
    days = second / 86400.0
    day_of_year = (days + 10) % 365.25  # from the winter solstice
    declination = -23.44 * math.cos(2 * math.pi * day_of_year / 365.25)
    hour_angle = ((days % 1.0) * 360.0 + longitude) - 180.0
    lat, dec, ha = (math.radians(v) for v in (latitude, declination, hour_angle))
    return math.degrees(math.asin(math.sin(lat) * math.sin(dec) + math.cos(lat) * math.cos(dec) * math.cos(ha)))


def moved(latitude: float, longitude: float, east_km: float, north_km: float) -> tuple[float, float]:
    latitude += math.degrees(north_km / EARTH_KM)
    longitude += math.degrees(east_km / (EARTH_KM * math.cos(math.radians(latitude))))
    return latitude, (longitude + 180.0) % 360.0 - 180.0


def distance_km(lat1: float, lon1: float, lat2: float, lon2: float) -> float:
    """Great-circle distance."""
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dp, dl = p2 - p1, math.radians(lon2 - lon1)
    a = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * EARTH_KM * math.asin(min(1.0, math.sqrt(a)))


def fly(launch: int, hours: float, latitude: float, longitude: float, seed: int) -> Iterator[Sample]:
    """The samples of a flight launched at Unix second ``launch``."""
    rng = random.Random(seed)
    altitude = 30.0
    # Each balloon floats at its own height, in its own wind.
    float_m = FLOAT_M + rng.uniform(-1500.0, 1500.0)
    wind_factor = rng.uniform(0.8, 1.2)
    wind_direction = rng.uniform(60, 110)  # degrees from north the wind blows towards
    for second in range(launch, launch + int(hours * 3600) + 1, STEP):
        elapsed = second - launch
        sun = sun_elevation(second, latitude, longitude)
        daylight = max(0.0, math.sin(math.radians(sun)))
        if altitude < float_m:
            altitude = min(float_m, 30.0 + ASCENT_MS * elapsed)
            float_altitude = altitude
        else:
            # The envelope cools at night and the balloon sinks a little.
            float_altitude = float_m - 1500.0 * (1.0 - daylight)
        # Wind grows with height; it meanders slowly.
        wind_kmh = wind_factor * (15.0 + 70.0 * min(1.0, float_altitude / FLOAT_M)) + rng.gauss(0.0, 2.0)
        wind_direction += rng.gauss(0.0, 0.4)
        step_km = wind_kmh * STEP / 3600.0
        latitude, longitude = moved(latitude, longitude, step_km * math.sin(math.radians(wind_direction)),
                                    step_km * math.cos(math.radians(wind_direction)))
        # The air: 15 C on the ground, 6.5 C colder a kilometre, warmed by the
        # sun at height; below -60 C the record's range ends.
        temperature = 15.0 - 6.5 * float_altitude / 1000.0 + (30.0 * daylight - 10.0 * (1.0 - daylight)) * min(
            1.0, float_altitude / 5000.0)
        voltage = 2900.0 + 1500.0 * daylight  # the solar cells, a supercapacitor behind them
        position = elapsed >= 90  # a cold start of the GPS
        satellites = rng.randint(7, 12) if position else rng.randint(0, 3)
        yield Sample(second, position, latitude, longitude, float_altitude, wind_kmh, satellites, temperature, voltage)


def write_flight(samples: List[Sample], out: TextIO) -> None:
    out.write("# second position latitude_e4 longitude_e4 altitude_m speed_kmh satellites temperature_c voltage_mv\n")
    for sample in samples:
        out.write(sample.line() + "\n")


def at(samples: List[Sample], second: float) -> Sample:
    """The latest sample at or before ``second``, as the tracker's board takes it."""
    index = min(len(samples) - 1, max(0, int((second - samples[0].second) // STEP)))
    return samples[index]


def main(argv: Optional[List[str]] = None) -> int:
    from .times import parse_time

    parser = argparse.ArgumentParser(prog="rehearsal.flight", description="Writes a simulated flight.")
    parser.add_argument("--launch", type=parse_time, default=parse_time("2026-06-21T06:00Z"))
    parser.add_argument("--hours", type=float, default=24.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args(argv)
    samples = list(fly(int(args.launch), args.hours, 52.1, 5.2, args.seed))
    with open(args.output, "w") as out:
        write_flight(samples, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
