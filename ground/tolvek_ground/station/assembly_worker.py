# SPDX-License-Identifier: MIT
"""A worker of ``AssemblyPool``: ``python3 -m tolvek_ground.station.assembly_worker``.

It reads from standard input the database's path, the definitions of the
flights' schemas and the tolerances, then (flights, window) after another
until its input ends, each a pickle; for each it writes the window's
records of each flight (places among the schemas; flights whose records
are alike share one list, see ``windows.window_rows``), as the serial
assembly makes them, or the exception that stopped it, as a pickle to its
standard output.

A worker ends quietly when the writer does, however it ends: Ctrl-C to the
process group is the writer's to report (it closes the workers' input), and
a writer killed leaves an input that ends or replies nobody reads.
"""

from __future__ import annotations

import os
import pickle
import signal
import sys
from typing import BinaryIO

from ..records import Schema
from .store import Store
from .windows import window_rows, window_slots


def serve(requests: BinaryIO, replies: BinaryIO) -> None:
    path, definitions, tolerances = pickle.load(requests)
    schemas = [Schema.from_dict(definition) for definition in definitions]
    slots = [window_slots(schema) for schema in schemas]
    with Store(path, read_only=True) as store:
        while True:
            try:
                flights, window = pickle.load(requests)
            except EOFError:
                return
            try:
                answer: object = window_rows(store, [schemas[flight] for flight in flights], window,
                                              slots[flights[0]], tolerances)
            except Exception as error:  # noqa: BLE001 - handed to the writer, which raises it
                answer = error
            pickle.dump(answer, replies)
            replies.flush()


def main() -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # The replies go to the standard output as it was; anything else printed goes to standard error.
    out = os.fdopen(os.dup(sys.stdout.fileno()), "wb")
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    try:
        serve(sys.stdin.buffer, out)
        out.close()
    except (OSError, EOFError, pickle.UnpicklingError):
        # The writer has gone (killed, or its pipes closed mid-message): nobody to tell.
        os._exit(1)


if __name__ == "__main__":
    main()
