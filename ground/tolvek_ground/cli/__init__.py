# SPDX-License-Identifier: MIT
"""The tolvek-ground command: its parser, its subcommands and its exit statuses.

This package is the only one that knows the command line: the others raise
exceptions with the facts as attributes, and ``main`` turns each into a
message on standard error and a status (see ``errors``).
"""

from __future__ import annotations

import argparse
import os
import sqlite3
import sys
from typing import NoReturn, Optional, Sequence

from ..records import RecordError, SchemaError
from ..spots import SourceError
from ..station import StoreError
from ..station.store import damaged
from . import (export_command, listen_command, query_command, record_commands, schedule_command, serve_command,
               station_commands, subscribe_command, upload_command)
from . import gfs_command, predict_command
from . import run_command
from .errors import INTERRUPTED, READER_GONE, TROUBLE, BadInput
from .output import quiet_stdout
from .text import shown

PROGRAM = "tolvek-ground"


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise BadInput(f"{self.prog}: {message}")

    def _print_message(self, message: str, file: Optional[object] = None) -> None:
        # Help and usage: a write that fails is an error, as any other.
        if message:
            out = sys.stdout if file is None else file
            if out is None:
                raise BadInput("standard output is closed")
            out.write(message)  # type: ignore[attr-defined]
            out.flush()  # type: ignore[attr-defined]


def build_parser() -> argparse.ArgumentParser:
    """The program's parser. A subcommand sets ``run``, a function of the
    parsed arguments returning the exit status; it raises ``BadInput`` for bad
    input before writing anything to standard output."""
    parser = _Parser(prog=PROGRAM, description="Telemetry records: schemas, frames, spots and the station.")
    subparsers = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)
    record_commands.register(subparsers)
    station_commands.register(subparsers)
    query_command.register(subparsers)
    listen_command.register(subparsers)
    subscribe_command.register(subparsers)
    export_command.register(subparsers)
    serve_command.register(subparsers)
    schedule_command.register(subparsers)
    upload_command.register(subparsers)
    predict_command.register(subparsers)
    gfs_command.register(subparsers)
    run_command.register(subparsers)
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    if sys.stderr is None:
        # Messages have nowhere to go, and must not go to standard output.
        sys.stderr = open(os.devnull, "w")
    database: Optional[str] = None                 # named in a database's failure
    try:
        args = build_parser().parse_args(argv)
        database = getattr(args, "db", None)
        return int(args.run(args))
    except BadInput as error:
        return _fail(str(error))
    except (SchemaError, RecordError) as error:
        return _fail(shown(str(error)))
    except SourceError as error:
        return _fail(f"{shown(error.path)}: {shown(error.reason)}")
    except StoreError as error:
        return _fail(f"{shown(error.path)}: {shown(error.reason)}")
    except sqlite3.DatabaseError as error:
        # The database failed under the command: damaged, a full disk, a lock held too long.
        what = "damaged" if damaged(error) else "failed"
        return _fail(f"{shown(database or 'database')}: {what}: {shown(str(error))}")
    except BrokenPipeError:
        quiet_stdout()
        return READER_GONE
    except OSError as error:
        # A source that vanished or failed after it was opened, or a write
        # that failed (what could not be written must not be tried again at exit).
        quiet_stdout()
        where = error.filename if isinstance(error.filename, str) else "writing"
        return _fail(f"{shown(where)}: {shown(error.strerror or str(error))}")
    except KeyboardInterrupt:
        return _fail("interrupted; what was committed stays, and running again finishes the work", INTERRUPTED)
    except SystemExit as exit:
        # argparse's exit after --help: the help was written, or _print_message raised.
        return int(exit.code or 0) if isinstance(exit.code, int) else TROUBLE


def _fail(message: str, status: int = TROUBLE) -> int:
    try:
        print(message if message.startswith(PROGRAM) else f"{PROGRAM}: {message}", file=sys.stderr)
    except OSError:
        pass
    return status
