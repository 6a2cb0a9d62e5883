# SPDX-License-Identifier: MIT
"""The exit statuses of tolvek-ground, and how each failure reaches one.

The convention is the one ``tolvek`` keeps, as grep and diff do:

- 0: done.
- 2: trouble. Bad input (a bad schema, value, frame, time or option, a
  source that is missing or no spot source, a database that is not a station
  database or is damaged) is refused before any work, with a message on
  standard error and nothing on standard output. A failure on the way (a
  failed write, a request that failed after its retries, a database that
  failed under the command) is reported with a message; what was committed
  before stays.
- 130: interrupted (Ctrl-C); what was committed stays.
- 141: the reader of standard output has gone (a closed pipe, as after
  ``| head``); nothing more is said.
"""

from __future__ import annotations

DONE = 0
TROUBLE = 2
INTERRUPTED = 130
READER_GONE = 141


class BadInput(Exception):
    """Input a command refuses, or a failure it reports; the message says
    what, with outside text already escaped."""
