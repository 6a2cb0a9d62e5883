# SPDX-License-Identifier: MIT
"""python3 -m tolvek_ground: the tolvek-ground command."""

import sys

from .cli import main

sys.exit(main())
