# SPDX-License-Identifier: MIT
"""One field of a record: its kind, its bits, and its values to levels and back."""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Dict, Optional, Tuple

from .errors import RecordError, SchemaError
from .names import IDENTIFIER, check_identifier, is_cxx_macro, upper_camel
from .roles import PRESENTATION_KEYS, parse_role, parse_scale, parse_unit

KINDS = ("range", "bool", "enum", "bits")
MAX_ENUM_VALUES = 256
MAX_RAW_BITS = 31
INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

# A number may say how people read it (roles.py); a bool or an enum names its values already.
_FIELD_KEYS = {
    "range": {"name", "type", "min", "max", "step", "description"} | PRESENTATION_KEYS,
    "bool": {"name", "type", "description"},
    "enum": {"name", "type", "values", "description"},
    "bits": {"name", "type", "bits", "description"} | PRESENTATION_KEYS,
}


@dataclass(frozen=True)
class Field:
    """One field: its bits in the record are ``offset ... offset + width - 1``.

    A range has ``min``, ``max`` and ``step``; raw bits have ``min`` 0,
    ``max`` 2^width - 1 and ``step`` 1; an enum has its ``values``; a bool
    none of these. A number may have a ``unit``, a ``scale`` (its values are
    shown divided by it) and a ``role``, which are for people and stay out
    of the identity."""

    name: str
    kind: str
    offset: int
    width: int
    min: Optional[int] = None
    max: Optional[int] = None
    step: Optional[int] = None
    values: Optional[Tuple[str, ...]] = None
    description: Optional[str] = None
    unit: Optional[str] = None
    scale: int = 1
    role: Optional[str] = None

    @property
    def numeric(self) -> bool:
        """Whether the values are numbers (a range or raw bits)."""
        return self.kind in ("range", "bits")

    def shown(self, value: object) -> object:
        """A value as people read it: divided by the scale."""
        if self.scale == 1 or isinstance(value, bool) or not isinstance(value, int):
            return value
        return value / self.scale

    @property
    def levels(self) -> int:
        """How many values the field can hold."""
        if self.kind == "range":
            assert self.min is not None and self.max is not None and self.step is not None
            return (self.max - self.min) // self.step + 1
        if self.kind == "enum":
            assert self.values is not None
            return len(self.values)
        if self.kind == "bool":
            return 2
        return 1 << self.width

    def identity(self) -> str:
        """The field's line of the schema identity."""
        if self.kind == "range":
            return f"field {self.name} range {self.min} {self.max} {self.step}"
        if self.kind == "enum":
            assert self.values is not None
            return f"field {self.name} enum {','.join(self.values)}"
        if self.kind == "bits":
            return f"field {self.name} bits {self.width}"
        return f"field {self.name} bool"




def _width(levels: int) -> int:
    return (levels - 1).bit_length()


def int32(value: object, what: str, field: Optional[str]) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise SchemaError(f"{what} must be an integer, not {json.dumps(value) if _jsonable(value) else repr(value)}", field)
    if not INT32_MIN <= value <= INT32_MAX:
        raise SchemaError(f"{what} {value} is outside the 32-bit integers", field)
    return value


def _jsonable(value: object) -> bool:
    try:
        json.dumps(value)
    except (TypeError, ValueError):
        return False
    return True



def parse_field(index: int, entry: object, offset: int) -> Field:
    label = f"fields[{index}]"
    if not isinstance(entry, dict):
        raise SchemaError(f"{label} must be an object", None)
    if "name" not in entry:
        raise SchemaError(f"{label} has no name", None)
    name = check_identifier(entry["name"], "name", label if not isinstance(entry["name"], str) else entry["name"])
    kind = entry.get("type")
    if kind is None:
        kind = "bits" if "bits" in entry else "range"
    if not isinstance(kind, str) or kind not in KINDS:
        raise SchemaError(f"unknown type {kind!r}; one of {', '.join(KINDS)}", name)
    unknown = sorted(set(entry) - _FIELD_KEYS[kind])
    if unknown:
        raise SchemaError(f"unknown key {unknown[0]!r} for a {kind} field", name)
    description = entry.get("description")
    if description is not None and not isinstance(description, str):
        raise SchemaError("description must be a text", name)
    if kind == "range":
        for key in ("min", "max"):
            if key not in entry:
                raise SchemaError(f"a range needs {key!r}", name)
        low = int32(entry["min"], "min", name)
        high = int32(entry["max"], "max", name)
        step = int32(entry.get("step", 1), "step", name)
        if step < 1:
            raise SchemaError(f"step {step} must be 1 or more", name)
        if high <= low:
            raise SchemaError(f"max {high} must be above min {low} (fewer than 2 levels)", name)
        if (high - low) % step:
            raise SchemaError(f"max - min = {high - low} is not a multiple of step {step}", name)
        return Field(name, kind, offset, _width((high - low) // step + 1), low, high, step, None, description,
                     *_presentation(entry, name))
    if kind == "bool":
        return Field(name, kind, offset, 1, description=description)
    if kind == "enum":
        values = entry.get("values")
        if not isinstance(values, list):
            raise SchemaError("an enum needs 'values', a list of names", name)
        if len(values) < 2:
            raise SchemaError(f"an enum needs 2 or more values (fewer than 2 levels), not {len(values)}", name)
        if len(values) > MAX_ENUM_VALUES:
            raise SchemaError(f"an enum holds at most {MAX_ENUM_VALUES} values, not {len(values)}", name)
        seen: Dict[str, str] = {}
        for value in values:
            if not isinstance(value, str) or not IDENTIFIER.match(value):
                raise SchemaError(f"enum value {value!r} is not an identifier", name)
            if value in seen.values():
                raise SchemaError(f"enum value {value!r} is repeated", name)
            camel = upper_camel(value)
            if not camel or camel[0].isdigit():
                raise SchemaError(f"enum value {value!r} has no C++ name (UpperCamel {camel!r})", name)
            if is_cxx_macro(camel):
                raise SchemaError(f"enum value {value!r} is {camel!r} in C++, a macro", name)
            if camel in seen:
                raise SchemaError(f"enum values {seen[camel]!r} and {value!r} are both {camel!r} in C++", name)
            seen[camel] = value
        return Field(name, kind, offset, _width(len(values)), values=tuple(values), description=description)
    if "bits" not in entry:
        raise SchemaError("a bits field needs 'bits'", name)
    width = int32(entry["bits"], "bits", name)
    if not 1 <= width <= MAX_RAW_BITS:
        raise SchemaError(f"bits {width} must be 1 ... {MAX_RAW_BITS}", name)
    return Field(name, kind, offset, width, 0, (1 << width) - 1, 1, None, description, *_presentation(entry, name))


def _presentation(entry: dict, name: str) -> Tuple[Optional[str], int, Optional[str]]:
    return (parse_unit(entry.get("unit"), name), parse_scale(entry.get("scale"), name),
            parse_role(entry.get("role"), name))



def level_of(field: Field, value: object, clamp: bool) -> Tuple[int, int]:
    """The level of one value and whether it saturated."""
    if field.kind == "bool":
        if not isinstance(value, bool):
            raise TypeError(f"field {field.name!r}: a bool field takes True or False, not {value!r}")
        return int(value), 0
    if field.kind == "enum":
        assert field.values is not None
        if not isinstance(value, str):
            raise TypeError(f"field {field.name!r}: an enum field takes one of its names, not {value!r}")
        if value not in field.values:
            raise RecordError(f"{value!r} is not one of {', '.join(field.values)}", field.name)
        return field.values.index(value), 0
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"field {field.name!r}: takes an integer, not {value!r}")
    assert field.min is not None and field.max is not None and field.step is not None
    low, high, step = field.min, field.max, field.step
    saturated = 0
    if value < low or value > high:
        if not clamp:
            raise RecordError(f"{value} is outside {low} ... {high}", field.name)
        value, saturated = (low if value < low else high), 1
    quotient, rest = divmod(value - low, step)
    if rest:
        if not clamp:
            raise RecordError(f"{value} is between steps of {step} from {low}", field.name)
        # The nearest step; a tie goes towards max.
        if rest >= step - rest:
            quotient += 1
    return quotient, saturated


def value_of(field: Field, level: int) -> object:
    if field.kind == "bool":
        return bool(level)
    if level >= field.levels:
        raise RecordError(f"level {level} beyond the range's {field.levels} levels", field.name)
    if field.kind == "enum":
        assert field.values is not None
        return field.values[level]
    assert field.min is not None and field.step is not None
    return field.min + level * field.step

