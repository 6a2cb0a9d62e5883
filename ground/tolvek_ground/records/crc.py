# SPDX-License-Identifier: MIT
"""The two named CRCs a record's check may be.

Both are computed bit by bit, most significant bit first, over whole bytes;
``register`` lets a caller continue a CRC, as the record's check continues
the one over its schema's identity.
"""

from __future__ import annotations

from typing import Dict, NamedTuple


class Crc(NamedTuple):
    name: str
    width: int
    poly: int
    init: int


#: CRC-8/SMBUS: poly 0x07, init 0x00, no reflection, xorout 0x00; "123456789" gives 0xF4.
CRC8 = Crc("CRC-8/SMBUS", 8, 0x07, 0x00)
#: CRC-16/IBM-3740 (CCITT-FALSE): poly 0x1021, init 0xFFFF, no reflection, xorout 0x0000; "123456789" gives 0x29B1.
CRC16 = Crc("CRC-16/IBM-3740", 16, 0x1021, 0xFFFF)

#: The schema's "check" values.
CHECKS: Dict[str, Crc] = {"crc8": CRC8, "crc16": CRC16}


def _table(crc: Crc) -> tuple:
    top = 1 << (crc.width - 1)
    mask = (1 << crc.width) - 1
    table = []
    for byte in range(256):
        register = byte << (crc.width - 8)
        for _ in range(8):
            register = ((register << 1) ^ crc.poly) if register & top else register << 1
        table.append(register & mask)
    return tuple(table)


_TABLES = {crc: _table(crc) for crc in CHECKS.values()}


def compute(crc: Crc, data: bytes, register: "int | None" = None) -> int:
    """The CRC ``crc`` of ``data``, starting from ``register`` (the CRC's init
    when None). Neither CRC has a final xor, so a CRC continued from the
    register of a first part equals the CRC of both parts."""
    table = _TABLES[crc]
    value = crc.init if register is None else register
    shift = crc.width - 8
    mask = (1 << crc.width) - 1
    for byte in data:
        value = ((value << 8) & mask) ^ table[((value >> shift) ^ byte) & 0xFF]
    return value


def identity_term(crc: Crc, register: int, length: int) -> int:
    """What starting from ``register`` adds to the CRC of any ``length``
    bytes: without a final xor the CRC is linear, so
    ``compute(crc, data, register) == compute(crc, data, 0) ^ identity_term(crc, register, len(data))``.
    Schemas alike but for their identity thus tell a record's flight by one
    CRC of its data and a look-up of the difference."""
    return compute(crc, bytes(length), register)
