# SPDX-License-Identifier: MIT
"""Record schemas: fields declared once, packed into bits and frames and back.

A schema is a JSON object (see ``Schema.from_dict``). Its fields lie in the
record in the order given, each a bit field starting where the previous one
ends, bit p being bit p mod 8 (least significant first) of byte p div 8 and a
field's value least significant bit first. The check, if any, follows the last
field as an unsigned 8- or 16-bit value; it is the CRC of the schema's
identity (``Schema.identity``) continued over the data bits as
``ceil(data_bits / 8)`` bytes, the unused top bits of the last byte 0.
"""

from __future__ import annotations

import json
import keyword
import math
import re
from dataclasses import dataclass
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

from . import crc as _crc

#: Per format: bits a frame carries, seconds a slot lasts, how many sequence
#: characters the format counts through (None: it has none).
FORMATS: Dict[str, Tuple[int, float, Optional[int]]] = {
    "wspr": (39, 120.0, 3),
    "ft4": (32, 7.5, 10),
    "jt9": (63, 60.0, None),
}
KINDS = ("range", "bool", "enum", "bits")
MAX_FRAMES = 8
MAX_FIELDS = 64
MAX_ENUM_VALUES = 256
MAX_RAW_BITS = 31
INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

_TOP_KEYS = {"name", "format", "check", "fields", "interval_slots", "start_slots", "description"}
_FIELD_KEYS = {
    "range": {"name", "type", "min", "max", "step", "description"},
    "bool": {"name", "type", "description"},
    "enum": {"name", "type", "values", "description"},
    "bits": {"name", "type", "bits", "description"},
}
_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
# C++20's keywords and alternative tokens; a member or an enumerator may be none of them.
CXX_KEYWORDS = frozenset(
    """alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
    char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
    co_return co_yield decltype default delete do double dynamic_cast else enum explicit export extern
    false float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr
    operator or or_eq private protected public register reinterpret_cast requires return short signed
    sizeof static static_assert static_cast struct switch template this thread_local throw true try
    typedef typeid typename union unsigned using virtual void volatile wchar_t while xor xor_eq""".split()
)
# Macros of the C library that a firmware's other headers bring in, those the
# generated header's own includes (<cstdint>, <cstddef>) define, and those GCC
# and Clang predefine in their GNU modes (CMake's default): a member or an
# enumerator of such a name would not compile.
C_MACROS = frozenset("errno stdin stdout stderr NULL EOF BUFSIZ FILENAME_MAX SEEK_SET SEEK_CUR SEEK_END".split())
_HEADER_MACROS = re.compile(
    r"U?INT(8|16|32|64|MAX|PTR|_FAST(8|16|32|64)|_LEAST(8|16|32|64))_(MIN|MAX|C|WIDTH)"
    r"|(PTRDIFF|SIG_ATOMIC|SIZE|WCHAR|WINT)_(MIN|MAX|WIDTH)|NULL|offsetof|linux|unix"
)


def is_cxx_macro(name: str) -> bool:
    """Whether C++ would read ``name`` as a macro where the header uses it."""
    return name in C_MACROS or _HEADER_MACROS.fullmatch(name) is not None


class SchemaError(ValueError):
    """A schema that cannot work, found when it is loaded."""

    def __init__(self, reason: str, field: Optional[str] = None) -> None:
        self.reason = reason
        self.field = field
        super().__init__(f"field {field!r}: {reason}" if field is not None else reason)


class RecordError(ValueError):
    """Bits, frames or values refused by a schema."""

    def __init__(self, reason: str, field: Optional[str] = None) -> None:
        self.reason = reason
        self.field = field
        super().__init__(f"field {field!r}: {reason}" if field is not None else reason)


@dataclass(frozen=True)
class Field:
    """One field: its bits in the record are ``offset ... offset + width - 1``.

    A range has ``min``, ``max`` and ``step``; raw bits have ``min`` 0,
    ``max`` 2^width - 1 and ``step`` 1; an enum has its ``values``; a bool
    none of these."""

    name: str
    kind: str
    offset: int
    width: int
    min: Optional[int] = None
    max: Optional[int] = None
    step: Optional[int] = None
    values: Optional[Tuple[str, ...]] = None
    description: Optional[str] = None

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


@dataclass(frozen=True)
class DecodedRecord:
    status: str
    fields: Dict[str, object]
    missing: Tuple[int, ...]
    verified: bool


def upper_camel(name: str) -> str:
    """``altitude_m`` -> ``AltitudeM``: the C++ spelling of type and enumerator names."""
    return "".join(part[:1].upper() + part[1:] for part in name.split("_") if part)


def _width(levels: int) -> int:
    return (levels - 1).bit_length()


def _integer(value: object, what: str, field: Optional[str]) -> int:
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


def _check_identifier(name: object, what: str, field: Optional[str]) -> str:
    if not isinstance(name, str):
        raise SchemaError(f"{what} must be a text, not {type(name).__name__}", field)
    if not _IDENTIFIER.match(name):
        raise SchemaError(f"{what} {name!r} is not an identifier (letters, digits, _; not first a digit)", field)
    if keyword.iskeyword(name) or name in CXX_KEYWORDS:
        raise SchemaError(f"{what} {name!r} is a keyword of C++ or Python", field)
    if is_cxx_macro(name):
        raise SchemaError(f"{what} {name!r} is a macro in C++", field)
    if "__" in name or re.match(r"_[A-Z]", name):
        raise SchemaError(f"{what} {name!r} is reserved in C++ (double underscore or _ and a capital)", field)
    camel = upper_camel(name)
    if not camel or camel[0].isdigit():
        raise SchemaError(f"{what} {name!r} has no C++ type name (UpperCamel {camel!r})", field)
    return name


def _parse_field(index: int, entry: object, offset: int) -> Field:
    label = f"fields[{index}]"
    if not isinstance(entry, dict):
        raise SchemaError(f"{label} must be an object", None)
    if "name" not in entry:
        raise SchemaError(f"{label} has no name", None)
    name = _check_identifier(entry["name"], "name", label if not isinstance(entry["name"], str) else entry["name"])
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
        low = _integer(entry["min"], "min", name)
        high = _integer(entry["max"], "max", name)
        step = _integer(entry.get("step", 1), "step", name)
        if step < 1:
            raise SchemaError(f"step {step} must be 1 or more", name)
        if high <= low:
            raise SchemaError(f"max {high} must be above min {low} (fewer than 2 levels)", name)
        if (high - low) % step:
            raise SchemaError(f"max - min = {high - low} is not a multiple of step {step}", name)
        return Field(name, kind, offset, _width((high - low) // step + 1), low, high, step, None, description)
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
            if not isinstance(value, str) or not _IDENTIFIER.match(value):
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
    width = _integer(entry["bits"], "bits", name)
    if not 1 <= width <= MAX_RAW_BITS:
        raise SchemaError(f"bits {width} must be 1 ... {MAX_RAW_BITS}", name)
    return Field(name, kind, offset, width, 0, (1 << width) - 1, 1, None, description)


class Schema:
    """One record type, loaded from a schema file (``load``) or a dict (``from_dict``)."""

    name: str
    format: str
    check: Optional[str]
    fields: Tuple[Field, ...]
    data_bits: int
    bits: int
    bits_per_frame: int
    frames_per_record: int
    slot_seconds: float
    interval_slots: int
    start_every: int
    start_offset: int
    description: Optional[str]

    def __init__(self, d: Mapping[str, Any]) -> None:
        if not isinstance(d, Mapping):
            raise SchemaError("a schema must be a JSON object")
        unknown = sorted(set(d) - _TOP_KEYS)
        if unknown:
            raise SchemaError(f"unknown key {unknown[0]!r}; the keys are {', '.join(sorted(_TOP_KEYS))}")
        for key in ("name", "format", "fields"):
            if key not in d:
                raise SchemaError(f"the schema has no {key!r}")
        self.name = _check_identifier(d["name"], "the schema name", None)
        if not isinstance(d["format"], str) or d["format"] not in FORMATS:
            raise SchemaError(f"unknown format {d['format']!r}; one of {', '.join(FORMATS)}")
        self.format = d["format"]
        check = d.get("check")
        if check is not None and (not isinstance(check, str) or check not in _crc.CHECKS):
            raise SchemaError(f"unknown check {check!r}; one of {', '.join(_crc.CHECKS)}")
        self.check = check
        description = d.get("description")
        if description is not None and not isinstance(description, str):
            raise SchemaError("description must be a text")
        self.description = description
        self.interval_slots = _integer(d.get("interval_slots", 1), "interval_slots", None)
        if self.interval_slots < 1:
            raise SchemaError(f"interval_slots {self.interval_slots} must be 1 or more")
        start = d.get("start_slots", {"every": 1, "offset": 0})
        if not isinstance(start, dict):
            raise SchemaError('start_slots must be an object {"every": E, "offset": O}')
        unknown = sorted(set(start) - {"every", "offset"})
        if unknown:
            raise SchemaError(f"unknown key {unknown[0]!r} in start_slots; the keys are every, offset")
        self.start_every = _integer(start.get("every", 1), "start_slots.every", None)
        self.start_offset = _integer(start.get("offset", 0), "start_slots.offset", None)
        if self.start_every < 1:
            raise SchemaError(f"start_slots.every {self.start_every} must be 1 or more")
        if not 0 <= self.start_offset < self.start_every:
            raise SchemaError(f"start_slots.offset {self.start_offset} must be 0 ... {self.start_every - 1}")

        self.bits_per_frame, self.slot_seconds, self._sequence_len = FORMATS[self.format]
        entries = d["fields"]
        if not isinstance(entries, list) or not entries:
            raise SchemaError("fields must be a non-empty list")
        if len(entries) > MAX_FIELDS:
            raise SchemaError(f"a schema has at most {MAX_FIELDS} fields, not {len(entries)}")
        limit = MAX_FRAMES * self.bits_per_frame
        check_bits = _crc.CHECKS[check].width if check else 0
        fields: List[Field] = []
        names: Dict[str, str] = {}
        offset = 0
        for index, entry in enumerate(entries):
            field = _parse_field(index, entry, offset)
            if field.name in names.values():
                raise SchemaError("the name is used twice", field.name)
            camel = upper_camel(field.name)
            if camel in names:
                raise SchemaError(f"fields {names[camel]!r} and {field.name!r} are both {camel!r} in C++", field.name)
            names[camel] = field.name
            offset += field.width
            if offset + check_bits > limit:
                raise SchemaError(
                    f"the record needs more than {MAX_FRAMES} {self.format} frames "
                    f"({offset + check_bits} bits or more{' with the check' if check else ''}, at most {limit})",
                    field.name,
                )
            fields.append(field)
        self.fields = tuple(fields)
        self._by_name = {field.name: field for field in fields}
        self.data_bits = offset
        self.bits = offset + check_bits
        self.frames_per_record = -(-self.bits // self.bits_per_frame)
        self._crc = _crc.CHECKS[check] if check else None
        self._identity_register = (
            _crc.compute(self._crc, self.identity.encode("utf-8")) if self._crc is not None else None
        )

    # ------------------------------------------------------------------ loading
    @classmethod
    def from_dict(cls, d: Mapping[str, Any]) -> "Schema":
        """The schema of a JSON object as ``json.load`` gives it: keys ``name``,
        ``format``, ``fields`` and optionally ``check``, ``interval_slots``,
        ``start_slots`` and ``description``. Raises ``SchemaError``, naming the
        field (``None`` for a top-level key) and the reason, for anything that
        cannot work."""
        return cls(d)

    @classmethod
    def load(cls, path: str) -> "Schema":
        """The schema in a JSON file. Raises ``OSError`` for a file that cannot
        be read and ``SchemaError`` for one that is no working schema."""
        with open(path, "rb") as file:
            raw = file.read()
        return cls.loads(raw)

    @classmethod
    def loads(cls, text: "str | bytes") -> "Schema":
        try:
            if isinstance(text, bytes):
                text = text.decode("utf-8")
            d = json.loads(text, object_pairs_hook=_no_duplicate_keys, parse_constant=_no_constant)
        except UnicodeDecodeError as error:
            raise SchemaError(f"not UTF-8 text: {error}") from None
        except json.JSONDecodeError as error:
            raise SchemaError(f"not JSON: {error}") from None
        except RecursionError:
            raise SchemaError("not JSON: nested too deeply") from None
        return cls(d)

    # ---------------------------------------------------------------- queries
    @property
    def identity(self) -> str:
        """The canonical text the check starts from: one line each for the
        name, the format, the check and every field (its name, kind and
        parameters), each ending in a newline. All ASCII."""
        lines = ["tolvek record", f"name {self.name}", f"format {self.format}", f"check {self.check or 'none'}"]
        lines += [field.identity() for field in self.fields]
        return "".join(line + "\n" for line in lines)

    @property
    def identity_register(self) -> Optional[int]:
        """The check's CRC register after the identity (None without a check)."""
        return self._identity_register

    @property
    def check_bits(self) -> int:
        return self._crc.width if self._crc is not None else 0

    @property
    def data_bytes(self) -> int:
        return (self.data_bits + 7) // 8

    @property
    def record_bytes(self) -> int:
        return (self.bits + 7) // 8

    def field(self, name: str) -> Field:
        return self._by_name[name]

    def field_frames(self, field: Field) -> range:
        """The frame positions carrying any bit of ``field``."""
        return range(field.offset // self.bits_per_frame, (field.offset + field.width - 1) // self.bits_per_frame + 1)

    def sequence_index(self, position: int) -> Optional[int]:
        """The sequence number frame ``position`` carries (None for jt9)."""
        if not 0 <= position < self.frames_per_record:
            raise ValueError(f"position {position} is not one of the record's {self.frames_per_record} frames")
        return None if self._sequence_len is None else position % self._sequence_len

    # ---------------------------------------------------------------- packing
    def levels(self, values: Mapping[str, object], *, clamp: bool = False) -> Tuple[List[int], int]:
        """Each field's level and the mask of fields that saturated (bit i
        for field i; only with ``clamp``)."""
        if not isinstance(values, Mapping):
            raise TypeError(f"values must be a mapping, not {type(values).__name__}")
        unknown = [name for name in values if name not in self._by_name]
        if unknown:
            raise RecordError("no such field in the schema", str(unknown[0]))
        levels: List[int] = []
        saturated = 0
        for index, field in enumerate(self.fields):
            if field.name not in values:
                raise RecordError("missing", field.name)
            level, clamped = _level(field, values[field.name], clamp)
            levels.append(level)
            saturated |= clamped << index
        return levels, saturated

    def pack(self, values: Mapping[str, object], *, clamp: bool = False) -> bytes:
        """The record's ``ceil(bits / 8)`` bytes. Every field must be given, in
        its units (an int, a bool, an enum's name). Raises ``RecordError`` (a
        ``ValueError``) naming the field for a missing or unknown name, a
        value out of range or between steps, unless ``clamp=True``, which
        saturates as the tracker does; ``TypeError`` for a wrong type."""
        levels, _ = self.levels(values, clamp=clamp)
        return self.pack_levels(levels)

    def pack_levels(self, levels: Sequence[int]) -> bytes:
        value = 0
        for field, level in zip(self.fields, levels):
            value |= level << field.offset
        if self._crc is not None:
            value |= self._check_of(value) << self.data_bits
        return value.to_bytes(self.record_bytes, "little")

    def _check_of(self, data_value: int) -> int:
        assert self._crc is not None
        return _crc.compute(self._crc, data_value.to_bytes(self.data_bytes, "little"), self._identity_register)

    def unpack(self, data: bytes) -> Dict[str, object]:
        """The fields of a record's ``ceil(bits / 8)`` bytes. Raises
        ``RecordError`` for another length, bits set beyond the record, a
        failed check, or a level beyond a field's range."""
        data = bytes(data)
        if len(data) != self.record_bytes:
            raise RecordError(f"a {self.name} record is {self.record_bytes} bytes, not {len(data)}")
        return self._unpack_value(int.from_bytes(data, "little"), self.record_bytes * 8)

    def _unpack_value(self, value: int, total_bits: int) -> Dict[str, object]:
        if value >> self.bits:
            raise RecordError(f"bits beyond the record's {self.bits} are set")
        if self._crc is not None:
            data_value = value & ((1 << self.data_bits) - 1)
            if value >> self.data_bits != self._check_of(data_value):
                raise RecordError("check failed")
        return {field.name: _value(field, (value >> field.offset) & ((1 << field.width) - 1)) for field in self.fields}

    def encode(self, values: Mapping[str, object], *, clamp: bool = False) -> List[str]:
        """The record's frames (``frames_per_record`` texts of 13 characters)."""
        from framedecode import encode_frames

        return encode_frames(self.format, self.pack(values, clamp=clamp), self.bits)

    def decode(self, frames: Sequence[str]) -> Dict[str, object]:
        """The fields of a record's frames, all present and in order. Raises
        ``RecordError`` for a wrong count, a text that is no frame of the
        format, a wrong sequence character, or what ``unpack`` refuses."""
        if isinstance(frames, (str, bytes)):
            raise TypeError("frames must be a sequence of texts, not a single text")
        frames = list(frames)
        if len(frames) != self.frames_per_record:
            raise RecordError(f"a {self.name} record has {self.frames_per_record} frames, not {len(frames)}")
        return self._unpack_value(self._frames_value(frames, range(len(frames))), self.bits)

    def _frames_value(self, frames: Sequence[object], positions: Sequence[int]) -> int:
        """The bits of the frames at ``positions``, each at its place in the
        record, after checking every frame and its sequence character."""
        from framedecode import check_frame, decode_frames

        value = 0
        for position in positions:
            frame = frames[position]
            try:
                sequence = check_frame(self.format, frame, position)
            except ValueError as error:
                raise RecordError(str(error)) from None
            expected = self.sequence_index(position)
            if expected is not None and sequence != expected:
                raise RecordError(f"frame {position} {frame!r} carries sequence number {sequence}, not {expected}")
            bits = int.from_bytes(decode_frames(self.format, [frame]), "little")
            value |= bits << (position * self.bits_per_frame)
        return value

    def decode_frames(self, frames: Sequence[Optional[str]]) -> DecodedRecord:
        """A record from the frames received, in record order, None where
        missing. Complete: every field, ``verified`` when the check passed.
        Partial: the fields lying wholly in received frames, never verified.
        Raises ``RecordError`` for a failed check (all frames present), a
        received field holding a level beyond its range, a text that is no
        frame or carries the wrong sequence character, or bits set beyond the
        record in its last frame."""
        if isinstance(frames, (str, bytes)):
            raise TypeError("frames must be a sequence of texts, not a single text")
        frames = list(frames)
        if len(frames) != self.frames_per_record:
            raise RecordError(f"a {self.name} record has {self.frames_per_record} frames, not {len(frames)}")
        missing = tuple(i for i, frame in enumerate(frames) if frame is None)
        if not missing:
            return DecodedRecord("complete", self.decode(frames), (), self._crc is not None)  # type: ignore[arg-type]
        received = [i for i, frame in enumerate(frames) if frame is not None]
        value = self._frames_value(frames, received)
        last = self.frames_per_record - 1
        if last in received and value >> self.bits:
            raise RecordError(f"bits beyond the record's {self.bits} are set")
        have = set(received)
        fields = {
            field.name: _value(field, (value >> field.offset) & ((1 << field.width) - 1))
            for field in self.fields
            if all(position in have for position in self.field_frames(field))
        }
        return DecodedRecord("partial", fields, missing, False)

    def describe(self) -> List[Dict[str, object]]:
        """Each field's place: name, kind, first bit, width, frames carrying it."""
        rows: List[Dict[str, object]] = []
        for field in self.fields:
            frames = self.field_frames(field)
            rows.append(
                {"name": field.name, "kind": field.kind, "offset": field.offset, "width": field.width,
                 "frames": list(frames)}
            )
        return rows

    def __repr__(self) -> str:
        return f"<Schema {self.name} {self.format} {self.bits} bits in {self.frames_per_record} frames>"


def _level(field: Field, value: object, clamp: bool) -> Tuple[int, int]:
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


def _value(field: Field, level: int) -> object:
    if field.kind == "bool":
        return bool(level)
    if level >= field.levels:
        raise RecordError(f"level {level} beyond the range's {field.levels} levels", field.name)
    if field.kind == "enum":
        assert field.values is not None
        return field.values[level]
    assert field.min is not None and field.step is not None
    return field.min + level * field.step


def _no_duplicate_keys(pairs: List[Tuple[str, object]]) -> Dict[str, object]:
    d: Dict[str, object] = {}
    for key, value in pairs:
        if key in d:
            raise SchemaError(f"key {key!r} appears twice in one object")
        d[key] = value
    return d


def _no_constant(name: str) -> object:
    raise SchemaError(f"{name} is not a JSON number")
