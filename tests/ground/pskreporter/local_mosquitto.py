# SPDX-License-Identifier: MIT
"""Debian's mosquitto broker on loopback, in a temporary folder with a
configuration of its own (never the system's service), and a publisher of
reports laid out as PSK Reporter's feed lays them out."""

from __future__ import annotations

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
from typing import Any, Optional

import paho.mqtt.client as mqtt


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Mosquitto:
    """A broker of the test's own; ``start`` and ``stop`` may be called
    again, on the same port, to cut the connection of its clients."""

    def __init__(self, port: Optional[int] = None) -> None:
        program = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        if not os.path.exists(program):
            raise AssertionError("Debian's mosquitto is not installed (tools/install-dependencies installs it)")
        self.program = program
        self.port = port or free_port()
        self._folder = tempfile.TemporaryDirectory(prefix="tolvek-mosquitto-")
        self.config = os.path.join(self._folder.name, "mosquitto.conf")
        with open(self.config, "w", encoding="ascii") as out:
            out.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\npersistence false\n"
                      "log_dest stderr\nlog_type error\nlog_type warning\n")
        self.log = os.path.join(self._folder.name, "mosquitto.log")
        self.process: Optional[subprocess.Popen] = None

    def start(self) -> Mosquitto:
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([self.program, "-c", self.config], stdout=log, stderr=log)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.05)
        self.stop()
        with open(self.log, encoding="utf-8", errors="replace") as log:
            raise AssertionError(f"mosquitto did not start: {log.read()}")

    def stop(self) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.process = None

    def __enter__(self) -> Mosquitto:
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()
        self._folder.cleanup()


def report(frame_or_call: str, receiver: str, receiver_grid: str, hertz: int, snr: int, reported: int,
           sent: Optional[int] = None, sequence: int = 1, **changes: Any) -> dict[str, Any]:
    """A report as the feed's JSON holds it; a frame ``CQ 4N...`` is
    reported with its second word as the sender's call."""
    sender = frame_or_call[3:] if frame_or_call.startswith("CQ ") else frame_or_call
    message: dict[str, Any] = {"sq": sequence, "f": hertz, "md": "FT4", "rp": snr, "t": reported}
    if sent is not None:
        message["t_tx"] = sent
    message.update({"sc": sender, "sl": "", "rc": receiver, "rl": receiver_grid, "sa": None, "ra": 230,
                    "b": "20m"})
    message.update(changes)
    return message


def topic_of(message: dict[str, Any]) -> str:
    """pskr/filter/v2/{band}/{mode}/{sender}/{receiver}/{sender locator}/
    {receiver locator}/{sender country}/{receiver country}, as the feed
    names each report's topic."""
    def part(key: str) -> str:
        value = message.get(key)
        return str(value) if value not in (None, "") else "none"
    return "/".join(["pskr/filter/v2", part("b"), part("md"), part("sc"), part("rc"), part("sl")[:4],
                     part("rl")[:4], part("sa"), part("ra")])


class Publisher:
    """A client of the broker that publishes reports and raw payloads."""

    def __init__(self, port: int) -> None:
        if hasattr(mqtt, "CallbackAPIVersion"):
            self.client = mqtt.Client(mqtt.CallbackAPIVersion.VERSION2, client_id="test-publisher")
        else:
            self.client = mqtt.Client(client_id="test-publisher")
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()

    def publish(self, message: dict[str, Any], topic: Optional[str] = None) -> None:
        self.raw(json.dumps(message).encode("utf-8"), topic or topic_of(message))

    def raw(self, payload: bytes, topic: str, timeout: float = 10) -> None:
        self.client.publish(topic, payload, qos=0).wait_for_publish(timeout)

    def close(self) -> None:
        self.client.loop_stop()
        self.client.disconnect()
