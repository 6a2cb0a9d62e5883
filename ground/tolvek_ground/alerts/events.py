# SPDX-License-Identifier: MIT
"""An alert's event: what happened to which flight, and what caused it.

An event's identity is its kind, its flight, the rule's parameter where one
kind has several rules (an altitude, a region) and the record that caused
it, by slot (a flight is first heard once, so that kind has no slot in
its identity): the same records give the same identities however often they
are looked at, so a delivery remembered under an identity is never made
again, and a receiver may drop an identity it has seen.
"""

from __future__ import annotations

import json
import urllib.parse
from dataclasses import dataclass, field
from typing import Any, Optional

FIRST_HEARD = "first-heard"
HEARD_AGAIN = "heard-again"
SILENT = "silent"
BELOW = "below"
LANDED = "landed"
ENTERED = "entered"
LEFT = "left"
KINDS = (FIRST_HEARD, HEARD_AGAIN, SILENT, BELOW, LANDED, ENTERED, LEFT)
_ONCE = frozenset({FIRST_HEARD})


@dataclass(frozen=True)
class Event:
    kind: str
    flight: str
    time: float                      # Unix seconds: the causing record's start, or when a silence reached its hours
    slot: int                        # the causing record's slot (for a silence: the last record before it)
    parameter: Optional[str] = None  # the rule's altitude or region, where a kind has several rules
    details: dict[str, Any] = field(default_factory=dict, compare=False, hash=False)

    @property
    def id(self) -> str:
        """``kind:flight[:parameter]:slot`` (no slot for a first hearing),
        each part percent-escaped so that no two events share one."""
        parts = [self.kind, self.flight]
        if self.parameter is not None:
            parts.append(self.parameter)
        if self.kind not in _ONCE:
            parts.append(str(self.slot))
        return ":".join(urllib.parse.quote(part, safe="") for part in parts)

    def as_dict(self) -> dict[str, Any]:
        """The event as a receiver gets it (the webhook's body, the command's input)."""
        return {"id": self.id, "kind": self.kind, "flight": self.flight, "time": self.time, "slot": self.slot,
                "parameter": self.parameter, **self.details}

    def as_json(self) -> str:
        return json.dumps(self.as_dict(), ensure_ascii=False, allow_nan=False, separators=(",", ":"))
