# SPDX-License-Identifier: MIT
"""A subscription to PSK Reporter's MQTT feed (Debian's python3-paho-mqtt).

One thread does everything: it reads the broker's messages and, about once
a second and at the end, calls ``tick``, so the store is never written from
two threads. A connection that fails or is lost is made again after a wait
twice as long each time, up to a minute; the topics are subscribed again on
every connection. Reading one message at a time as it comes, the client
holds little: a broker sending faster than it reads waits on the socket.

The client speaks MQTT 5, whose CONNECT names the largest packet the client
takes: the broker drops a message larger than that for this client, unsent,
so no such message is ever read into memory (MQTT 3.1.1 has no such limit,
and paho-mqtt 1.6 reads each packet whole before anything can look at it).
"""

from __future__ import annotations

import os
import time
from typing import Callable, Optional, Sequence, Union

from ..live.stop import Stop

#: PSK Reporter's public broker.
DEFAULT_BROKER = "mqtt.pskreporter.info:1883"
# Topics: pskr/filter/v2/{band}/{mode}/{sender}/{receiver}/{sender locator}/
# {receiver locator}/{sender country}/{receiver country}.
TOPIC_PREFIX = "pskr/filter/v2"
TICK_SECONDS = 1.0
FIRST_WAIT_SECONDS = 1.0
LONGEST_WAIT_SECONDS = 60.0
KEEPALIVE_SECONDS = 60
#: The largest packet the broker may send: a message's topic and payload
#: with room to spare, the messages that are still too long dropped by
#: ``spot_of`` and counted.
MOST_PACKET_BYTES = 64 * 1024
_READ_SECONDS = 0.2


class NoClient(Exception):
    """python3-paho-mqtt is not installed."""


def ft4_topic(band: Optional[str]) -> str:
    """The topic of every FT4 report, on one band (``20m``) or on all."""
    return f"{TOPIC_PREFIX}/{band or '+'}/FT4/#"


def client_available() -> bool:
    """Whether python3-paho-mqtt can be imported."""
    try:
        import paho.mqtt.client  # noqa: F401
    except ImportError:
        return False
    return True


def _client(client_id: str):
    try:
        import paho.mqtt.client as mqtt
    except ImportError:
        raise NoClient() from None
    if hasattr(mqtt, "CallbackAPIVersion"):
        return mqtt, mqtt.Client(mqtt.CallbackAPIVersion.VERSION2, client_id=client_id, protocol=mqtt.MQTTv5)
    return mqtt, mqtt.Client(client_id=client_id, protocol=mqtt.MQTTv5)


def _connect_properties():
    from paho.mqtt.packettypes import PacketTypes
    from paho.mqtt.properties import Properties
    properties = Properties(PacketTypes.CONNECT)
    properties.MaximumPacketSize = MOST_PACKET_BYTES
    return properties


class Subscription:
    """Messages of ``topic`` from the broker at ``host``:``port`` go to
    ``take(payload, now)``. ``told(what, wait)`` hears of connections made,
    lost or failed, with the wait before the next try (None: none)."""

    def __init__(self, host: str, port: int, topic: Union[str, Sequence[str]], take: Callable[[bytes, float], None],
                 told: Callable[[str, Optional[float]], None]) -> None:
        self.host = host
        self.port = port
        # One topic, or several subscribed together (a band each).
        self.topic = topic if isinstance(topic, str) else ", ".join(topic)
        self._topics = [topic] if isinstance(topic, str) else list(topic)
        self.take = take
        self.told = told
        self.connections = 0
        self._mqtt, self._client = _client(f"tolvek-ground-{os.urandom(6).hex()}")
        self._properties = _connect_properties()
        self._client.on_connect = self._connected
        self._client.on_subscribe = self._subscribed_to
        self._client.on_message = lambda client, userdata, message: self.take(message.payload, time.time())
        self._refused: Optional[str] = None
        self._subscribed = False

    def _connected(self, client: object, userdata: object, flags: object, code: object, *rest: object) -> None:
        # A reason code, 0 for success (in paho 1.x compared as a number).
        if code == 0 or getattr(code, "value", None) == 0:
            self._client.subscribe([(topic, 0) for topic in self._topics])
        else:
            self._refused = str(code)
            self._client.disconnect()

    def _subscribed_to(self, *args: object) -> None:
        # Told once the broker has the subscription, so what is published after it comes here.
        self._subscribed = True
        self.connections += 1
        self.told(f"subscribed to {self.topic} at {self.host}:{self.port}", None)

    def run(self, stop: Stop, tick: Callable[[], None]) -> None:
        """Reads until ``stop`` is set, ticking about once a second."""
        mqtt, client = self._mqtt, self._client
        wait = FIRST_WAIT_SECONDS
        ticked = time.monotonic()
        connected = False
        while not stop.is_set():
            if not connected:
                self._subscribed, self._refused = False, None
                try:
                    # A clean start: the session ends with its connection, nothing kept for it.
                    client.connect(self.host, self.port, keepalive=KEEPALIVE_SECONDS, clean_start=True,
                                   properties=self._properties)
                    connected = True
                except (OSError, ValueError, UnicodeError) as error:
                    self.told(f"cannot reach {self.host}:{self.port}: {getattr(error, 'strerror', None) or error}",
                              wait)
                    ticked = self._pause(wait, stop, tick, ticked)
                    wait = min(2 * wait, LONGEST_WAIT_SECONDS)
                    continue
            code = client.loop(_READ_SECONDS)
            if self._subscribed:
                wait = FIRST_WAIT_SECONDS
            if code != mqtt.MQTT_ERR_SUCCESS:
                connected = False
                why = f"refused: {self._refused}" if self._refused else "the connection was lost"
                self.told(f"{self.host}:{self.port}: {why}", wait)
                try:
                    client.disconnect()
                except (OSError, ValueError):
                    pass
                ticked = self._pause(wait, stop, tick, ticked)
                wait = min(2 * wait, LONGEST_WAIT_SECONDS)
                continue
            if time.monotonic() - ticked >= TICK_SECONDS:
                tick()
                ticked = time.monotonic()
        try:
            client.disconnect()
        except (OSError, ValueError):
            pass

    @staticmethod
    def _pause(seconds: float, stop: Stop, tick: Callable[[], None], ticked: float) -> float:
        """Waits ``seconds`` (less if stopped), ticking on the way."""
        end = time.monotonic() + seconds
        while not stop.is_set() and time.monotonic() < end:
            stop.wait(min(TICK_SECONDS, max(0.0, end - time.monotonic())))
            if time.monotonic() - ticked >= TICK_SECONDS:
                tick()
                ticked = time.monotonic()
        return ticked
