# SPDX-License-Identifier: MIT
"""The ``run`` subcommand: the station as a service, from its configuration;
with ``--check``, the configuration checked whole and nothing run."""

from __future__ import annotations

import argparse

from .errors import BadInput
from .live_run import ended_by_signals
from .output import standard_output
from .text import shown


def register(subparsers: argparse._SubParsersAction) -> None:
    command = subparsers.add_parser(
        "run", help="run the station from its configuration: sources, page, uploads and alerts",
        description="Runs the whole station from its configuration (TOML): every source it names, the page, "
                    "SondeHub uploads and alerts, each retried on its own when it fails, until SIGTERM or "
                    "Ctrl-C. Logs one line per event on standard error. With --check, reads the configuration "
                    "and checks every key, type and value, naming the file, the line and the key of the first "
                    "that is bad, prints what it would run, and runs nothing.")
    command.add_argument("--config", required=True, metavar="FILE", help="the station's configuration (TOML)")
    command.add_argument("--check", action="store_true", help="only check the configuration")
    command.set_defaults(run=run_service)


def _load(path: str):
    from ..service.config import ConfigError, load_config

    try:
        return load_config(path)
    except ConfigError as error:
        where = f"{shown(error.path)}:{error.line}"
        raise BadInput(f"{where}: {shown(error.key)}: {error.reason}" if error.key else f"{where}: {error.reason}")
    except OSError as error:
        raise BadInput(f"{shown(path)}: {shown(error.strerror or str(error))}") from None


def run_service(args: argparse.Namespace) -> int:
    from ..service.config import describe

    config = _load(args.config)
    if args.check:
        out = standard_output()
        out.write(f"{shown(args.config)}: good\n")
        for line in describe(config):
            out.write(f"  {shown(line)}\n")
        out.flush()
        return 0
    from ..live.stop import Stop
    from ..service.log import Log
    from ..service.sources import TEST_CLOCK_VARIABLE, BadTestClock
    from ..service.station_service import NoFlight, Service
    from ..station import StoreError

    try:
        service = Service(config, Log())
    except NoFlight as error:
        raise BadInput(f"{shown(args.config)}: the flight {shown(error.flight)!r} is not in "
                       f"{shown(config.database)}: name its schema in schemas, or ingest its spots first") from None
    except StoreError as error:
        raise BadInput(f"{shown(error.path)}: {shown(error.reason)}") from None
    except BadTestClock as error:
        raise BadInput(f"{TEST_CLOCK_VARIABLE}: {shown(error.text)} is not ORIGIN,REAL_ORIGIN,SCALE "
                       "with a scale above 0 and at most 1000") from None
    stop = Stop()
    with ended_by_signals(stop.set):
        service.run(stop)
    return 0
