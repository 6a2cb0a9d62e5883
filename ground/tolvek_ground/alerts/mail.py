# SPDX-License-Identifier: MIT
"""Events by e-mail through an SMTP server: TLS first (STARTTLS on the
submission port, or TLS from the start), then the login, then one mail per
event. The server's certificate is verified against the system's
authorities, or against ``ca_file`` alone where one is given; the
password goes only to the server, over TLS."""

from __future__ import annotations

import smtplib
import ssl
from dataclasses import dataclass
from email.message import EmailMessage
from email.utils import formatdate, make_msgid
from typing import Optional

from .channel import DeliveryFailed
from .events import Event
from .message import body, title
from .secret import Secret

SECURITY = ("starttls", "tls")


@dataclass(frozen=True)
class MailSettings:
    host: str
    sender: str
    recipients: tuple[str, ...]
    port: int = 587
    security: str = "starttls"
    username: Optional[str] = None
    password: Optional[Secret] = None
    ca_file: Optional[str] = None
    timeout_seconds: float = 30.0


def message(settings: MailSettings, event: Event) -> EmailMessage:
    mail = EmailMessage()
    mail["From"] = settings.sender
    mail["To"] = ", ".join(settings.recipients)
    mail["Subject"] = title(event)
    mail["Date"] = formatdate(usegmt=True)
    mail["Message-ID"] = make_msgid(domain=settings.sender.rpartition("@")[2] or None)
    mail["X-Tolvek-Event"] = event.id
    mail.set_content(body(event) + "\n")
    return mail


def _transient(code: int) -> bool:
    """SMTP's own rule: 4xx replies are for now, 5xx for good."""
    return 400 <= code < 500


class Mail:
    def __init__(self, settings: MailSettings) -> None:
        self.settings = settings
        self._context = ssl.create_default_context(cafile=settings.ca_file)

    def send(self, event: Event) -> None:
        settings = self.settings
        try:
            if settings.security == "tls":
                client: smtplib.SMTP = smtplib.SMTP_SSL(settings.host, settings.port, timeout=settings.timeout_seconds,
                                                        context=self._context)
            else:
                client = smtplib.SMTP(settings.host, settings.port, timeout=settings.timeout_seconds)
            with client:
                if settings.security == "starttls":
                    client.ehlo()
                    if not client.has_extn("starttls"):
                        raise DeliveryFailed(f"{settings.host}: the server offers no STARTTLS", False)
                    client.starttls(context=self._context)
                if settings.username is not None and settings.password is not None:
                    client.ehlo_or_helo_if_needed()
                    if not client.has_extn("auth"):
                        raise DeliveryFailed(f"{settings.host}: the server offers no login", False)
                    client.login(settings.username, settings.password.reveal())
                client.send_message(message(settings, event))
        except smtplib.SMTPNotSupportedError as error:
            raise DeliveryFailed(f"{settings.host}: {str(error)[:200]}", False) from None
        except smtplib.SMTPRecipientsRefused as error:
            codes = [code for code, _ in error.recipients.values()]
            raise DeliveryFailed(f"{settings.host}: recipients refused: {_replies(error.recipients)}",
                                 all(_transient(code) for code in codes)) from None
        except smtplib.SMTPResponseException as error:
            said = error.smtp_error
            text = said.decode("utf-8", "replace") if isinstance(said, bytes) else str(said)
            raise DeliveryFailed(f"{settings.host}: {error.smtp_code} {text[:200]}",
                                 _transient(error.smtp_code)) from None
        except ssl.SSLCertVerificationError as error:
            raise DeliveryFailed(f"{settings.host}: the server's certificate: {error.verify_message}", False) from None
        except (smtplib.SMTPException, OSError) as error:
            # No answer, a connection lost or refused, TLS failing on the way: try again later.
            reason = "no answer in time" if isinstance(error, TimeoutError) else str(error)[:200]
            raise DeliveryFailed(f"{settings.host}: {reason}", True) from None


def _replies(recipients: dict) -> str:
    return "; ".join(f"{address} {code}" for address, (code, _) in list(recipients.items())[:5])
