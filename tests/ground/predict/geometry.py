# SPDX-License-Identifier: MIT
"""Closed forms on the sphere the tests check predictions against."""

from __future__ import annotations

import math

import numpy as np

from tolvek_ground.predict import EARTH_RADIUS


def vector(latitude: float, longitude: float) -> np.ndarray:
    lat, lon = math.radians(latitude), math.radians(longitude)
    return np.array([math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon), math.sin(lat)])


def place(v: np.ndarray) -> tuple[float, float]:
    v = v / np.linalg.norm(v)
    return math.degrees(math.asin(max(-1.0, min(1.0, v[2])))), math.degrees(math.atan2(v[1], v[0]))


def distance(lat1: float, lon1: float, lat2: float, lon2: float, radius: float = EARTH_RADIUS) -> float:
    """Great-circle distance in metres on a sphere of ``radius``."""
    a, b = vector(lat1, lon1), vector(lat2, lon2)
    return radius * math.atan2(np.linalg.norm(np.cross(a, b)), float(np.dot(a, b)))


def rotated(v: np.ndarray, axis: np.ndarray, angle: float) -> np.ndarray:
    """``v`` turned by ``angle`` radians about ``axis`` (Rodrigues)."""
    k = axis / np.linalg.norm(axis)
    return v * math.cos(angle) + np.cross(k, v) * math.sin(angle) + k * np.dot(k, v) * (1 - math.cos(angle))


def rhumb(latitude: float, longitude: float, u: float, v: float, seconds: float, radius: float) -> tuple[float, float]:
    """Where a constant eastward ``u`` and northward ``v`` (m/s) carry a
    point in ``seconds`` on a sphere of ``radius``: along the loxodrome, the
    straight line of a Mercator map."""
    phi0 = math.radians(latitude)
    phi = phi0 + v * seconds / radius
    if abs(v) < 1e-12:
        lam = u * seconds / (radius * math.cos(phi0))
    else:
        lam = (u / v) * (math.log(math.tan(math.pi / 4 + phi / 2)) - math.log(math.tan(math.pi / 4 + phi0 / 2)))
    return math.degrees(phi), (longitude + math.degrees(lam) + 180.0) % 360.0 - 180.0


def rotation_wind(axis: np.ndarray, rate: float, radius: float, latitudes: np.ndarray,
                  longitudes: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The eastward and northward wind (m/s) of a solid-body rotation at
    ``rate`` rad/s about ``axis``, at a height of ``radius`` from the centre."""
    lat, lon = np.radians(latitudes), np.radians(longitudes)
    p = np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)], axis=-1)
    velocity = rate * radius * np.cross(axis / np.linalg.norm(axis), p)
    east = np.stack([-np.sin(lon), np.cos(lon), np.zeros_like(lon)], axis=-1)
    north = np.stack([-np.sin(lat) * np.cos(lon), -np.sin(lat) * np.sin(lon), np.cos(lat)], axis=-1)
    return (velocity * east).sum(axis=-1), (velocity * north).sum(axis=-1)
