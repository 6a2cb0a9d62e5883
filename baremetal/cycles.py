#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Cycles of the WSPR frame codec on a Cortex-M0+, from the built image.

Runs the entry points of wspr_codec.cpp's image in the Unicorn engine and
adds up each executed instruction's cycles by the Cortex-M0+ timings of ARM's
Technical Reference Manual: most instructions 1, loads and stores 2, a taken
branch 2 (not taken 1), BL 3, BX and BLX 2, PUSH, POP, LDM and STM 1 + N,
POP with PC 3 + N, MULS 1 (the single-cycle multiplier; a chip built with
the small multiplier takes 32). No wait states. Each frame is also checked
against the frame the format defines, so a wrong build cannot report a good
figure.
"""
from __future__ import annotations

import argparse
import random
import struct
import subprocess
import sys
from collections import Counter

from unicorn import UC_ARCH_ARM, UC_HOOK_CODE, UC_MODE_MCLASS, UC_MODE_THUMB, Uc
from unicorn.arm_const import UC_ARM_REG_LR, UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_SP

MEMORY_SIZE = 0x100000
ROW = 0x60000
RAW = 0x61000
STACK_TOP = 0x80000
RETURN = 0x70000

# The WSPR pattern: position, base and alphabet of each digit, then literals.
WSPR_DIGITS = [(1, "0123456789"), (2, "0123456789"), (3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
               (4, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), (5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
               (7, "ABCDEFGHIJKLMNOPQR"), (8, "ABCDEFGHIJKLMNOPQR"), (9, "0123456789"),
               (10, "0123456789"), (12, "ABCDEFGHIJKLMNOPQRS")]
WSPR_BITS = 39


def wspr_frame(value: int, seq: int) -> bytes:
    row = bytearray(b"   " * 4 + b" ")
    row[0] = ord("01Q"[seq % 3])
    for position, alphabet in reversed(WSPR_DIGITS):
        value, digit = divmod(value, len(alphabet))
        row[position] = ord(alphabet[digit])
    return bytes(row)


def load_elf(emulator: Uc, path: str) -> None:
    with open(path, "rb") as file:
        image = file.read()
    phoff, = struct.unpack_from("<I", image, 28)
    phentsize, phnum = struct.unpack_from("<HH", image, 42)
    for i in range(phnum):
        kind, offset, vaddr, paddr, filesz, memsz = struct.unpack_from("<IIIIII", image, phoff + i * phentsize)
        if kind == 1 and filesz:
            emulator.mem_write(paddr, image[offset:offset + filesz])


def symbols(path: str) -> dict[str, int]:
    out = subprocess.run(["arm-none-eabi-nm", path], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def classify(word: int, second: int | None) -> tuple[str, int, bool]:
    """Kind, cycles if not a taken branch, and whether it may branch."""
    if (word >> 11) in (0b11101, 0b11110, 0b11111):
        if second is not None and (word >> 11) == 0b11110 and (second >> 14) == 0b11 and (second >> 12) & 1:
            return "branch", 3, False  # BL
        return "other", 4, False  # MSR, MRS, barriers
    top = word >> 10
    if (word & 0xFFC0) == 0x4340:
        return "multiply", 1, False
    if top == 0b010001:
        if (word & 0xFF00) == 0x4700:
            return "branch", 2, False  # BX, BLX
        if (word & 0x0087) == 0x0087 and (word & 0xFF00) in (0x4400, 0x4600):
            return "branch", 2, False  # ADD or MOV to PC
        return "alu", 1, False
    if (word >> 11) == 0b01001 or (word >> 12) in (0b0101, 0b0110, 0b0111, 0b1000, 0b1001):
        return "load/store", 2, False
    if (word & 0xFE00) == 0xB400:
        return "push/pop", 1 + bin(word & 0x1FF).count("1"), False
    if (word & 0xFE00) == 0xBC00:
        n = bin(word & 0xFF).count("1")
        return ("push/pop", 3 + n, False) if word & 0x100 else ("push/pop", 1 + n, False)
    if (word >> 12) == 0b1100:
        return "push/pop", 1 + bin(word & 0xFF).count("1"), False
    if (word >> 12) == 0b1101 and ((word >> 8) & 0xF) < 0xE:
        return "branch", 1, True  # conditional: 2 when taken
    if (word >> 11) == 0b11100:
        return "branch", 2, False
    return "alu", 1, False


class CycleCounter:
    def __init__(self) -> None:
        self.cycles = 0
        self.mix: Counter[str] = Counter()
        self.pending: tuple[int, int] | None = None  # address and size of a conditional branch

    def hook(self, emulator: Uc, address: int, size: int, _data: object) -> None:
        if self.pending is not None:
            if address != self.pending[0] + self.pending[1]:
                self.cycles += 1
            self.pending = None
        word = int.from_bytes(emulator.mem_read(address, 2), "little")
        second = int.from_bytes(emulator.mem_read(address + 2, 2), "little") if size == 4 else None
        kind, cycles, conditional = classify(word, second)
        self.cycles += cycles
        self.mix[kind] += 1
        if conditional:
            self.pending = (address, size)


def call(emulator: Uc, entry: int, *arguments: int) -> None:
    for register, argument in zip((UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3), arguments):
        emulator.reg_write(register, argument)
    emulator.reg_write(UC_ARM_REG_SP, STACK_TOP)
    emulator.reg_write(UC_ARM_REG_LR, RETURN | 1)
    emulator.emu_start(entry | 1, RETURN)


def run(emulator: Uc, entry: int, value: int, seq: int) -> bytes:
    emulator.mem_write(ROW, b"\0" * 16)
    call(emulator, entry, value & 0xFFFFFFFF, value >> 32, ROW, seq)
    return bytes(emulator.mem_read(ROW, 13))


def new_emulator(path: str) -> tuple[Uc, CycleCounter]:
    emulator = Uc(UC_ARCH_ARM, UC_MODE_THUMB | UC_MODE_MCLASS)
    emulator.mem_map(0, MEMORY_SIZE)
    load_elf(emulator, path)
    counter = CycleCounter()
    emulator.hook_add(UC_HOOK_CODE, counter.hook)
    return emulator, counter


def describe(counter: CycleCounter, calls: int) -> str:
    total = sum(counter.mix.values())
    mix = ", ".join(f"{kind} {100 * n / total:.0f}%" for kind, n in counter.mix.most_common())
    return f"{total / calls:.0f} instructions: {mix}"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("elf", help="the image built from wspr_codec.cpp")
    parser.add_argument("--frames", type=int, default=2000, help="random frame values besides the edges")
    args = parser.parse_args()

    table = symbols(args.elf)
    rng = random.Random(39)
    top = (1 << WSPR_BITS) - 1
    values = [0, top, 1, top - 1] + [rng.getrandbits(WSPR_BITS) for _ in range(args.frames)]
    digit_positions = [position for position, _ in WSPR_DIGITS]
    for name, label, whole in (("WsprGroupedDigits", "digits, grouped form (before)", False),
                               ("WsprNarrowDigits", "digits, narrow form (after)", False),
                               ("WsprCodecFrame", "whole frame codec as built", True)):
        if name not in table:
            print(f"{args.elf}: no symbol {name}", file=sys.stderr)
            return 2
        emulator, counter = new_emulator(args.elf)
        worst = 0
        for i, value in enumerate(values):
            seq = i % 8
            before = counter.cycles
            row = run(emulator, table[name], value, seq)
            worst = max(worst, counter.cycles - before)
            expected = wspr_frame(value, seq)
            if not whole:
                row = bytes(row[p] for p in digit_positions)
                expected = bytes(expected[p] for p in digit_positions)
            if row != expected:
                print(f"{name}: value {value} gave {row!r}, expected {expected!r}", file=sys.stderr)
                return 1
        mean = counter.cycles / len(values)
        print(f"{label}: {mean:.0f} cycles a frame (worst {worst}), {describe(counter, len(values))}")

    # Whole 8-frame jobs through the encoder: the codec plus taking each
    # frame's 39 bits from the input.
    if "WsprEncodeFrames" not in table:
        print(f"{args.elf}: no symbol WsprEncodeFrames", file=sys.stderr)
        return 2
    emulator, counter = new_emulator(args.elf)
    jobs = max(1, args.frames // 8)
    for _ in range(jobs):
        raw = bytes(rng.getrandbits(8) for _ in range(40))
        emulator.mem_write(RAW, raw)
        emulator.mem_write(ROW, b"\0" * 8 * 14)
        call(emulator, table["WsprEncodeFrames"], RAW, 8 * WSPR_BITS, ROW)
        rows = bytes(emulator.mem_read(ROW, 8 * 14))
        bits = int.from_bytes(raw, "little")
        for i in range(8):
            expected = wspr_frame((bits >> (WSPR_BITS * i)) & top, i)
            if rows[14 * i:14 * i + 13] != expected:
                print(f"WsprEncodeFrames: frame {i} gave {rows[14 * i:14 * i + 13]!r}, expected {expected!r}",
                      file=sys.stderr)
                return 1
    print(f"encoder, 8-frame jobs of 312 bits: {counter.cycles / (8 * jobs):.0f} cycles a frame, "
          f"{describe(counter, 8 * jobs)}")
    print(f"checked {len(values) * 3 + 8 * jobs} frames against the format; MULS counted as 1 cycle (fast multiplier)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
