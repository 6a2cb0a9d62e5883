# SPDX-License-Identifier: MIT
"""python3 -m tolvek_ground: the tolvek-ground command."""

import sys

from .cli import main

# Guarded: the processes that make records load this module again as they start.
if __name__ == "__main__":
    sys.exit(main())
