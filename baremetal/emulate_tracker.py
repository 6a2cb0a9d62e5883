#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The example tracker's Cortex-M0+ image flying a flight in the Unicorn engine.

Answers the simulated board's peripheral (examples/tracker/emulated_board.cpp)
from the flight file, as the host's simulated board reads it, and prints the
transmit log in the host build's layout, so the two can be compared line by
line. Prints the stack the image used to standard error.

    emulate_tracker.py IMAGE FLIGHT > transmit.log

Stops with status 1 if the tracker's clock goes back (a second of 32-bit
time wrapping to 1970 would otherwise fly for ever), with status 2 for a
flight file the host build refuses too.
"""
from __future__ import annotations

import argparse
import struct
import sys
import time

from unicorn import UC_ARCH_ARM, UC_HOOK_MEM_WRITE, UC_MODE_MCLASS, UC_MODE_THUMB, Uc
from unicorn.arm_const import UC_ARM_REG_SP

MEMORY_SIZE = 0x100000
STACK_TOP = 0x80000
STACK_PAINTED = 0x10000
PERIPHERAL = 0x40000000
COMMAND, ARGUMENTS, FRAME, SAMPLE = 0x00, 0x04, 0x10, 0x20
START, SAMPLE_AT, SENT, SATURATED, DONE = 1, 2, 3, 4, 5
PAINT = 0xA5


def load_elf(emulator: Uc, path: str) -> int:
    """Loads the image's segments; returns its entry point."""
    with open(path, "rb") as file:
        image = file.read()
    entry, phoff = struct.unpack_from("<II", image, 24)
    phentsize, phnum = struct.unpack_from("<HH", image, 42)
    for i in range(phnum):
        kind, offset, _vaddr, paddr, filesz, _memsz = struct.unpack_from("<IIIIII", image, phoff + i * phentsize)
        if kind == 1 and filesz:
            emulator.mem_write(paddr, image[offset:offset + filesz])
    return entry


class FlightError(Exception):
    """A flight file the tracker cannot fly."""


def read_flight(path: str) -> list[tuple[int, list[int]]]:
    """The samples, as the host build reads them: a second of 32-bit time
    in increasing order and eight 32-bit integers a line."""
    samples: list[tuple[int, list[int]]] = []
    with open(path) as file:
        for line in file:
            if line.startswith("#") or not line.strip():
                continue
            words = line.split()
            try:
                numbers = [int(word) for word in words]
            except ValueError:
                numbers = []
            if (len(numbers) != 9 or not words[0].isdigit() or numbers[0] > 2**32 - 1
                    or any(not -2**31 <= n < 2**31 for n in numbers[1:])
                    or (samples and numbers[0] <= samples[-1][0])):
                raise FlightError(f"{path}: not a flight of samples in time order within 1970 ... 2106: "
                                  f"{line.rstrip()!r}")
            samples.append((numbers[0], numbers[1:]))
    if not samples:
        raise FlightError(f"{path}: no flight to fly")
    return samples


class Board:
    def __init__(self, samples: list[tuple[int, list[int]]]) -> None:
        self.samples = samples
        self.next = 0
        self.lines: list[str] = []
        self.second = -1
        self.fault = ""

    def sample(self, second: int) -> list[int]:
        while self.next < len(self.samples) and self.samples[self.next][0] <= second:
            self.next += 1
        if self.next == len(self.samples) and second > self.samples[-1][0]:
            return [0] * 9
        return [1] + self.samples[max(0, self.next - 1)][1]

    def hook(self, emulator: Uc, _access: int, address: int, _size: int, value: int, _data: object) -> None:
        if address != PERIPHERAL + COMMAND:
            return
        argument = struct.unpack("<III", emulator.mem_read(PERIPHERAL + ARGUMENTS, 12))
        if value == START:
            emulator.mem_write(PERIPHERAL + ARGUMENTS, struct.pack("<I", self.samples[0][0]))
        elif value == SAMPLE_AT:
            if argument[0] < self.second:
                self.fault = f"the tracker's clock went back from {self.second} to {argument[0]}"
                emulator.emu_stop()
                return
            self.second = argument[0]
            emulator.mem_write(PERIPHERAL + SAMPLE, struct.pack("<9i", *self.sample(argument[0])))
        elif value == SENT:
            frame = bytes(emulator.mem_read(PERIPHERAL + FRAME, 13)).decode("ascii")
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(argument[0]))
            self.lines.append(f"{stamp}.{argument[1]:03d}Z\t{frame}")
        elif value == SATURATED:
            self.lines.append(f"# saturated 0x{argument[0] | argument[1] << 32:x}")
        elif value == DONE:
            emulator.emu_stop()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image", help="the tracker's Cortex-M0+ image (ELF)")
    parser.add_argument("flight", help="the flight file")
    args = parser.parse_args()
    try:
        board = Board(read_flight(args.flight))
    except (OSError, UnicodeDecodeError, FlightError) as error:
        print(f"emulate_tracker: {error}", file=sys.stderr)
        return 2
    emulator = Uc(UC_ARCH_ARM, UC_MODE_THUMB | UC_MODE_MCLASS)
    emulator.mem_map(0, MEMORY_SIZE)
    emulator.mem_map(PERIPHERAL, 0x1000)
    entry = load_elf(emulator, args.image)
    emulator.mem_write(STACK_TOP - STACK_PAINTED, bytes([PAINT]) * STACK_PAINTED)
    emulator.reg_write(UC_ARM_REG_SP, STACK_TOP)
    emulator.hook_add(UC_HOOK_MEM_WRITE, board.hook, begin=PERIPHERAL, end=PERIPHERAL + 0xFFF)
    emulator.emu_start(entry | 1, 0xFFFFFFFF)
    stack = bytes(emulator.mem_read(STACK_TOP - STACK_PAINTED, STACK_PAINTED))
    used = STACK_PAINTED - next((i for i, b in enumerate(stack) if b != PAINT), STACK_PAINTED)
    print("\n".join(board.lines))
    if board.fault:
        print(f"emulate_tracker: {board.fault}", file=sys.stderr)
        return 1
    print(f"stack used: {used} bytes", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
