# SPDX-License-Identifier: MIT
"""What a field means to people: the unit its values are shown with, the
power of ten they are divided by, and the role a map or a plot gives them.

None of this goes on the air: it stays out of the schema's identity, so a
tracker already flying may have its schema annotated without a frame or a
check changing.
"""

from __future__ import annotations

from typing import Dict, Mapping, Optional, Sequence

from .errors import SchemaError

#: Each role and the unit its values are in, once divided by the field's scale.
ROLES: Dict[str, str] = {
    "latitude": "°",
    "longitude": "°",
    "altitude": "m",
    "temperature": "°C",
    "battery": "V",
    "satellites": "",
    "speed": "km/h",
    "heading": "°",
    "climb": "m/s",
    "pressure": "hPa",
}

#: The keys a numeric field may carry for people.
PRESENTATION_KEYS = frozenset({"unit", "scale", "role"})

MAX_UNIT_CHARACTERS = 16
# 10^9 is the largest power of ten a 32-bit field's values reach.
_SCALES = tuple(10**power for power in range(10))


def parse_unit(value: object, field: str) -> Optional[str]:
    if value is None:
        return None
    if not isinstance(value, str) or not 1 <= len(value) <= MAX_UNIT_CHARACTERS or not value.isprintable():
        raise SchemaError(f"unit must be a text of 1 ... {MAX_UNIT_CHARACTERS} printable characters", field)
    return value


def parse_scale(value: object, field: str) -> int:
    if value is None:
        return 1
    if isinstance(value, bool) or not isinstance(value, int) or value not in _SCALES:
        raise SchemaError(f"scale must be a power of ten from 1 to {_SCALES[-1]}, not {value!r}", field)
    return value


def parse_role(value: object, field: str) -> Optional[str]:
    if value is None:
        return None
    if not isinstance(value, str) or value not in ROLES:
        raise SchemaError(f"unknown role {value!r}; one of {', '.join(ROLES)}", field)
    return value


def roles_of(fields: Sequence[object]) -> Mapping[str, str]:
    """Role to field name, refusing a role given twice, and a latitude
    without a longitude or the other way round: a position needs both."""
    roles: Dict[str, str] = {}
    for field in fields:
        role, name = getattr(field, "role"), getattr(field, "name")
        if role is None:
            continue
        if role in roles:
            raise SchemaError(f"role {role!r} is given to {roles[role]!r} already", name)
        roles[role] = name
    if ("latitude" in roles) != ("longitude" in roles):
        given, wanted = ("latitude", "longitude") if "latitude" in roles else ("longitude", "latitude")
        raise SchemaError(f"a field has role {given!r} but none has role {wanted!r}: a position needs both",
                          roles[given])
    return roles
