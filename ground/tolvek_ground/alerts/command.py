# SPDX-License-Identifier: MIT
"""Events to a program: run once per event, no shell between, with the
event's JSON object (``Event.as_dict``) on its standard input and
``TOLVEK_EVENT_ID`` in its environment. Exit status 0 is delivered; any
other, or no end within the timeout (the program and what it started are
killed), is a failure another run may mend. The secrets the station reads
from its environment are not passed on."""

from __future__ import annotations

import os
import signal
import subprocess
from dataclasses import dataclass

from .channel import DeliveryFailed
from .events import Event

#: What is kept of the program's error output for the failure's reason.
_REASON_BYTES = 4096


@dataclass(frozen=True)
class CommandSettings:
    argv: tuple[str, ...]
    timeout_seconds: float = 30.0
    hidden_variables: tuple[str, ...] = ()     # environment variables holding the station's secrets


def _last_line(data: bytes) -> str:
    lines = data[-_REASON_BYTES:].decode("utf-8", "replace").strip().splitlines()
    return lines[-1][:200] if lines else ""


class Command:
    def __init__(self, settings: CommandSettings) -> None:
        self.settings = settings

    def send(self, event: Event) -> None:
        environment = {name: value for name, value in os.environ.items()
                       if name not in self.settings.hidden_variables}
        environment["TOLVEK_EVENT_ID"] = event.id
        program = self.settings.argv[0]
        try:
            process = subprocess.Popen(self.settings.argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, env=environment, start_new_session=True)
        except OSError as error:
            # Missing or not executable: a fault of the configuration, no later run mends it.
            raise DeliveryFailed(f"{program}: {error.strerror or error}", False) from None
        try:
            _, errors = process.communicate((event.as_json() + "\n").encode("utf-8"),
                                            timeout=self.settings.timeout_seconds)
        except subprocess.TimeoutExpired:
            _kill_group(process)
            process.wait()
            for stream in (process.stdin, process.stderr):
                if stream is not None:
                    stream.close()
            raise DeliveryFailed(f"{program}: no end within {self.settings.timeout_seconds:g} s, killed",
                                 True) from None
        if process.returncode != 0:
            status = (f"killed by signal {-process.returncode}" if process.returncode < 0
                      else f"exit status {process.returncode}")
            said = _last_line(errors)
            raise DeliveryFailed(f"{program}: {status}" + (f": {said}" if said else ""), True)


def _kill_group(process: subprocess.Popen) -> None:
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
