# SPDX-License-Identifier: MIT
"""The tolvek-ground command: its parser, its subcommands and its exit statuses.

This package is the only one that knows the command line: the others raise
exceptions with the facts as attributes, and ``main`` turns each into a
message on standard error and a status (see ``errors``).
"""

from __future__ import annotations

import argparse
import os
import sys
import types
from typing import NoReturn, Optional, Sequence, Union

from ..records import RecordError, SchemaError
from .errors import INTERRUPTED, READER_GONE, TROUBLE, BadInput
from .output import quiet_stdout
from .text import shown

PROGRAM = "tolvek-ground"

#: Each subcommand, and the module of this package whose ``register`` adds it
#: (with the others of that module), in the order of the program's help. A
#: run imports the module of its command alone, and builds only its parser
#: where the module's ``REGISTER`` names what adds it, so that a command
#: loads what it uses and no more; a new command is a line here.
COMMANDS = {
    "header": "record_commands",
    "pack": "record_commands",
    "unpack": "record_commands",
    "describe": "record_commands",
    "ingest": "station_commands",
    "records": "station_commands",
    "decode": "station_commands",
    "flight": "flight_command",
    "query": "query_command",
    "listen": "listen_command",
    "subscribe": "subscribe_command",
    "follow": "follow_command",
    "export": "export_command",
    "serve": "serve_command",
    "schedule": "schedule_command",
    "upload": "upload_command",
    "predict": "predict_command",
    "gfs": "gfs_command",
    "run": "run_command",
}


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise BadInput(f"{self.prog}: {message}")

    def _get_formatter(self) -> argparse.HelpFormatter:
        # The width argparse would take from shutil, which loads bz2 and lzma
        # for every option added (each is checked by a formatter).
        return self.formatter_class(prog=self.prog, width=_help_width())

    def _print_message(self, message: str, file: Optional[object] = None) -> None:
        # Help and usage: a write that fails is an error, as any other.
        if message:
            out = sys.stdout if file is None else file
            if out is None:
                raise BadInput("standard output is closed")
            out.write(message)  # type: ignore[attr-defined]
            out.flush()  # type: ignore[attr-defined]


def _help_width() -> int:
    """The width of help as argparse has it: the terminal's columns (COLUMNS
    if set, else the size of standard output's terminal, else 80), less 2."""
    try:
        columns = int(os.environ["COLUMNS"])
    except (KeyError, ValueError):
        columns = 0
    if columns <= 0:
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns or 80  # type: ignore[union-attr]
        except (AttributeError, ValueError, OSError):
            columns = 80
    return columns - 2


def build_parser(command: Optional[str] = None) -> argparse.ArgumentParser:
    """The program's parser: of every subcommand, or only of ``command``'s
    module where it names one. A subcommand sets ``run``, a function of the
    parsed arguments returning the exit status; it raises ``BadInput`` for bad
    input before writing anything to standard output."""
    parser = _Parser(prog=PROGRAM, description="Telemetry records: schemas, frames, spots and the station.")
    subparsers = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)
    if command in COMMANDS:
        # A module of several commands may name what adds each (its REGISTER):
        # a run then builds its own command's parser alone.
        module = _command_module(COMMANDS[command])
        getattr(module, "REGISTER", {}).get(command, module.register)(subparsers)
        return parser
    for name in dict.fromkeys(COMMANDS.values()):
        _command_module(name).register(subparsers)
    return parser


def _command_module(name: str) -> types.ModuleType:
    __import__(f"{__name__}.{name}")                    # the statement's road: seen by -X importtime
    return sys.modules[f"{__name__}.{name}"]


def _raised(module: str, name: str) -> Union[type, tuple]:
    """The exception class ``name`` of ``module`` (a leading dot: of this
    program) if that module was imported, else nothing to catch: a module
    not imported raised nothing."""
    loaded = sys.modules.get(__package__.rpartition(".")[0] + module if module.startswith(".") else module)
    return getattr(loaded, name) if loaded is not None else ()


def main(argv: Optional[Sequence[str]] = None) -> int:
    if sys.stderr is None:
        # Messages have nowhere to go, and must not go to standard output.
        sys.stderr = open(os.devnull, "w")
    database: Optional[str] = None                 # named in a database's failure
    try:
        argv = sys.argv[1:] if argv is None else list(argv)
        args = build_parser(argv[0] if argv else None).parse_args(argv)
        database = getattr(args, "db", None)
        return int(args.run(args))
    except BadInput as error:
        return _fail(str(error))
    except (SchemaError, RecordError) as error:
        return _fail(shown(str(error)))
    except _raised(".spots.model", "SourceError") as error:
        return _fail(f"{shown(error.path)}: {shown(error.reason)}")
    except _raised(".station.store", "StoreError") as error:
        return _fail(f"{shown(error.path)}: {shown(error.reason)}")
    except _raised("sqlite3", "DatabaseError") as error:
        from ..station.store import damaged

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
