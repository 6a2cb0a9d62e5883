# SPDX-License-Identifier: MIT
"""The names the service's page answers by, as ``[page] allowed_hosts``
gives them: names, and ``*.example.org`` for every name under one."""

from __future__ import annotations

import unittest

from tolvek_ground.web.hosts import Hosts, UnknownHost


class AllowedHostsTest(unittest.TestCase):
    def test_names_and_wildcards(self) -> None:
        hosts = Hosts("127.0.0.1", ["station.lan", "*.example.org"])
        cases = [("station.lan:8000", True), ("STATION.LAN.", True), ("page.example.org", True),
                 ("a.b.example.org:443", True), ("127.0.0.1:8000", True), ("localhost", True),
                 ("example.org", False), ("evilexample.org", False), ("example.org.evil.net", False),
                 ("station.lan.evil.net", False), ("", False)]
        for header, answered in cases:
            with self.subTest(header):
                if answered:
                    hosts.check(header)
                else:
                    with self.assertRaises(UnknownHost):
                        hosts.check(header)


if __name__ == "__main__":
    unittest.main()
