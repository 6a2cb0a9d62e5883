# SPDX-License-Identifier: MIT
"""python3 -m tolvek_ground.codegen SCHEMA [-o HEADER]: the header generator on its own.

A schema that cannot work, or a header that cannot be written, gives a
message on standard error and status 2, so a build stops with the reason.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import NoReturn, Optional, Sequence

from ..records import Schema, SchemaError
from . import generate, write_text

PROGRAM = "tolvek_ground.codegen"


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{PROGRAM}: {message}\n")


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = _Parser(prog=PROGRAM, description="Writes the C++ header of a record schema.")
    parser.add_argument("schema", help="the record's schema (JSON file)")
    parser.add_argument("-o", "--output", help="the header to write (default: standard output)")
    args = parser.parse_args(argv)
    try:
        schema = Schema.load(args.schema)
    except SchemaError as error:
        return _fail(f"{args.schema!r}: {error}")
    except OSError as error:
        return _fail(f"{args.schema!r}: cannot read: {error.strerror or error}")
    text = generate(schema, os.path.basename(args.schema))
    try:
        if args.output in (None, "-"):
            if sys.stdout is None:
                return _fail("standard output is closed")
            sys.stdout.write(text)
            sys.stdout.flush()
        else:
            write_text(args.output, text)
    except OSError as error:
        return _fail(f"cannot write {args.output or 'standard output'!r}: {error.strerror or error}")
    return 0


def _fail(message: str) -> int:
    print(f"{PROGRAM}: {message}", file=sys.stderr)
    return 2


sys.exit(main())
