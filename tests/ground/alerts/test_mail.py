# SPDX-License-Identifier: MIT
"""Delivery by e-mail to a real SMTP server on loopback (aiosmtpd) that
requires STARTTLS and a login: the mail as sent, the server's certificate
verified (an unknown one refused), a wrong password refused for good and
the password never in what is said of it."""

from __future__ import annotations

import email
import email.policy
import os
import tempfile
import unittest

from tolvek_ground.alerts import DeliveryFailed, Event, Mail, MailSettings, Secret, SqliteMemory, deliver
from tolvek_ground.alerts.delivery import FAILED, SENT

from local_smtp import PASSWORD, USER, LocalSmtp
from test_delivery import Notes

EVENT = Event("below", "VK3ABC-11", 1_700_000_000.0, 4200, "3000m",
              {"latitude": -37.8, "longitude": 145.0, "altitude": 2950.0})


class MailTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.smtp = LocalSmtp(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.smtp.close()
        cls.folder.cleanup()

    def settings(self, **changes) -> MailSettings:
        values = dict(host="127.0.0.1", port=self.smtp.port, sender="station@example.org",
                      recipients=("flyer@example.org", "club@example.org"), username=USER,
                      password=Secret("test", PASSWORD), ca_file=self.smtp.certificate, timeout_seconds=10)
        values.update(changes)
        return MailSettings(**values)

    def test_sent_through_starttls_and_login(self):
        self.smtp.inbox.mails.clear()
        with SqliteMemory(os.path.join(self.folder.name, "memory.sqlite")) as memory:
            self.assertEqual(deliver(EVENT, "mail", Mail(self.settings()), memory, wait=lambda s: True), SENT)
            self.assertTrue(memory.seen(EVENT.id, "mail"))
        [(sender, recipients, data)] = self.smtp.inbox.mails
        self.assertEqual((sender, recipients), ("station@example.org", ["flyer@example.org", "club@example.org"]))
        mail = email.message_from_bytes(data, policy=email.policy.default)
        self.assertEqual(mail["Subject"], "VK3ABC-11 below 3000m")
        self.assertEqual(mail["X-Tolvek-Event"], "below:VK3ABC-11:3000m:4200")
        self.assertIn("At -37.80000, 145.00000, 2950 m", mail.get_content())
        self.assertEqual(self.smtp.inbox.logins[-1][1], USER)

    def test_tls_from_the_start(self):
        implicit = LocalSmtp(self.folder.name, implicit=True)
        self.addCleanup(implicit.close)
        Mail(self.settings(port=implicit.port, security="tls", ca_file=implicit.certificate)).send(EVENT)
        self.assertEqual(len(implicit.inbox.mails), 1)
        # STARTTLS asked of a server speaking TLS from the start gets no answer it can read.
        with self.assertRaises(DeliveryFailed):
            Mail(self.settings(port=implicit.port, ca_file=implicit.certificate, timeout_seconds=0.5)).send(EVENT)

    def test_refused(self):
        cases = [
            ("a wrong password", dict(password=Secret("test", "wrong")), "535", False),
            ("a certificate no authority vouches for", dict(ca_file=None), "certificate", False),
            ("no login where the server wants one", dict(username=None, password=None), "530", False),
            ("nobody listening", dict(port=1), "127.0.0.1", True),
        ]
        for name, changes, reason, transient in cases:
            with self.subTest(name):
                with self.assertRaises(DeliveryFailed) as caught:
                    Mail(self.settings(**changes)).send(EVENT)
                self.assertIn(reason, caught.exception.reason)
                self.assertEqual(caught.exception.transient, transient)
                self.assertNotIn(PASSWORD, caught.exception.reason)

    def test_server_trouble_for_now_is_tried_again(self):
        self.smtp.inbox.refuse = "451 try again later"
        self.addCleanup(setattr, self.smtp.inbox, "refuse", None)
        notes, waits = Notes(), []
        with SqliteMemory(os.path.join(self.folder.name, "trouble.sqlite")) as memory:
            from tolvek_ground.alerts import Retrying
            outcome = deliver(EVENT, "mail", Mail(self.settings()), memory, retrying=Retrying(1, 1, 2),
                              wait=lambda seconds: waits.append(seconds) or True, notes=notes)
            self.assertEqual((outcome, waits), (FAILED, [1]))
            self.assertFalse(memory.seen(EVENT.id, "mail"))
        self.assertIn("451 try again later", notes.lines[0][1])
        self.assertFalse(any(PASSWORD in line for _, line in notes.lines))


if __name__ == "__main__":
    unittest.main()
