# SPDX-License-Identifier: MIT
"""The roads of an ingest store the same: the Python road, the decoding
library's scan (deciding the kept spots of wsprnet itself), and records made
by worker processes; also when killed and resumed."""

from __future__ import annotations

import gzip
import importlib
import json
import os
import random
import signal
import sqlite3
import tempfile
import time
import unittest
from typing import Callable

import station_fixture as fixture
from tolvek_ground.records import Schema

PURE_PYTHON = {"TOLVEK_GROUND_PURE_PYTHON": "1"}
FT4_SCHEMA = {"name": "beacon", "format": "ft4", "fields": [{"name": "n", "bits": 20}]}


def dump(database: str) -> dict[str, list]:
    """Every table's rows (the records without their row ids, which follow
    the order windows are written in)."""
    with sqlite3.connect(database) as db:
        tables = {table: db.execute(f"SELECT * FROM {table} ORDER BY 1, 2").fetchall()
                  for table in ("sources", "source_progress", "frames", "spots", "dirty_windows")}
        tables["records"] = db.execute(
            "SELECT schema, slot, start, format, status, fields, frames, missing, verified, ambiguous, reason, "
            "receivers FROM records ORDER BY schema, slot, frames").fetchall()
    return tables


def archive(rng: random.Random, records: int = 6, ordinary: int = 30) -> list[str]:
    """A wsprnet archive of records among up to ``ordinary`` ordinary stations
    each, with what the archive also holds: a receiver that reported a frame
    twice, names in odd case and spacing, quoted lines, lines that are no
    spot, a receiver's name that is not ASCII."""
    lines: list[str] = []
    for record in range(records):
        slot = fixture.FIRST_SLOT + record * fixture.SCHEMA.start_every
        block = fixture.ordinary_lines(rng.randrange(3, ordinary), slot) + fixture.record_lines(
            record, present=None if record % 3 else (0, 2), audio_hz=1500.0 + record)
        extra = []
        for line in block:
            fields = line.split(",")
            if fields[6][0] in "01Q" and rng.random() < 0.3:
                twice = fields.copy()
                twice[4] = str(int(fields[4]) + rng.choice((-3, 0, 3)))
                extra.append(",".join(twice))
                odd = fields.copy()
                odd[2] = rng.choice((" dl1abc ", "Ĝ4ABC", "k1xyz"))
                extra.append(",".join(odd))
                quoted = fields.copy()
                quoted[6] = f'"{fields[6]}"'
                extra.append(",".join(quoted))
        block += extra + ["", "not,a,spot", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "9" * 5000]
        rng.shuffle(block)
        lines += block
    return lines


def storing_then(count: int, then: Callable[[], None]) -> tuple[Callable, list[int]]:
    """A ``Feed.store`` that stores each batch and calls ``then`` after the
    ``count``th; the feeds' ids, one a batch stored, beside it."""
    real_store = importlib.import_module("tolvek_ground.station.pipeline").Feed.store
    stores: list[int] = []

    def store(feed, batch) -> None:
        real_store(feed, batch)
        stores.append(feed.id)
        if len(stores) == count:
            then()

    return store, stores


class RoadsTest(unittest.TestCase):
    def setUp(self) -> None:
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name

    def tearDown(self) -> None:
        self._folder.cleanup()

    def path(self, name: str) -> str:
        return os.path.join(self.folder, name)

    def ingest(self, name: str, source: str, *options: str, env: dict = {}, schema: str = fixture.SCHEMA_PATH,
               batch_lines: int = 7):
        database = self.path(name)
        result = fixture.run("ingest", "--schema", schema, "--db", database, "--batch-lines", str(batch_lines),
                             *options, source, env=env)
        return database, result

    def roads(self, source: str, schema: str = fixture.SCHEMA_PATH, batch_lines: int = 7) -> None:
        """The same tables and summary by every road."""
        cases = {"python": (PURE_PYTHON, ("--jobs", "1")), "scan": ({}, ("--jobs", "1")),
                 "scan and workers": ({}, ("--jobs", "3")), "python and workers": (PURE_PYTHON, ("--jobs", "2"))}
        results = {}
        for name, (env, options) in cases.items():
            database, result = self.ingest(f"{os.path.basename(source)}-{batch_lines}-{name}.db", source, *options,
                                           env=env, schema=schema, batch_lines=batch_lines)
            self.assertEqual(result.returncode, 0, result.stderr)
            results[name] = (dump(database), result.stderr)
        for name, result in results.items():
            with self.subTest(road=name):
                self.assertEqual(result, results["python"])
        return results["python"]

    def test_wsprnet_plain_and_gzip(self) -> None:
        lines = archive(random.Random(20261225))
        data = ("\n".join(lines) + "\n").encode()
        for name, content in (("spots.csv", data), ("spots.csv.gz", gzip.compress(data))):
            source = self.path(name)
            with open(source, "wb") as out:
                out.write(content)
            for batch_lines in (7, 100_000):
                with self.subTest(name, batch_lines=batch_lines):
                    tables, summary = self.roads(source, batch_lines=batch_lines)
                    self.assertEqual(len(tables["records"]), 6)
                    self.assertIn(b"lines skipped (", summary)
                    # Receivers named in any case and spacing are one receiver each.
                    self.assertEqual(len({row[1] for row in tables["spots"]}), len(fixture.RECEIVERS) + 1)

    def test_station_files_and_other_formats(self) -> None:
        (frame,) = Schema.from_dict(FT4_SCHEMA).encode({"n": 12345})
        ft4 = fixture.write(self.path("beacon.json"), [json.dumps(FT4_SCHEMA)])
        all_txt = [f"240301_1200{second:02d}    14.080 Rx FT4    -5  0.1  1500 {frame}" for second in (0, 7, 15)]
        all_txt += [f"240301_1200{second:02d}    14.074 Rx FT8    -5  0.1  1500 CQ K1ABC FN42" for second in range(30)]
        all_txt += ["240301_120030    14.080 Tx FT4      0  0.0 1500 CQ K9AN EN50", ""]
        wspr = fixture.record_lines(0)
        all_wspr = [f"260101 0000 -18  0.31  14.0970615  {line.split(',')[6]} {line.split(',')[7]} "
                    f"{line.split(',')[8]}          0  0.62  1  1   -3  0   0     1 -3225" for line in wspr]
        all_wspr += ["260101 0000 -18  0.31  14.0970615  K1ABC FN42 37          0  0.62  1  1   -3  0   0     1 -3225"]
        for name, lines, schema in (("ALL.TXT", all_txt, ft4), ("ALL_WSPR.TXT", all_wspr, fixture.SCHEMA_PATH),
                                    ("spots.csv", wspr, ft4)):
            with self.subTest(name):
                self.roads(fixture.write(self.path(name), lines), schema)

    def test_several_sources_read_at_once_are_stored_in_order(self) -> None:
        # Archives that share frames (the same receivers hear them in each),
        # the same one twice, and one of them gzip: each reads ahead of its turn.
        names = []
        for index in range(3):
            name = self.path(f"spots-{index}.csv")
            with open(name, "w", encoding="utf-8") as out:
                out.writelines(line + "\n" for line in archive(random.Random(index % 2)))
            names.append(name)
        with open(names[2], "rb") as plain, open(names[2] + ".gz", "wb") as packed:
            packed.write(gzip.compress(plain.read() + b"\n"))
        sources = [names[0], names[1], names[0], names[2] + ".gz", names[2]]
        results = {}
        for road, env in (("python", PURE_PYTHON), ("scan", {})):
            database = self.path(f"several-{road}.db")
            result = fixture.run("ingest", "--schema", fixture.SCHEMA_PATH, "--db", database, "--batch-lines", "7",
                                 "--jobs", "2", *sources, env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            results[road] = (dump(database), result.stderr)
        self.assertEqual(results["scan"], results["python"])
        self.assertIn(b"already in the database", results["scan"][1])

    def test_killed_and_resumed_on_every_road(self) -> None:
        # Long enough to be killed part way, by the store's state, as a power cut might.
        source = self.path("spots.csv")
        with open(source, "w", encoding="utf-8") as out:
            out.writelines(line + "\n" for line in archive(random.Random(7), records=30, ordinary=3000))
        whole, result = self.ingest("whole.db", source, "--jobs", "1", env=PURE_PYTHON)
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = dump(whole)
        moments = {"storing spots": "SELECT count(*) > 100 FROM spots", "making records": "SELECT count(*) > 1 FROM records"}
        for road, env in (("python", PURE_PYTHON), ("scan", {})):
            for jobs in ("1", "2"):
                for moment, condition in moments.items():
                    with self.subTest(road=road, jobs=jobs, moment=moment):
                        database = self.path(f"killed-{road}-{jobs}-{moment.replace(' ', '-')}.db")
                        fixture.killed_when(database, condition, "ingest", "--schema", fixture.SCHEMA_PATH,
                                            "--db", database, "--batch-lines", "7", "--jobs", jobs, source, env=env)
                        _, resumed = self.ingest(os.path.basename(database), source, "--jobs", jobs, env=env)
                        self.assertEqual(resumed.returncode, 0, resumed.stderr)
                        self.assertEqual(dump(database), expected)


class EarlyReadingTest(unittest.TestCase):
    def test_batches_read_before_the_digest_is_known_are_stored_as_they_would_be(self) -> None:
        from unittest import mock

        from tolvek_ground import station
        from tolvek_ground.station import Pipeline, Store
        from tolvek_ground.station import sources as sources_module

        ingest_module = importlib.import_module("tolvek_ground.station.ingest")

        def slow(path: str) -> tuple[str, int]:
            time.sleep(0.5)                                       # every batch is read meanwhile
            return sources_module.digest(path)

        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "spots.csv")
            with open(source, "w", encoding="utf-8") as out:
                out.writelines(line + "\n" for line in archive(random.Random(5)))
            results = []
            # Slower than the transaction is held: taken back, the digest waited for.
            for name, digest, hold in (("quick", sources_module.digest, 20.0), ("slow", slow, 20.0),
                                       ("too slow", slow, 0.0)):
                database = os.path.join(folder, f"{name}.db")
                with mock.patch.object(ingest_module, "digest", digest), \
                        mock.patch.object(ingest_module, "TENTATIVE_SECONDS", hold), \
                        station.Sources([source]) as sources:
                    for _ in range(2):                            # the second time: stored already
                        with Store(database) as store:
                            summary = station.ingest(Pipeline(store, fixture.SCHEMA), sources.items,
                                                     batch_lines=7)
                results.append((dump(database), summary))
            self.assertEqual(results[0], results[1])
            self.assertEqual(results[0], results[2])
            self.assertTrue(results[1][1].sources[0].already_stored)

    def test_a_source_stored_in_part_resumes_though_read_before_its_digest_is_known(self) -> None:
        # Stopped after a few commits, then given again with a slow digest: what
        # was stored meanwhile is taken back and the source read on from where
        # it stopped, to the tables of a run never stopped.
        from unittest import mock

        from tolvek_ground import station
        from tolvek_ground.station import Pipeline, Store
        from tolvek_ground.station import sources as sources_module

        ingest_module = importlib.import_module("tolvek_ground.station.ingest")
        pipeline_module = importlib.import_module("tolvek_ground.station.pipeline")

        def interrupt() -> None:
            raise KeyboardInterrupt

        store_then_stop, _ = storing_then(3, interrupt)

        def slow(path: str) -> tuple[str, int]:
            time.sleep(0.5)
            return sources_module.digest(path)

        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "spots.csv")
            with open(source, "w", encoding="utf-8") as out:
                out.writelines(line + "\n" for line in archive(random.Random(6)))
            database, clean = os.path.join(folder, "station.db"), os.path.join(folder, "clean.db")
            with station.Sources([source]) as sources:
                with mock.patch.object(pipeline_module.Feed, "store", store_then_stop), Store(database) as store:
                    with self.assertRaises(KeyboardInterrupt):
                        station.ingest(Pipeline(store, fixture.SCHEMA), sources.items, batch_lines=7)
                with sqlite3.connect(database) as db:
                    self.assertGreater(db.execute("SELECT count(*) FROM spots").fetchone()[0], 0)
                with mock.patch.object(ingest_module, "digest", slow), Store(database) as store:
                    summary = station.ingest(Pipeline(store, fixture.SCHEMA), sources.items, batch_lines=7)
                self.assertFalse(summary.sources[0].already_stored)
                with Store(clean) as store:
                    station.ingest(Pipeline(store, fixture.SCHEMA), sources.items, batch_lines=7)
            self.assertEqual(dump(database), dump(clean))

    def test_ctrl_c_while_the_next_source_is_read_ahead_stops_its_reading(self) -> None:
        # Ctrl-C, a real signal, while the first source is stored and the
        # next read ahead: the reading has stopped once the ingest has, and a
        # second run finishes the work to the tables of a run not stopped.
        import threading
        from unittest import mock

        from tolvek_ground import station
        from tolvek_ground.station import Pipeline, Store
        pipeline_module = importlib.import_module("tolvek_ground.station.pipeline")

        def interrupt() -> None:
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
            time.sleep(0.5)                                       # the handler raises here

        store_then_interrupt, stores = storing_then(3, interrupt)

        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for seed in (1, 2):
                paths.append(os.path.join(folder, f"spots-{seed}.csv"))
                with open(paths[-1], "w", encoding="utf-8") as out:
                    out.writelines(line + "\n" for line in archive(random.Random(seed)))
            database, clean = os.path.join(folder, "station.db"), os.path.join(folder, "clean.db")
            with station.Sources(paths) as sources:
                with mock.patch.object(pipeline_module.Feed, "store", store_then_interrupt), Store(database) as store:
                    with self.assertRaises(KeyboardInterrupt):
                        station.ingest(Pipeline(store, fixture.SCHEMA), sources.items, batch_lines=7)
                    self.assertEqual(len(stores), 3)
                    self.assertEqual([thread.name for thread in threading.enumerate()
                                      if thread.name.startswith(("reading ", "digest"))], [])
                for path in (database, clean):
                    with Store(path) as store:
                        station.ingest(Pipeline(store, fixture.SCHEMA), sources.items, batch_lines=7)
            self.assertEqual(dump(database), dump(clean))


class SlowRoadNoticeTest(unittest.TestCase):
    def test_a_library_without_isal_reads_gzip_in_python_and_says_why(self) -> None:
        from unittest import mock

        import framedecode
        from tolvek_ground import station
        from tolvek_ground.station import Pipeline, Store

        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "spots.csv.gz")
            with open(source, "wb") as out:
                out.write(gzip.compress(("\n".join(archive(random.Random(3))) + "\n").encode()))
            results = []
            for support in ((True, True), (True, False)):
                notices: list[str] = []
                with mock.patch.object(framedecode, "scan_support", lambda: support), \
                        station.Sources([source, source]) as sources, \
                        Store(os.path.join(folder, f"{support[1]}.db")) as store:
                    summary = station.ingest(Pipeline(store, fixture.SCHEMA), sources.items, by_content=False,
                                             notice=notices.append)
                    results.append((summary, list(store.records())))
                self.assertEqual(notices, [] if support[1] else [notices[0]] * 2)
            self.assertIn("ISA-L", notices[0])
            self.assertEqual(results[0], results[1])


if __name__ == "__main__":
    unittest.main()
