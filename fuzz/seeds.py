# SPDX-License-Identifier: MIT
"""Writes the seed corpus of framedecode_fuzz (see the input layout there)."""

from pathlib import Path


def frame(text: bytes) -> bytes:
    return bytes([len(text)]) + text


# Byte 0: the function in bits 0-2, null pointers and fills in bits 3-6.
SUPERFRAME, WSPR_FRAME, CHECKS, WSPR_FIELDS, WSPR_MESSAGE = 0, 2, 4, 6, 7
NULL_FIRST, NULL_SECOND, FILL = 8, 16, 32


def superframe(frames: list[bytes], count: int | None = None, capacity: int | None = None,
               flags: int = 0, nulls: int = 0) -> bytes:
    count = len(frames) if count is None else count
    capacity = 4 * count if capacity is None else capacity
    head = bytes([SUPERFRAME | flags, count, capacity & 0xFF, capacity >> 8, nulls])
    return head + b"".join(frame(f) for f in frames)


def wspr(text: bytes, flags: int = 0) -> bytes:
    return bytes([WSPR_FRAME | flags]) + frame(text)


def checks(text: bytes, flags: int = 0) -> bytes:
    return bytes([CHECKS | flags]) + frame(text)


def fields(callsign: bytes, locator: bytes, power: int, flags: int = 0) -> bytes:
    return bytes([WSPR_FIELDS | flags]) + frame(callsign) + frame(locator) + power.to_bytes(4, "little", signed=True)


def message(text: bytes, flags: int = 0) -> bytes:
    return bytes([WSPR_MESSAGE | flags]) + frame(text)


FT4 = [b"CQ 4N0CIYHRZZ", b"CQ 4N1DFQALCP", b"CQ 4N2AAKFSRV"]
SEEDS = {
    "superframe_worked": superframe(FT4),
    "superframe_short_capacity": superframe(FT4, capacity=11),
    "superframe_nine": superframe(FT4 * 3),
    "superframe_null_entry": superframe(FT4, nulls=0b010),
    "superframe_short_and_long": superframe([b"CQ 4N0", b"CQ 4N1DFQALCPXYZW"]),
    "superframe_eight_max": superframe([b"CQ 4N7ZZZZZZZ"] * 8, capacity=0xFFFF),
    "wspr_worked": wspr(b"018SVH HK68 D", flags=FILL),
    "wspr_short": wspr(b"018"),
    "wspr_null": wspr(b"018SVH HK68 D", flags=NULL_FIRST),
    "check_ft4": checks(b"CQ 4N0CIYHRZZ"),
    "check_wspr_largest": checks(b"050VBS LH20 H"),
    "check_fourteen": checks(b"CQ 4N0CIYHRZZZ"),
    "check_sequence_eight": checks(b"CQ 4N8CIYHRZZ"),
    "check_nul_inside": checks(b"CQ 4N0CIYHRZZ\0junk"),
    "fields_worked": fields(b"018SVH", b"HK68", 10),
    "fields_power_between_levels": fields(b"018SVH", b"HK68", 35),
    "fields_too_large": fields(b"050VBS", b"LH20", 27),
    "message_worked": message(b"018SVH HK68 D"),
    "message_bad_power": message(b"018SVH HK68 T"),
    "message_frame_three": message(b"Q18SVH HK68 D"),
}

if __name__ == "__main__":
    corpus = Path(__file__).with_name("corpus") / "framedecode"
    corpus.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (corpus / name).write_bytes(data)
