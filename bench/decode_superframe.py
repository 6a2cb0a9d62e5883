# SPDX-License-Identifier: MIT
"""Times framedecode.decode_superframe on a 3-frame FT4 superframe beside a
hand-written pure-Python decoder of the same frames.

Run with the package on the path, for example:
    PYTHONPATH=build/default/python python3 bench/decode_superframe.py
"""

from __future__ import annotations

import timeit

import framedecode

FRAMES = ["CQ 4N0CIYHRZZ", "CQ 4N1DFQALCP", "CQ 4N2AAKFSRV"]
LETTERS = {letter: digit for digit, letter in enumerate("ABCDEFGHIJKLMNOPQRSTUVWXYZ")}


def decode_in_python(frames: list[str]) -> bytes:
    """FT4 frames to bytes: seven base-26 letters after "CQ 4N" and the
    sequence digit, most significant first; 32 bits a frame."""
    out = bytearray()
    for frame in frames:
        value = 0
        for letter in frame[6:13].ljust(7, "\0"):
            value = value * 26 + LETTERS.get(letter, 0)
        out += (value & 0xFFFFFFFF).to_bytes(4, "little")
    return bytes(out)


def best_microseconds(call, number: int = 20000, repeat: int = 7) -> float:  # type: ignore[no-untyped-def]
    return min(timeit.repeat(call, number=number, repeat=repeat)) / number * 1e6


def main() -> None:
    assert decode_in_python(FRAMES) == framedecode.decode_superframe(FRAMES)
    package = best_microseconds(lambda: framedecode.decode_superframe(FRAMES))
    python = best_microseconds(lambda: decode_in_python(FRAMES))
    print(f"framedecode.decode_superframe: {package:.2f} us per 3-frame superframe")
    print(f"pure-Python decoder:           {python:.2f} us per 3-frame superframe")
    print(f"speed-up: {python / package:.1f}x")


if __name__ == "__main__":
    main()
