# SPDX-License-Identifier: MIT
"""``upload sondehub`` against a server on loopback that keeps SondeHub's
documented contract: every packet field by field, what a second run and a
later completion send, each reply the server may give, and bad input."""

from __future__ import annotations

import concurrent.futures
import json
import os
import sqlite3
import tempfile
import time
import unittest

import flight_spots as spots
import tolvek_ground
from flight_spots import sondehub_time
from sondehub_server import SondeHubServer

PAYLOAD = "TOLVEK-T1"
HOUR = 3600.0


def expected_packets(slot: int, counter: int, *, receivers=spots.RECEIVERS,
                     heard_positions: int = 3) -> list[dict]:
    """The packets of one record, worked out from the fixture's values
    without the program's code: one per receiver."""
    start = slot * spots.SLOT_SECONDS
    last_slot = slot + (heard_positions - 1) * spots.SCHEMA.interval_slots
    found = []
    for reporter, _, centre, error in receivers:
        packet = {
            "software_name": "tolvek-ground",
            "software_version": tolvek_ground.__version__,
            "uploader_callsign": reporter,
            "time_received": sondehub_time((last_slot + 1) * spots.SLOT_SECONDS),
            "payload_callsign": PAYLOAD,
            "datetime": sondehub_time(start),
            "lat": (523460 - 100 * counter) / 10_000,
            "lon": (-12340 + 40 * counter) / 10_000,
            "alt": float(12000 + 20 * counter),
            "temp": float(-40 + counter),
            "batt": 3.3,
            "sats": 9,
            "vel_h": round(50 / 3.6, 6),
            # As the wsprnet line writes it, to the hertz.
            "frequency": float(f"{(spots.DIAL_HZ + 1500 + error) / 1e6:.6f}"),
            "snr": -18,
            "modulation": "WSPR",
            "uploader_position": [centre[0], centre[1], None],
        }
        if time.time() - start > 24 * HOUR - 600:
            packet["historical"] = True
        found.append(packet)
    return found


def by_receiver_and_time(packets: list[dict]) -> list[dict]:
    return sorted(packets, key=lambda packet: (packet["datetime"], packet["uploader_callsign"]))


class UploadTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        self.database = os.path.join(self.folder, "station.db")
        self.server = SondeHubServer()
        self.server.__enter__()
        self.addCleanup(self.server.__exit__)

    def tearDown(self) -> None:
        self._folder.cleanup()

    def source(self, name: str, lines: list[str]) -> str:
        return spots.write(os.path.join(self.folder, name), lines)

    def upload(self, *options: str, url: str = ""):
        return spots.run("upload", "sondehub", "--db", self.database, "--schema", "tracker",
                         "--payload-callsign", PAYLOAD, "--url", url or self.server.url, *options)

    def sent_rows(self) -> int:
        with sqlite3.connect(self.database) as db:
            return db.execute("SELECT count(*) FROM sondehub_sent").fetchone()[0]

    def assert_kept_the_contract(self) -> None:
        self.assertEqual(self.server.faults, [])

    def test_every_packet_field_by_field_then_only_what_is_new(self) -> None:
        old, recent = spots.start_slot(2 * 24 * HOUR), spots.start_slot(2 * HOUR)
        partial, lacking = spots.start_slot(HOUR), spots.start_slot(HOUR / 2)
        spots.ingest(self.database, self.source("first.csv",
            spots.record_lines(old, 1) + spots.record_lines(recent, 2)
            + spots.record_lines(partial, 3, present=(0, 1)) + spots.record_lines(lacking, 4, present=(0,))))

        done = self.upload()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertEqual(len(self.server.requests), 1)
        expected = (expected_packets(old, 1) + expected_packets(recent, 2)
                    + expected_packets(partial, 3, heard_positions=2))
        for got, wanted in zip(by_receiver_and_time(self.server.packets), by_receiver_and_time(expected)):
            self.assertEqual(got, wanted)
        self.assertEqual(len(self.server.packets), len(expected))
        self.assertTrue(all(packet.get("historical") for packet in self.server.packets
                            if packet["datetime"] == sondehub_time(old * spots.SLOT_SECONDS)))
        self.assert_kept_the_contract()
        self.assertIn("3 records of tracker with packets to send; 9 packets sent in 1 requests, 0 with a warning, "
                      "0 refused; left out: 1 records without a whole position", done.stderr)
        self.assertEqual(self.sent_rows(), 9)

        again = self.upload()
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(len(self.server.requests), 1)
        self.assertIn("0 packets sent in 0 requests", again.stderr)
        self.assertIn("the database remembers 9 packets SondeHub took as TOLVEK-T1", again.stderr)

        # The missing frames arrive: the partial record becomes complete,
        # the one without an altitude gets its position; each is sent then.
        spots.ingest(self.database, self.source("later.csv", spots.record_lines(partial, 3, present=(2,))
                                                + spots.record_lines(lacking, 4, present=(1,))))
        later = self.upload()
        self.assertEqual(later.returncode, 0, later.stderr)
        self.assertEqual(len(self.server.requests), 2)
        self.assertEqual(by_receiver_and_time(self.server.requests[1].packets),
                         by_receiver_and_time(expected_packets(partial, 3)
                                              + expected_packets(lacking, 4, heard_positions=2)))
        self.assert_kept_the_contract()
        self.assertEqual(self.sent_rows(), 15)

    def test_every_flight_with_a_payload_call_sign_goes_under_its_own(self) -> None:
        # Two balloons of the example schema in the same slots, 70 Hz apart,
        # under flight keys of their own; a third flight has no payload name.
        keyed = spots.Schema.from_dict({**spots.SCHEMA.definition, "flight": "VK3ABC-12"})
        keyed_path = os.path.join(self.folder, "keyed.json")
        with open(keyed_path, "w", encoding="utf-8") as out:
            json.dump(keyed.definition, out)
        unnamed = os.path.join(self.folder, "unnamed.json")
        with open(unnamed, "w", encoding="utf-8") as out:
            json.dump({**spots.SCHEMA.definition, "flight": "VK3ABC-13"}, out)
        for schema, payload in ((spots.SCHEMA_PATH, PAYLOAD), (keyed_path, "TOLVEK-T2"), (unnamed, None)):
            added = spots.run("flight", "add", "--db", self.database, "--schema", schema,
                              *(("--payload-callsign", payload) if payload else ()))
            self.assertEqual(added.returncode, 0, added.stderr)
        slot = spots.start_slot(2 * HOUR)
        source = self.source("both.csv", spots.record_lines(slot, 2)
                             + spots.record_lines(slot, 5, audio_hz=1570.0, line=100, schema=keyed))
        ingested = spots.run("ingest", "--db", self.database, source)
        self.assertEqual(ingested.returncode, 0, ingested.stderr)

        done = spots.run("upload", "sondehub", "--db", self.database, "--url", self.server.url)
        self.assertEqual(done.returncode, 0, done.stderr)
        by_payload: dict[str, list[dict]] = {}
        for packet in self.server.packets:
            by_payload.setdefault(packet["payload_callsign"], []).append(packet)
        self.assertEqual(sorted(by_payload), [PAYLOAD, "TOLVEK-T2"])
        self.assertEqual(by_receiver_and_time(by_payload[PAYLOAD]), by_receiver_and_time(expected_packets(slot, 2)))
        self.assertEqual({(packet["lat"], packet["alt"]) for packet in by_payload["TOLVEK-T2"]},
                         {((523460 - 100 * 5) / 10_000, float(12000 + 20 * 5))})
        self.assertIn("upload: 1 records of VK3ABC-12 with packets to send", done.stderr)

        again = spots.run("upload", "sondehub", "--db", self.database, "--url", self.server.url)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(len(self.server.packets), len(by_payload[PAYLOAD]) + len(by_payload["TOLVEK-T2"]))

    def test_a_dry_run_prints_the_json_and_sends_nothing(self) -> None:
        slot = spots.start_slot(2 * HOUR)
        spots.ingest(self.database, self.source("spots.csv", spots.record_lines(slot, 2)))
        dry = self.upload("--dry-run")
        self.assertEqual(dry.returncode, 0, dry.stderr)
        printed = [json.loads(line) for line in dry.stdout.splitlines()]
        self.assertEqual(len(printed), 1)
        self.assertEqual(by_receiver_and_time(printed[0]),
                         by_receiver_and_time(expected_packets(slot, 2)))
        self.assertEqual(self.server.requests, [])
        self.assertEqual(self.sent_rows(), 0)
        # What the dry run printed is what is sent.
        self.assertEqual(self.upload().returncode, 0)
        self.assertEqual(by_receiver_and_time(self.server.packets), by_receiver_and_time(printed[0]))

    def test_warnings_and_errors_are_told_per_packet(self) -> None:
        slot = spots.start_slot(2 * HOUR)
        spots.ingest(self.database, self.source("spots.csv", spots.record_lines(slot, 2)))
        self.server.warnings_for["DL1ABC"] = "Payload telemetry flagged as hidden"
        self.server.errors_for["K1XYZ"] = "Missing \x1b[31m field"
        done = self.upload()
        self.assertEqual(done.returncode, 0, done.stderr)
        when = sondehub_time(slot * spots.SLOT_SECONDS)
        self.assertIn(f"SondeHub warned of the packet of DL1ABC at {when}: Payload telemetry flagged as hidden",
                      done.stderr)
        # The server's text is shown escaped.
        self.assertIn(f"SondeHub refused the packet of K1XYZ at {when}: Missing \\x1b[31m field", done.stderr)
        self.assertIn("2 packets sent in 1 requests, 1 with a warning, 1 refused", done.stderr)
        self.assertEqual(self.sent_rows(), 2)
        # The refused packet is tried again by the next run, alone.
        self.server.errors_for.clear()
        self.assertEqual(self.upload().returncode, 0)
        self.assertEqual([packet["uploader_callsign"] for packet in self.server.requests[1].packets], ["K1XYZ"])
        self.assertEqual(self.sent_rows(), 3)

    def test_failures_are_tried_again_paced_then_given_up_with_what_was_taken_kept(self) -> None:
        slot = spots.start_slot(2 * HOUR)
        # One record heard by 501 receivers: two requests of 500 and 1 packets.
        many = [(f"R{number}AA", "JO62qm", (52.520833, 13.375), 0.0) for number in range(501)]
        spots.ingest(self.database, self.source("spots.csv", spots.record_lines(slot, 2, receivers=many)))
        cases = [
            ("a server error, a dropped connection, a stalled one, then taken",
             [(503, "busy"), "drop", "stall"], "3", 0, 5, 501),
            ("failing every time after the first request", [None] + [(500, "failed")] * 3, "2", 2, 4, 500),
        ]
        for name, plan, retries, status, requests, taken in cases:
            with self.subTest(name):
                with sqlite3.connect(self.database) as db:
                    db.execute("DELETE FROM sondehub_sent")
                self.server.requests.clear()
                self.server.plan = list(plan)
                # The pace and the timeout short, the backoff shorter than the pace.
                done = self.upload("--retries", retries, "--backoff-seconds", "0.05", "--pace-seconds", "0.4",
                                   "--timeout-seconds", "1")
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(len(self.server.requests), requests)
                self.assertEqual(self.sent_rows(), taken)
                gaps = [after.at - before.at for before, after in zip(self.server.requests, self.server.requests[1:])]
                self.assertTrue(all(gap >= 0.39 for gap in gaps), gaps)
                self.assertNotIn("Traceback", done.stderr)
                if status:
                    self.assertIn("SondeHub: HTTP 500: failed, 3 tries; stopped", done.stderr)
                else:
                    self.assertIn("HTTP 503: busy; trying again in 0.4 s", done.stderr)
                self.assert_kept_the_contract()

    def test_replies_cut_short_or_unread_are_no_answer(self) -> None:
        slot = spots.start_slot(2 * HOUR)
        spots.ingest(self.database, self.source("spots.csv", spots.record_lines(slot, 2)))
        errors = json.dumps({"message": "some or all payloads could not be processed", "errors": [
            {"error_message": "x", "payload": {"uploader_callsign": "DL1ABC"}}] * 40, "warnings": []}).encode()
        cases = [
            ("closed inside the status line", b"HTTP/1.1 200 O", "cut short"),
            ("closed inside the headers", b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "cut short"),
            ("a 200 with 5 of its 100 bytes", b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n^v^ t", "cut short"),
            ("a 202 cut halfway through its errors",
             b"HTTP/1.1 202 Accepted\r\nContent-Length: %d\r\n\r\n%s" % (len(errors), errors[:len(errors) // 2]),
             "cut short"),
            ("a 202 without a length, cut halfway",
             b"HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\n\r\n" + errors[:len(errors) // 2],
             "not SondeHub's list of errors and warnings"),
        ]
        for name, reply, words in cases:
            with self.subTest(name):
                self.server.requests.clear()
                self.server.plan = [("raw", reply)]
                done = self.upload("--retries", "0")
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(len(self.server.requests), 1)
                self.assertEqual(self.sent_rows(), 0)
                self.assertIn(words, done.stderr)
                self.assertNotIn("Traceback", done.stderr)

    def test_errors_that_name_no_packet_leave_the_request_unremembered(self) -> None:
        slot = spots.start_slot(2 * HOUR)
        many = [(f"R{number}AA", "JO62qm", (52.520833, 13.375), 0.0) for number in range(100)]
        spots.ingest(self.database, self.source("spots.csv", spots.record_lines(slot, 2, receivers=many)))
        self.server.errors_for.update({f"R{number}AA": "Unable to parse datetime" for number in range(97)})
        self.server.echo_without.add("datetime")
        done = self.upload()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("0 packets sent in 1 requests, 0 with a warning, 97 refused, 100 not remembered", done.stderr)
        self.assertEqual(self.sent_rows(), 0)
        # The next run, with the server taking them, sends all of them.
        self.server.errors_for.clear()
        self.assertEqual(self.upload().returncode, 0)
        self.assertEqual(len(self.server.requests[1].packets), 100)
        self.assertEqual(self.sent_rows(), 100)

    def test_a_retry_after_is_waited_for(self) -> None:
        slot = spots.start_slot(2 * HOUR)
        spots.ingest(self.database, self.source("spots.csv", spots.record_lines(slot, 2)))
        # Longer than the backoff and the pace.
        self.server.plan = [("raw", b"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1\r\n"
                                    b"Content-Length: 4\r\n\r\nslow")]
        done = self.upload("--retries", "1", "--backoff-seconds", "0.1", "--pace-seconds", "0.1")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("HTTP 429: slow; trying again in 1 s", done.stderr)
        first, second = self.server.requests
        self.assertGreaterEqual(second.at - first.at, 0.99)
        self.assertEqual(self.sent_rows(), 3)
        # One asking for longer than the upload waits gives up at once.
        with sqlite3.connect(self.database) as db:
            db.execute("DELETE FROM sondehub_sent")
        self.server.requests.clear()
        self.server.plan = [("raw", b"HTTP/1.1 503 Busy\r\nRetry-After: 86400\r\nContent-Length: 0\r\n\r\n")]
        done = self.upload("--retries", "3")
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("asking to wait 86400 s", done.stderr)
        self.assertEqual(len(self.server.requests), 1)

    def test_uploads_at_once_send_each_packet_once(self) -> None:
        slot = spots.start_slot(2 * HOUR)
        lines = [line for number in range(6)
                 for line in spots.record_lines(slot + number * spots.SCHEMA.start_every, number)]
        spots.ingest(self.database, self.source("spots.csv", lines))
        self.server.delay_seconds = 1.0
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            runs = list(pool.map(lambda _: self.upload(), range(3)))
        for done in runs:
            self.assertEqual(done.returncode, 0, done.stderr)
        packets = [(p["uploader_callsign"], p["datetime"]) for p in self.server.packets]
        self.assertEqual(len(packets), 18)
        self.assertEqual(len(set(packets)), 18)
        self.assertEqual(self.sent_rows(), 18)
        self.assertTrue(any("another upload of" in done.stderr and "waiting for it" in done.stderr
                            for done in runs))
        # Another payload has packets of its own, and a lock of its own.
        other = spots.run("upload", "sondehub", "--db", self.database, "--schema", "tracker",
                          "--payload-callsign", "OTHER-1", "--url", self.server.url)
        self.assertEqual(other.returncode, 0, other.stderr)
        self.assertEqual(self.sent_rows(), 36)

    def test_a_400_stops_with_the_servers_message(self) -> None:
        slot = spots.start_slot(2 * HOUR)
        spots.ingest(self.database, self.source("spots.csv", spots.record_lines(slot, 2)))
        self.server.plan = [(400, "Not valid json")]
        done = self.upload("--retries", "3")
        self.assertEqual((done.returncode, done.stdout), (2, ""), done.stderr)
        self.assertIn("SondeHub refused the request: HTTP 400: Not valid json; stopped", done.stderr)
        self.assertEqual(len(self.server.requests), 1)
        self.assertEqual(self.sent_rows(), 0)

    def test_this_stations_own_receptions(self) -> None:
        slot = spots.start_slot(2 * HOUR)
        spots.ingest(self.database, self.source("wspr_spots.txt", spots.own_lines(slot, 2)))
        without = self.upload()
        self.assertEqual(without.returncode, 0, without.stderr)
        self.assertEqual(self.server.requests, [])
        self.assertIn("left out: 1 packets of this station's own receptions, without its call sign", without.stderr)
        done = self.upload("--station", "G4OWN", "--station-locator", "IO91wm")
        self.assertEqual(done.returncode, 0, done.stderr)
        (packet,) = self.server.packets
        self.assertEqual((packet["uploader_callsign"], packet["uploader_position"]),
                         ("G4OWN", [51.520833, -0.125, None]))
        self.assert_kept_the_contract()

    def test_records_that_do_not_claim_to_be_sound_are_never_sent(self) -> None:
        first, second = spots.start_slot(3 * HOUR), spots.start_slot(2 * HOUR)
        spots.ingest(self.database, self.source("spots.csv", spots.record_lines(first, 1)
                                                + spots.record_lines(second, 2)))
        # As the assembler stores a record whose frames another combination
        # could be: complete, and marked ambiguous.
        with sqlite3.connect(self.database) as db:
            db.execute("UPDATE records SET ambiguous = 1, verified = 0, reason = 'the check passes 1 other' "
                       "WHERE slot = ?", (first,))
        done = self.upload()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(by_receiver_and_time(self.server.packets), by_receiver_and_time(expected_packets(second, 2)))
        self.assertIn("1 records of tracker with packets to send; 3 packets sent in 1 requests, 0 with a warning, "
                      "0 refused; left out: 1 records marked ambiguous", done.stderr)
        self.assert_kept_the_contract()

    def test_bad_input(self) -> None:
        slot = spots.start_slot(2 * HOUR)
        spots.ingest(self.database, self.source("spots.csv", spots.record_lines(slot, 2)))
        no_roles = os.path.join(self.folder, "no_roles.json")
        with open(spots.SCHEMA_PATH, encoding="utf-8") as file:
            definition = json.load(file)
        for field in definition["fields"]:
            field.pop("role", None)
        with open(no_roles, "w", encoding="utf-8") as file:
            json.dump(definition, file)
        other = os.path.join(self.folder, "other_tracker.json")
        with open(spots.SCHEMA_PATH, encoding="utf-8") as file:
            definition = json.load(file)
        definition["fields"][-1]["bits"] = 5
        with open(other, "w", encoding="utf-8") as file:
            json.dump(definition, file)
        base = ["upload", "sondehub", "--db", self.database, "--url", self.server.url]
        cases = [
            ("no such database", ["upload", "sondehub", "--db", os.path.join(self.folder, "none.db"),
                                  "--schema", "tracker", "--payload-callsign", PAYLOAD], "no such database"),
            ("an unknown schema", base + ["--schema", "other", "--payload-callsign", PAYLOAD], "neither a schema"),
            ("a schema without a position", base + ["--schema", no_roles, "--payload-callsign", PAYLOAD],
             "SondeHub needs a position"),
            ("another schema of the same name", base + ["--schema", other, "--payload-callsign", PAYLOAD],
             "holds records of a different schema named 'tracker'"),
            ("a bad payload call sign", base + ["--schema", "tracker", "--payload-callsign", "A B"], "call sign"),
            ("a bad locator", base + ["--schema", "tracker", "--payload-callsign", PAYLOAD,
                                      "--station-locator", "ZZ99"], "Maidenhead"),
            ("a bad URL", ["upload", "sondehub", "--db", self.database, "--schema", "tracker",
                           "--payload-callsign", PAYLOAD, "--url", "ftp://example.org/"], "http"),
            ("another destination", ["upload", "aprs", "--db", self.database, "--schema", "tracker",
                                     "--payload-callsign", PAYLOAD], "invalid choice"),
        ]
        for name, arguments, words in cases:
            with self.subTest(name):
                done = spots.run(*arguments)
                self.assertEqual((done.returncode, done.stdout), (2, ""), done.stderr)
                self.assertIn(words, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
        self.assertEqual(self.server.requests, [])


if __name__ == "__main__":
    unittest.main()
