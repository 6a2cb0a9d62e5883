# SPDX-License-Identifier: MIT
"""Events to an HTTP endpoint, one POST each.

Two forms: ``json``, the event's JSON object as the body (see
``Event.as_dict``); ``ntfy``, a notification as ntfy's publishing takes it
(the URL is the topic's, as https://ntfy.sh/TOPIC): the event in words as
a text body, with ``Title``, ``Priority`` and ``Tags`` headers. Both carry
the event's identity as ``Idempotency-Key``, so a receiver may drop a
repeat. A redirect is not followed: the event goes where it was sent.
"""

from __future__ import annotations

import base64
import time
from dataclasses import dataclass
from typing import Optional

from .. import __version__
from ..archive.http import RequestFailed, http_exchange, retry_after
from .channel import DeliveryFailed
from .events import Event
from .message import body, title
from .secret import Secret

USER_AGENT = f"tolvek-ground/{__version__} (alerts)"
STYLES = ("json", "ntfy")
NTFY_PRIORITIES = ("min", "low", "default", "high", "max", "urgent", "1", "2", "3", "4", "5")
#: Statuses another try may mend: the receiver busy or failing, not refusing.
_TRY_AGAIN = frozenset((408, 425, 429, 500, 502, 503, 504))


@dataclass(frozen=True)
class WebhookSettings:
    url: str
    style: str = "json"
    priority: Optional[str] = None       # ntfy's
    tags: tuple[str, ...] = ()           # ntfy's
    token: Optional[Secret] = None       # sent as "Authorization: Bearer"
    timeout_seconds: float = 15.0


def _header_text(text: str) -> str:
    """Header text as ntfy reads it: as it is if ASCII, else an RFC 2047
    encoded word."""
    if text.isascii() and text.isprintable():
        return text
    return "=?utf-8?b?" + base64.b64encode(text.encode("utf-8")).decode("ascii") + "?="


class Webhook:
    def __init__(self, settings: WebhookSettings) -> None:
        self.settings = settings

    def request(self, event: Event) -> tuple[bytes, dict[str, str]]:
        """The body and headers the event is sent with."""
        headers = {"User-Agent": USER_AGENT, "Idempotency-Key": event.id}
        if self.settings.token is not None:
            headers["Authorization"] = f"Bearer {self.settings.token.reveal()}"
        if self.settings.style == "ntfy":
            headers.update({"Content-Type": "text/plain; charset=utf-8", "Title": _header_text(title(event))})
            if self.settings.priority is not None:
                headers["Priority"] = self.settings.priority
            if self.settings.tags:
                headers["Tags"] = ",".join(self.settings.tags)
            return body(event).encode("utf-8"), headers
        headers["Content-Type"] = "application/json"
        return event.as_json().encode("utf-8"), headers

    def send(self, event: Event) -> None:
        data, headers = self.request(event)
        try:
            reply = http_exchange("POST", self.settings.url, data, headers, self.settings.timeout_seconds, 4096)
        except RequestFailed as failure:
            raise DeliveryFailed(failure.reason, failure.transient) from None
        if 200 <= reply.status < 300:
            return
        text = reply.body.decode("utf-8", "replace").strip().split("\n")[0][:200]
        reason = f"HTTP {reply.status}: {text}" if text else f"HTTP {reply.status}"
        if 300 <= reply.status < 400:
            raise DeliveryFailed(f"{reason} (a redirect, not followed)", False)
        transient = reply.status in _TRY_AGAIN
        raise DeliveryFailed(reason, transient, retry_after(reply.headers.get("Retry-After"), time.time())
                             if transient else None)
