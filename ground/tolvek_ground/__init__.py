# SPDX-License-Identifier: MIT
"""The tolvek ground station: telemetry records from received frames.

``Schema.load(path)`` reads a record schema (a JSON file); a schema packs
values into bits and frames (``pack``, ``encode``) and turns received frames
back into values (``decode``, ``decode_frames``). Frames are made and read by
the ``framedecode`` package beside this one.

The packages, by job: ``records`` (schemas), ``codegen`` (the C++ header),
``spots`` (spot files), ``assemble`` (records among others' traffic),
``station`` (the store and the pipeline into it), ``archive`` (the public
spot database), ``live`` (WSJT-X's UDP messages), ``pskreporter`` (PSK
Reporter's MQTT feed), ``sondehub`` (uploads to SondeHub's map), ``export``
and ``web`` (a flight's files and page) and ``cli`` (the command). Names load their modules when first used
(``lazy``), so that a command loads what it uses.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

from .lazy import lazy_package

if TYPE_CHECKING:
    from .records import DecodedRecord, Field, RecordError, Schema, SchemaError

#: The project's version (the build refuses to configure if it differs).
__version__ = "1.1.0"

__all__ = ["DecodedRecord", "Field", "RecordError", "Schema", "SchemaError"]

lazy_package(__name__, {name: ".records" for name in __all__})
