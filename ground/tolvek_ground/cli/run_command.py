# SPDX-License-Identifier: MIT
"""The ``run`` subcommand: the station's configuration checked whole."""

from __future__ import annotations

import argparse

from .errors import BadInput
from .output import standard_output
from .text import shown


def register(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "run", help="check the station's configuration",
        description="Reads the station's configuration (TOML) and checks every key, type and value, naming the "
                    "file, the line and the key of the first that is bad; prints what it would run.")
    command.add_argument("--config", required=True, metavar="FILE", help="the station's configuration (TOML)")
    command.add_argument("--check", action="store_true", required=True,
                         help="only check the configuration (required: the check is what run does)")
    command.set_defaults(run=run_check)


def run_check(args: argparse.Namespace) -> int:
    from ..service.config import ConfigError, describe, load_config

    try:
        config = load_config(args.config)
    except ConfigError as error:
        where = f"{shown(error.path)}:{error.line}"
        raise BadInput(f"{where}: {shown(error.key)}: {error.reason}" if error.key else f"{where}: {error.reason}")
    except OSError as error:
        raise BadInput(f"{shown(args.config)}: {shown(error.strerror or str(error))}") from None
    out = standard_output()
    out.write(f"{shown(args.config)}: good\n")
    for line in describe(config):
        out.write(f"  {shown(line)}\n")
    out.flush()
    return 0
