# SPDX-License-Identifier: MIT
"""The station's configuration: the example read whole into its typed
form, every bad key, type or value refused with the file, the line and the
key, and the lines of keys found as TOML writes them."""

from __future__ import annotations

import os
import stat
import tempfile
import textwrap
import unittest

from tolvek_ground.alerts import Below, CommandSettings, InRegion, Landed, MailSettings, Secret, WebhookSettings
from tolvek_ground.service.config import ConfigError, load_config, parse_config
from tolvek_ground.service.key_lines import key_lines, line_of

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.normpath(os.path.join(HERE, "..", "..", "..", "examples", "station.toml"))
SECRETS = {"TOLVEK_SMTP_PASSWORD": "mail secret", "TOLVEK_CLUB_TOKEN": "club token"}


class Environment:
    """Environment variables set for a test and restored after."""

    def __init__(self, test: unittest.TestCase, values: dict[str, str]) -> None:
        for name, value in values.items():
            test.addCleanup(_restore, name, os.environ.get(name))
            os.environ[name] = value


def _restore(name, value):
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value


class ExampleTest(unittest.TestCase):
    def example(self, folder: str) -> str:
        """The example's text, its spot folder moved to one that exists here."""
        with open(EXAMPLE, encoding="utf-8") as file:
            text = file.read()
        self.assertIn('path = "/var/lib/tolvek-ground/wsjtx"', text)
        return text.replace('path = "/var/lib/tolvek-ground/wsjtx"', f'path = "{folder}"')

    def test_the_example_whole(self):
        Environment(self, SECRETS)
        with tempfile.TemporaryDirectory() as folder:
            config = parse_config(EXAMPLE, self.example(folder))
        self.assertEqual(config.database, "/var/lib/tolvek-ground/station.sqlite")
        self.assertEqual(config.flights, ("VK3ABC-11", "VK3ABC-12"))
        self.assertEqual(config.max_speed_kmh, 400.0)
        self.assertEqual((config.station.call, config.station.locator), ("VK3ABC", "QF22lb"))
        sources = config.sources
        self.assertEqual((sources.wsjtx.address, sources.wsjtx.port), ("127.0.0.1", 2237))
        self.assertEqual(sources.pskreporter.broker, ("mqtt.pskreporter.info", 1883))
        self.assertEqual(sources.pskreporter.bands, ("20m", "30m"))
        self.assertEqual((sources.archive.url, sources.archive.lookback_minutes), ("https://db1.wspr.live/", 30))
        self.assertEqual([(f.kind, f.receiver, f.locator) for f in sources.folders], [("all-wspr", "VK3ABC", "QF22lb")])
        self.assertEqual((config.page.address, config.page.port, config.page.allowed_hosts),
                         ("127.0.0.1", 8000, ("localhost", "127.0.0.1")))
        self.assertEqual(dict(config.sondehub.payloads), {"VK3ABC-11": "VK3ABC-11", "VK3ABC-12": "VK3ABC-12"})
        alerts = config.alerts
        self.assertEqual(alerts.memory, "/var/lib/tolvek-ground/station.alerts.sqlite")
        self.assertEqual(alerts.retrying.tries, 12)
        phone, club, syslog, mail = (alerts.channels[name] for name in ("phone", "club", "syslog", "mail"))
        self.assertEqual(phone, WebhookSettings("https://ntfy.sh/vk3abc-balloons-7f3k2", "ntfy", "high", ("balloon",)))
        self.assertIsInstance(club, WebhookSettings)
        self.assertEqual(club.token.reveal(), "club token")
        self.assertIsInstance(syslog, CommandSettings)
        self.assertTrue(os.path.isabs(syslog.argv[0]) and syslog.argv[1:] == ("--tag", "balloon-alert"))
        # The program run never sees the secrets the station read from its environment.
        self.assertEqual(sorted(syslog.hidden_variables), sorted(SECRETS))
        self.assertIsInstance(mail, MailSettings)
        self.assertEqual((mail.port, mail.security, mail.sender, mail.recipients),
                         (587, "starttls", "Balloon station <vk3abc@example.org>", ("vk3abc@example.org",)))
        self.assertEqual(mail.password.reveal(), "mail secret")
        self.assertNotIn("mail secret", repr(mail))
        kinds = [(type(rule.rule).__name__, rule.flights, rule.channels) for rule in alerts.rules]
        self.assertEqual(kinds, [("FirstHeard", None, None), ("HeardAgain", None, None),
                                 ("Silent", None, ("phone", "mail")), ("Below", ("VK3ABC-11",), None),
                                 ("Landed", None, ("phone", "mail", "club")), ("InRegion", None, None)])
        self.assertEqual(alerts.rules[3].rule, Below(3000.0))
        self.assertEqual(alerts.rules[4].rule, Landed())
        region = alerts.rules[5].rule
        self.assertIsInstance(region, InRegion)
        self.assertEqual((region.entered, region.left), (False, True))
        self.assertTrue(region.region.contains(-38.0, 158.0))      # mid Tasman
        self.assertFalse(region.region.contains(-37.8, 145.0))     # Melbourne


def write(folder: str, text: str) -> str:
    path = os.path.join(folder, "station.toml")
    with open(path, "w", encoding="utf-8") as file:
        file.write(textwrap.dedent(text))
    return path


BASE = """\
database = "station.sqlite"

[sources.wsjtx]
port = 2237
"""

HOOK = """\
[alerts.channels.hook]
type = "webhook"
url = "http://127.0.0.1:9/h"
"""


class BadConfigTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        os.mkdir(os.path.join(self.folder, "spots"))
        with open(os.path.join(self.folder, "square.geojson"), "w") as file:
            file.write('{"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 1], [0, 0]]]}')
        with open(os.path.join(self.folder, "bad.json"), "w") as file:
            file.write('{"name": "x", "format": "wspr", "fields": []}')
        with open(os.path.join(self.folder, "bad.geojson"), "w") as file:
            file.write('{"type": "Polygon", "coordinates": [[[170, 0], [-170, 0], [-170, 1], [170, 0]]]}')
        Environment(self, {"TOLVEK_TEST_SECRET": "s"})
        os.environ.pop("TOLVEK_TEST_UNSET", None)

    def refused(self, text: str) -> ConfigError:
        with self.assertRaises(ConfigError) as caught:
            load_config(write(self.folder, text))
        return caught.exception

    def test_refused_with_file_line_and_key(self):
        rule = '[[alerts.rules]]\nkind = "first-heard"\n'
        cases = [
            # (what, text, line, key, words of the reason)
            ("not TOML", 'database = "x\n', 1, None, "not TOML"),
            ("no database", "[sources.wsjtx]\n", 1, None, "needs the key 'database'"),
            ("an unknown top key", "databse = 1\n" + BASE, 1, "databse", "no such key"),
            ("an unknown key in a table", BASE + "prot = 1\n", 5, "sources.wsjtx.prot", "no such key in [sources.wsjtx]"),
            ("a port as text", 'database = "d"\n[sources.wsjtx]\nport = "2237"\n', 3, "sources.wsjtx.port",
             "must be a whole number, not the string '2237'"),
            ("a port too high", 'database = "d"\n[sources.wsjtx]\nport = 70000\n', 3, "sources.wsjtx.port",
             "at most 65535"),
            ("a port as true", 'database = "d"\n[sources.wsjtx]\nport = true\n', 3, "sources.wsjtx.port", "not true"),
            ("nothing to run", 'database = "d"\n', 1, None, "names nothing to run"),
            # TOML lets a string hold NUL, which no path can.
            ("a NUL in a path", 'database = "a\\u0000b"\n[sources.wsjtx]\n', 1, "database", "holds a NUL character"),
            ("a NUL in a list of paths", 'schemas = ["s\\u0000.json"]\n' + BASE, 1, "schemas",
             "holds a NUL character"),
            ("a track's speed of 0", 'database = "d"\nmax_speed_kmh = 0\n[sources.wsjtx]\n', 2, "max_speed_kmh",
             "must be above 0 and at most 30000, not 0"),
            ("a bad band", 'database = "d"\n[sources.pskreporter]\nbands = ["20m", "twenty"]\n', 3,
             "sources.pskreporter.bands", "not a band"),
            ("a bad broker", 'database = "d"\n[sources.pskreporter]\nbroker = "nohost"\n', 3,
             "sources.pskreporter.broker", "is not HOST:PORT"),
            ("a lookback over a day", 'database = "d"\n[sources.archive]\nlookback_minutes = 1441\n', 3,
             "sources.archive.lookback_minutes", "at most 1440"),
            ("an archive that is no URL", 'database = "d"\n[sources.archive]\nurl = "ftp://x"\n', 3,
             "sources.archive.url", "http:// or https://"),
            ("a folder missing", 'database = "d"\n\n[[sources.folders]]\npath = "nowhere"\n', 4,
             "sources.folders.path", "no such folder"),
            ("a folder's kind unknown",
             'database = "d"\n[[sources.folders]]\npath = "spots"\n[[sources.folders]]\npath = "spots"\nkind = "x"\n',
             6, "sources.folders.kind", "is not one of all-wspr"),
            ("a folder twice",
             'database = "d"\n[[sources.folders]]\npath = "spots"\n[[sources.folders]]\npath = "./spots"\n',
             5, "sources.folders.path", "named twice"),
            ("a bad receiver", 'database = "d"\n[[sources.folders]]\npath = "spots"\nreceiver = "no call"\n', 4,
             "sources.folders.receiver", "not a call sign"),
            ("a bad locator", 'database = "d"\n[station]\nlocator = "ZZ99"\n', 3, "station.locator",
             "not a Maidenhead locator"),
            ("folders as one table", 'database = "d"\n[sources.folders]\npath = "spots"\n', 2, "sources.folders",
             "must be an array of tables"),
            ("a page port as a float", 'database = "d"\n[page]\nport = 80.5\n', 3, "page.port", "a whole number"),
            ("a bad allowed host", 'database = "d"\n[page]\nallowed_hosts = ["a b"]\n', 3, "page.allowed_hosts",
             "no host name"),
            ("attribution without tiles", 'database = "d"\n[page]\ntiles_attribution = "x"\n', 3,
             "page.tiles_attribution", "no tiles"),
            ("a flight listed twice", 'flights = ["A", "A"]\n' + BASE, 1, "flights", "names one more than once"),
            ("a payload of an unnamed flight", 'database = "d"\nflights = ["A"]\n[sondehub.payloads]\nB = "B"\n', 4,
             "sondehub.payloads.B", "not among the flights"),
            ("a bad payload name", 'database = "d"\n[sondehub.payloads]\nA = "a b"\n', 3, "sondehub.payloads.A",
             "not a call sign"),
            ("alerts without rules", BASE + HOOK, 5, "alerts", "needs at least one [[alerts.rules]]"),
            ("alerts without channels", BASE + rule.replace("[[", "\n[["), 6, "alerts",
             "needs at least one channel"),
            ("a rule of no kind", BASE + HOOK + '[[alerts.rules]]\nkind = "lost"\n', 9, "alerts.rules.kind",
             "is not one of first-heard"),
            ("hours missing", BASE + HOOK + '[[alerts.rules]]\nkind = "silent"\n', 8, "alerts.rules",
             "needs the key 'hours'"),
            ("hours of zero", BASE + HOOK + rule + '[[alerts.rules]]\nkind = "silent"\nhours = 0\n', 12,
             "alerts.rules.hours", "above 0"),
            ("an unknown key in the second rule", BASE + HOOK + rule + rule + "altitude_m = 3\n", 12,
             "alerts.rules.altitude_m", "no such key"),
            ("a rule's channel unknown", BASE + HOOK + rule + 'channels = ["pager"]\n', 10, "alerts.rules.channels",
             "no channel 'pager'"),
            ("a region unknown", BASE + HOOK + '[[alerts.rules]]\nkind = "region"\nregion = "sea"\n', 10,
             "alerts.rules.region", "no region 'sea'"),
            ("a region's edge the long way round",
             BASE + HOOK + '[alerts.regions.sea]\nfile = "bad.geojson"\n' + rule, 9, "alerts.regions.sea.file",
             "more than 180°"),
            ("a region file missing", BASE + HOOK + '[alerts.regions.sea]\nfile = "none.geojson"\n' + rule, 9,
             "alerts.regions.sea.file", "No such file"),
            ("a region on neither", BASE + HOOK + '[alerts.regions.sq]\nfile = "square.geojson"\n'
             '[[alerts.rules]]\nkind = "region"\nregion = "sq"\non = ["inside"]\n', 13, "alerts.rules.on",
             "is not entered or left"),
            ("a channel of no type", BASE + '[alerts.channels.x]\ntype = "pigeon"\n' + rule, 6,
             "alerts.channels.x.type", "is not one of webhook, command, email"),
            ("a channel's bad name", BASE + '[alerts.channels."my phone"]\ntype = "webhook"\n' + rule, 5,
             "alerts.channels.my phone", "no name of 1 to 32"),
            ("a webhook's URL with a password", BASE + '[alerts.channels.h]\ntype = "webhook"\n'
             'url = "https://u:p@example.org/"\n' + rule, 7, "alerts.channels.h.url", "holds no user or password"),
            ("ntfy's priority on a JSON hook", BASE + HOOK + 'priority = "high"\n' + rule, 8,
             "alerts.channels.hook.priority", "is ntfy's"),
            ("a priority ntfy has not", BASE + HOOK + 'style = "ntfy"\npriority = "loud"\n' + rule, 9,
             "alerts.channels.hook.priority", "is not one of min"),
            ("a tag with a comma", BASE + HOOK + 'style = "ntfy"\ntags = ["a,b"]\n' + rule, 9,
             "alerts.channels.hook.tags", "no tag"),
            ("a token written in", BASE + HOOK + 'token = "abc"\n' + rule, 8, "alerts.channels.hook.token",
             "never written here"),
            ("a token's variable unset", BASE + HOOK + 'token_env = "TOLVEK_TEST_UNSET"\n' + rule, 8,
             "alerts.channels.hook.token_env", "environment variable TOLVEK_TEST_UNSET: not set"),
            ("a token from two places", BASE + HOOK + 'token_env = "TOLVEK_TEST_SECRET"\ntoken_file = "t"\n' + rule,
             9, "alerts.channels.hook.token_file", "not both"),
            ("a program missing", BASE + '[alerts.channels.c]\ntype = "command"\nargv = ["no-such-program-here"]\n'
             + rule, 7, "alerts.channels.c.argv", "no such program"),
            ("a program not executable", BASE + '[alerts.channels.c]\ntype = "command"\nargv = ["square.geojson"]\n'
             + rule, 7, "alerts.channels.c.argv", "no such program"),
            ("an empty argv", BASE + '[alerts.channels.c]\ntype = "command"\nargv = []\n' + rule, 7,
             "alerts.channels.c.argv", "must not be empty"),
            ("mail without a password", BASE + '[alerts.channels.m]\ntype = "email"\nhost = "127.0.0.1"\n'
             'username = "u"\nfrom = "a@b"\nto = ["c@d"]\n' + rule, 5, "alerts.channels.m",
             "needs password_env or password_file"),
            ("mail to no address", BASE + '[alerts.channels.m]\ntype = "email"\nhost = "127.0.0.1"\n'
             'from = "a@b"\nto = ["nobody"]\n' + rule, 9, "alerts.channels.m.to", "no e-mail address"),
            ("mail in the clear", BASE + '[alerts.channels.m]\ntype = "email"\nhost = "127.0.0.1"\n'
             'security = "none"\nfrom = "a@b"\nto = ["c@d"]\n' + rule, 8, "alerts.channels.m.security",
             "is not one of starttls, tls"),
            ("a CA file missing", BASE + '[alerts.channels.m]\ntype = "email"\nhost = "127.0.0.1"\n'
             'from = "a@b"\nto = ["c@d"]\nca_file = "ca.pem"\n' + rule, 10, "alerts.channels.m.ca_file",
             "no such file"),
            ("a schema file missing", 'schemas = ["a.json"]\n' + BASE, 1, "schemas", "a.json: No such file"),
            ("a schema that is none", 'schemas = ["bad.json"]\n' + BASE, 1, "schemas", "bad.json: "),
            ("an upload every no seconds", 'database = "d"\n[sondehub]\nevery_seconds = 0\n[sondehub.payloads]\n'
             'A = "A"\n', 3, "sondehub.every_seconds", "at least 1"),
            ("waits the wrong way round", BASE + '[alerts]\nfirst_wait_seconds = 60\nmost_wait_seconds = 10\n'
             + HOOK + rule, 7, "alerts.most_wait_seconds", "at least first_wait_seconds"),
        ]
        for what, text, line, key, reason in cases:
            with self.subTest(what):
                error = self.refused(text)
                self.assertEqual(error.path, os.path.join(self.folder, "station.toml"))
                self.assertIn(reason, error.reason)
                self.assertEqual((error.line, error.key), (line, key), error.reason)

    def test_memory_and_paths(self):
        rule = '[[alerts.rules]]\nkind = "first-heard"\n'
        with self.assertRaises(ConfigError) as caught:
            load_config(write(self.folder, BASE + '[alerts]\nmemory = "station.sqlite"\n' + HOOK + rule))
        self.assertEqual((caught.exception.line, caught.exception.key), (6, "alerts.memory"))
        config = load_config(write(self.folder, BASE + HOOK + rule))
        self.assertEqual(config.database, os.path.join(self.folder, "station.sqlite"))
        self.assertEqual(config.alerts.memory, os.path.join(self.folder, "station.alerts.sqlite"))

    def test_secret_from_a_file(self):
        secret = os.path.join(self.folder, "smtp-password")
        with open(secret, "w") as file:
            file.write("p4ss\n")
        os.chmod(secret, stat.S_IRUSR)
        text = (BASE + '[alerts.channels.m]\ntype = "email"\nhost = "127.0.0.1"\nsecurity = "tls"\n'
                'username = "u"\npassword_file = "smtp-password"\nfrom = "a@b"\nto = ["c@d"]\n'
                '[[alerts.rules]]\nkind = "landed"\nsamples = 4\n')
        config = load_config(write(self.folder, text))
        mail = config.alerts.channels["m"]
        self.assertEqual((mail.port, mail.password.reveal()), (465, "p4ss"))
        self.assertEqual(mail.password, Secret(f"file {secret}", "p4ss"))
        self.assertEqual(config.alerts.rules[0].rule, Landed(samples=4))


class KeyLinesTest(unittest.TestCase):
    def test_lines_as_toml_writes_keys(self):
        text = textwrap.dedent('''\
            # a comment with key = "no"
            top = 1
            text = """
            fake = 2
            [not.a.table]
            """
            list = [
              "a", # a = 3
              { inline = 4 },
            ]
            site."quoted key".deep = 'x'

            [ alerts . channels . "my\\u0020phone" ]
            url = "u"
            [[alerts.rules]]
            kind = "a"
            [[alerts.rules]]
            kind = "b"
            [alerts.rules.sub]
            inner = 1
            [[alerts.rules]]
            kind = "c"
            ''')
        lines = key_lines(text)
        self.assertEqual(lines[("top",)], 2)
        self.assertEqual(lines[("text",)], 3)
        self.assertNotIn(("fake",), lines)
        self.assertNotIn(("not", "a", "table"), lines)
        self.assertNotIn(("a",), lines)
        self.assertEqual(lines[("list",)], 7)
        self.assertEqual(lines[("site", "quoted key", "deep")], 11)
        self.assertEqual(lines[("alerts", "channels", "my phone", "url")], 14)
        self.assertEqual([lines[("alerts", "rules", index, "kind")] for index in range(3)], [16, 18, 22])
        self.assertEqual(lines[("alerts", "rules", 1, "sub", "inner")], 20)
        # A key not in the text: the line of what holds it.
        self.assertEqual(line_of(lines, ("alerts", "rules", 2, "hours")), 21)
        self.assertEqual(line_of(lines, ("list", 1, "inline")), 7)
        self.assertEqual(line_of(lines, ("missing",)), 1)


if __name__ == "__main__":
    unittest.main()
