# SPDX-License-Identifier: MIT
"""An SMTP submission server on loopback: Debian's aiosmtpd, requiring
STARTTLS (or TLS from the start) and a login (PLAIN or LOGIN) before mail, with
a certificate for 127.0.0.1 made by the openssl command for the test."""

from __future__ import annotations

import logging
import os
import socket
import ssl
import subprocess
import threading
import warnings
from typing import Optional

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

USER, PASSWORD = "flyer", "correct horse battery staple"

# The server's own account of the handshakes and logins the tests make fail on purpose.
logging.getLogger("mail.log").setLevel(logging.CRITICAL)
warnings.filterwarnings("ignore", message="Session.login_data is deprecated")


def make_certificate(folder: str) -> tuple[str, str]:
    """A self-signed certificate for 127.0.0.1 and localhost, and its key."""
    certificate, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", certificate],
                   check=True, capture_output=True)
    return certificate, key


def free_port() -> int:
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class Inbox:
    def __init__(self) -> None:
        self.mails: list[tuple[str, list[str], bytes]] = []
        self.logins: list[tuple[str, str]] = []        # (mechanism, user) of each accepted login
        self.arrived = threading.Event()
        self.refuse: Optional[str] = None              # an SMTP reply to give DATA instead of taking it

    async def handle_DATA(self, server, session, envelope) -> str:
        if self.refuse is not None:
            return self.refuse
        self.mails.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.original_content or envelope.content))
        self.arrived.set()
        return "250 OK"


class LocalSmtp:
    """``implicit``: TLS from the first byte (port 465's way) in place of STARTTLS."""

    def __init__(self, folder: str, implicit: bool = False) -> None:
        self.certificate, key = make_certificate(folder)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(self.certificate, key)
        self.inbox = Inbox()
        inbox = self.inbox

        def authenticator(server, session, envelope, mechanism, data) -> AuthResult:
            good = (isinstance(data, LoginPassword) and data.login.decode() == USER
                    and data.password.decode() == PASSWORD)
            if good:
                inbox.logins.append((mechanism, USER))
            return AuthResult(success=good, handled=False)

        self.port = free_port()
        # aiosmtpd counts only STARTTLS as TLS for its login rule; from the start, every byte is TLS.
        tls = (dict(ssl_context=context, auth_require_tls=False) if implicit
               else dict(tls_context=context, require_starttls=True, auth_require_tls=True))
        self.controller = Controller(self.inbox, hostname="127.0.0.1", port=self.port, auth_required=True,
                                     authenticator=authenticator, ready_timeout=10, **tls)
        self.controller.start()

    def close(self) -> None:
        self.controller.stop()
