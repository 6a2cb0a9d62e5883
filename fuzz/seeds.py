"""Writes the seed corpus of framedecode_fuzz (see the input layout there)."""

from pathlib import Path


def frame(text: bytes) -> bytes:
    return bytes([len(text)]) + text


def superframe(frames: list[bytes], count: int | None = None, capacity: int | None = None,
               flags: int = 0, nulls: int = 0) -> bytes:
    count = len(frames) if count is None else count
    capacity = 4 * count if capacity is None else capacity
    head = bytes([flags & ~1, count, capacity & 0xFF, capacity >> 8, nulls])
    return head + b"".join(frame(f) for f in frames)


def wspr(text: bytes, flags: int = 0) -> bytes:
    return bytes([flags | 1]) + frame(text)


FT4 = [b"CQ 4N0CIYHRZZ", b"CQ 4N1DFQALCP", b"CQ 4N2AAKFSRV"]
SEEDS = {
    "superframe_worked": superframe(FT4),
    "superframe_short_capacity": superframe(FT4, capacity=11),
    "superframe_nine": superframe(FT4 * 3),
    "superframe_null_entry": superframe(FT4, nulls=0b010),
    "superframe_short_and_long": superframe([b"CQ 4N0", b"CQ 4N1DFQALCPXYZW"]),
    "superframe_eight_max": superframe([b"CQ 4N7ZZZZZZZ"] * 8, capacity=0xFFFF),
    "wspr_worked": wspr(b"018SVH HK68 D", flags=8),
    "wspr_short": wspr(b"018"),
    "wspr_null": wspr(b"018SVH HK68 D", flags=2),
}

if __name__ == "__main__":
    corpus = Path(__file__).with_name("corpus") / "framedecode"
    corpus.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (corpus / name).write_bytes(data)
