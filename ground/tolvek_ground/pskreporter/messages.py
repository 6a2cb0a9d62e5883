# SPDX-License-Identifier: MIT
"""PSK Reporter's MQTT messages, read as the untrusted text they are.

Each message is one reception report, a JSON object: ``sq`` (sequence),
``f`` (Hz), ``md`` (mode), ``rp`` (SNR), ``t`` (Unix seconds), ``sc`` and
``sl`` (the sender's call and locator), ``rc`` and ``rl`` (the receiver's),
``sa`` and ``ra`` (their ADIF countries) and ``b`` (the band); ``t_tx``,
where present, is the start of the transmission.

The decoding programs report an FT4 ``CQ`` with the message's second word
as the sender's call, so a report of sender ``4N0CIYHRZZ`` is a frame
``CQ 4N0CIYHRZZ`` heard by the receiver. A message that is no JSON object,
has a field of the wrong type or an absurd value is dropped, its reason
counted; nothing in it can make reading fail.
"""

from __future__ import annotations

import json
import math
from typing import Any, Union

from ..records.slots import slot_of
from ..spots import Spot

#: Messages longer than this are dropped unparsed (those over the subscription's
#: packet limit never arrive); PSK Reporter's are a few hundred bytes.
MOST_BYTES = 2048
FT4_SLOT_SECONDS = 7.5
# Without ``t_tx`` the report's time is when the receiver's program decoded
# the frame, about a slot after its slot began: the slot taken is the one
# that began 3.75 to 11.25 seconds before it.
_DECODED_AFTER = FT4_SLOT_SECONDS / 2
_EARLIEST = 946_684_800                       # 2000-01-01: no report is older
_AHEAD_SECONDS = 86_400.0                     # a receiver's clock may be wrong, not a day ahead
_SNR = range(-60, 61)
_HZ = (100_000, 10_000_000_000)               # 100 kHz ... 10 GHz


def _whole(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def _call(value: Any) -> bool:
    return isinstance(value, str) and 0 < len(value) <= 16 and value.isascii() and value.isprintable() \
        and " " not in value


def _locator(value: Any) -> bool:
    if value is None or value == "":
        return True
    return isinstance(value, str) and len(value) <= 10 and value.isascii() and value.isalnum()


def spot_of(payload: bytes, line: int, now: float) -> Union[Spot, str]:
    """The spot a message reports, or the reason it is dropped."""
    if len(payload) > MOST_BYTES:
        return "too long"
    try:
        report = json.loads(payload)
    except (ValueError, RecursionError):
        return "not JSON"
    if not isinstance(report, dict):
        return "not a JSON object"
    mode, sender, receiver = report.get("md"), report.get("sc"), report.get("rc")
    if mode != "FT4":
        return "other mode"
    if not _call(sender):
        return "bad sender call"
    if not _call(receiver):
        return "bad receiver call"
    if not _locator(report.get("sl")) or not _locator(report.get("rl")):
        return "bad locator"
    hertz, snr = report.get("f"), report.get("rp")
    if not _whole(hertz) or not _HZ[0] <= hertz < _HZ[1]:
        return "bad frequency"
    if not _whole(snr) or snr not in _SNR:
        return "bad snr"
    reported, sent = report.get("t"), report.get("t_tx")
    if not _whole(reported) or not _EARLIEST <= reported <= now + _AHEAD_SECONDS:
        return "bad time"
    if sent is not None and (not _whole(sent) or not reported - 60 <= sent <= reported):
        return "bad time"
    slot = slot_of(sent, FT4_SLOT_SECONDS) if sent is not None else \
        math.floor((reported - _DECODED_AFTER) / FT4_SLOT_SECONDS)
    return Spot(math.floor(slot * FT4_SLOT_SECONDS), "ft4", float(hertz), snr, receiver, report.get("rl") or "",
                sender, report.get("sl") or "", None, "CQ " + sender, line)
