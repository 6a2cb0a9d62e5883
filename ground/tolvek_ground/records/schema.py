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
import re
from dataclasses import dataclass
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

from . import crc as _crc
from .errors import RecordError, SchemaError
from .field import Field, int32, level_of, parse_field, value_of
from .names import check_identifier, cxx_type_names, upper_camel
from .roles import roles_of
from .slots import slots_before_time_end

#: Per format: bits a frame carries, seconds a slot lasts, how many sequence
#: characters the format counts through (None: it has none).
FORMATS: Dict[str, Tuple[int, float, Optional[int]]] = {
    "wspr": (39, 120.0, 3),
    "ft4": (32, 7.5, 10),
    "jt9": (63, 60.0, None),
}
MAX_FRAMES = 8
MAX_FIELDS = 64
# Digits of a JSON integer read at all.
_MAX_DIGITS = 64
_TOP_KEYS = {"name", "flight", "format", "check", "fields", "interval_slots", "start_slots", "description"}
# A flight key: a payload call sign such as VK3ABC-11, in the identity's ASCII.
_FLIGHT_KEY = re.compile(r"[A-Za-z0-9](?:[A-Za-z0-9_./+-]{0,38}[A-Za-z0-9])?")

@dataclass(frozen=True)
class DecodedRecord:
    status: str
    fields: Dict[str, object]
    missing: Tuple[int, ...]
    verified: bool

class Schema:
    """One record type, loaded from a schema file (``load``) or a dict (``from_dict``)."""

    name: str
    flight: Optional[str]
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
        self.name = check_identifier(d["name"], "the schema name", None)
        if not isinstance(d["format"], str) or d["format"] not in FORMATS:
            raise SchemaError(f"unknown format {d['format']!r}; one of {', '.join(FORMATS)}")
        self.format = d["format"]
        check = d.get("check")
        if check is not None and (not isinstance(check, str) or check not in _crc.CHECKS):
            raise SchemaError(f"unknown check {check!r}; one of {', '.join(_crc.CHECKS)}")
        self.check = check
        flight = d.get("flight")
        if flight is not None:
            if not isinstance(flight, str) or not _FLIGHT_KEY.fullmatch(flight):
                raise SchemaError(f"flight {flight!r} must be 1 to 40 letters, digits and _ . / + - "
                                  "(a payload call sign such as VK3ABC-11), starting and ending with a letter or digit")
            if check is None:
                raise SchemaError("a flight key tells flights apart through the check: give the schema a check")
        self.flight = flight
        description = d.get("description")
        if description is not None and not isinstance(description, str):
            raise SchemaError("description must be a text")
        self.description = description
        self.interval_slots = int32(d.get("interval_slots", 1), "interval_slots", None)
        if self.interval_slots < 1:
            raise SchemaError(f"interval_slots {self.interval_slots} must be 1 or more")
        start = d.get("start_slots", {"every": 1, "offset": 0})
        if not isinstance(start, dict):
            raise SchemaError('start_slots must be an object {"every": E, "offset": O}')
        unknown = sorted(set(start) - {"every", "offset"})
        if unknown:
            raise SchemaError(f"unknown key {unknown[0]!r} in start_slots; the keys are every, offset")
        self.start_every = int32(start.get("every", 1), "start_slots.every", None)
        self.start_offset = int32(start.get("offset", 0), "start_slots.offset", None)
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
            field = parse_field(index, entry, offset)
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
        self._roles = roles_of(fields)
        self.data_bits = offset
        self.bits = offset + check_bits
        self.frames_per_record = -(-self.bits // self.bits_per_frame)
        # As the header's schedule asserts: a record starting in any slot of
        # the first start period still ends before 32-bit time does.
        span = (self.frames_per_record - 1) * self.interval_slots + 1
        slots = slots_before_time_end(round(self.slot_seconds * 1000))
        time_holds = f"the {slots} {self.format} slots of the tracker's 32-bit time (1970 ... 2106)"
        if span > slots:
            raise SchemaError(f"interval_slots {self.interval_slots}: a record of {self.frames_per_record} frames "
                              f"takes {span} slots, more than {time_holds}")
        if self.start_every > slots + 1 - span:
            raise SchemaError(f"start_slots.every {self.start_every} must be at most {slots + 1 - span}, so that a "
                              f"record of {span} slot{'s' if span > 1 else ''} starting anywhere in its period ends "
                              f"within {time_holds}")
        generated = cxx_type_names(self.name, [f.name for f in fields if f.kind == "enum"])
        for field in fields:
            if field.name in generated:
                raise SchemaError(f"the name is the C++ name of the generated type {field.name}", field.name)
        self.definition: Dict[str, Any] = dict(d)
        self._crc = _crc.CHECKS[check] if check else None
        self._identity_register = (
            _crc.compute(self._crc, self.identity.encode("utf-8")) if self._crc is not None else None
        )
        self._check_term = (None if self._crc is None or self._identity_register is None else
                            _crc.identity_term(self._crc, self._identity_register, self.data_bytes))

    # ------------------------------------------------------------------ loading
    @classmethod
    def from_dict(cls, d: Mapping[str, Any]) -> "Schema":
        """The schema of a JSON object as ``json.load`` gives it: keys ``name``,
        ``format``, ``fields`` and optionally ``flight``, ``check``, ``interval_slots``,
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
            d = json.loads(text, object_pairs_hook=_no_duplicate_keys, parse_constant=_no_constant,
                           parse_int=_bounded_int)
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
        name, the flight key if there is one, the format, the check and every
        field (its name, kind and parameters), each ending in a newline. All
        ASCII. A schema without a flight key has the identity it had before
        keys existed, so its check values stay those of its flying trackers."""
        lines = ["tolvek record", f"name {self.name}"]
        if self.flight is not None:
            lines.append(f"flight {self.flight}")
        lines += [f"format {self.format}", f"check {self.check or 'none'}"]
        lines += [field.identity() for field in self.fields]
        return "".join(line + "\n" for line in lines)

    @property
    def flight_name(self) -> str:
        """The name the station keeps this schema's records under: its
        flight key, else its name (as before keys existed)."""
        return self.flight if self.flight is not None else self.name

    @property
    def identity_register(self) -> Optional[int]:
        """The check's CRC register after the identity (None without a check)."""
        return self._identity_register

    @property
    def check_term(self) -> Optional[int]:
        """The identity's part of every check value (None without a check):
        a record's check is the CRC from 0 of its data bytes xor this."""
        return self._check_term

    def data_check(self, data_value: int) -> int:
        """The CRC from 0 of a record's data bits, which ``check_term`` completes."""
        assert self._crc is not None
        return _crc.compute(self._crc, data_value.to_bytes(self.data_bytes, "little"), 0)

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

    def role(self, role: str) -> Optional[Field]:
        """The field of a role (``latitude``, ``altitude`` ...), or None."""
        name = self._roles.get(role)
        return None if name is None else self._by_name[name]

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
            level, clamped = level_of(field, values[field.name], clamp)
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
        return self._unpackvalue_of(int.from_bytes(data, "little"), self.record_bytes * 8)

    def _unpackvalue_of(self, value: int, total_bits: int) -> Dict[str, object]:
        if value >> self.bits:
            raise RecordError(f"bits beyond the record's {self.bits} are set")
        if self._crc is not None:
            data_value = value & ((1 << self.data_bits) - 1)
            if value >> self.data_bits != self._check_of(data_value):
                raise RecordError("check failed")
        return {field.name: value_of(field, (value >> field.offset) & ((1 << field.width) - 1)) for field in self.fields}

    def encode(self, values: Mapping[str, object], *, clamp: bool = False) -> List[str]:
        """The record's frames (``frames_per_record`` texts of 13 characters)."""
        levels, _ = self.levels(values, clamp=clamp)
        return self.encode_levels(levels)

    def encode_levels(self, levels: Sequence[int]) -> List[str]:
        """The frames of each field's level, as ``levels`` gives them."""
        from framedecode import encode_frames

        return encode_frames(self.format, self.pack_levels(levels), self.bits)

    def decode(self, frames: Sequence[str]) -> Dict[str, object]:
        """The fields of a record's frames, all present and in order. Raises
        ``RecordError`` for a wrong count, a text that is no frame of the
        format, a wrong sequence character, or what ``unpack`` refuses."""
        if isinstance(frames, (str, bytes)):
            raise TypeError("frames must be a sequence of texts, not a single text")
        frames = list(frames)
        if len(frames) != self.frames_per_record:
            raise RecordError(f"a {self.name} record has {self.frames_per_record} frames, not {len(frames)}")
        return self._unpackvalue_of(self._framesvalue_of(frames, range(len(frames))), self.bits)

    def _framesvalue_of(self, frames: Sequence[object], positions: Sequence[int]) -> int:
        """The bits of the frames at ``positions``, each at its place in the
        record, after checking every frame and its sequence character."""
        value = 0
        for position in positions:
            value |= self.frame_bits(frames[position], position)
        return value

    def frame_bits(self, frame: object, position: int) -> int:
        """The bits a frame holds at ``position``, at their place in the
        record; ``RecordError`` for a text that is no frame of the format or
        carries another sequence character."""
        from framedecode import check_frame, decode_frames

        try:
            sequence = check_frame(self.format, frame, position)
        except ValueError as error:
            raise RecordError(str(error)) from None
        expected = self.sequence_index(position)
        if expected is not None and sequence != expected:
            raise RecordError(f"frame {position} {frame!r} carries sequence number {sequence}, not {expected}")
        return int.from_bytes(decode_frames(self.format, [frame]), "little") << (position * self.bits_per_frame)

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
        value = self._framesvalue_of(frames, received)
        last = self.frames_per_record - 1
        if last in received and value >> self.bits:
            raise RecordError(f"bits beyond the record's {self.bits} are set")
        have = set(received)
        fields = {
            field.name: value_of(field, (value >> field.offset) & ((1 << field.width) - 1))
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


def _no_duplicate_keys(pairs: List[Tuple[str, object]]) -> Dict[str, object]:
    d: Dict[str, object] = {}
    for key, value in pairs:
        if key in d:
            raise SchemaError(f"key {key!r} appears twice in one object")
        d[key] = value
    return d


def _bounded_int(text: str) -> int:
    # Far beyond any field's 32 bits, and short of Python's own limit on
    # converting digits, which would raise a plain ValueError.
    if len(text.lstrip("-")) > _MAX_DIGITS:
        raise SchemaError(f"an integer of {len(text.lstrip('-'))} digits is outside the 32-bit integers")
    return int(text)


def _no_constant(name: str) -> object:
    raise SchemaError(f"{name} is not a JSON number")
