# SPDX-License-Identifier: MIT
"""Alerts: events found in a flight's records, delivered once each.

- ``samples(schema, rows)`` reads a flight's stored records (``RecordRow``)
  into what the rules look at; ``detect(flight, samples, rule, now)`` gives
  a rule's events (``rules``: first heard, heard again, silent, below an
  altitude, landed, a region entered or left), each with a stable ``id``.
- ``Dispatcher(channels, memory)`` delivers submitted events through the
  channels (``Webhook``, ``Command``, ``Mail``), remembering each delivery
  in a ``Memory`` (``SqliteMemory``) once it succeeded.
"""

from __future__ import annotations

from .channel import Channel, DeliveryFailed
from .command import Command, CommandSettings
from .delivery import Dispatcher, Retrying, deliver
from .detect import detect
from .events import KINDS, Event
from .mail import Mail, MailSettings
from .memory import AlertMemoryError, Memory, SqliteMemory, memory_path
from .regions import Region, RegionError, read_region, region_of
from .rules import Below, FirstHeard, HeardAgain, InRegion, Landed, Rule, Silent
from .samples import Sample, samples
from .secret import Secret, SecretError
from .webhook import Webhook, WebhookSettings

__all__ = ["AlertMemoryError", "Below", "Channel", "Command", "CommandSettings", "DeliveryFailed", "Dispatcher",
           "Event", "FirstHeard", "HeardAgain", "InRegion", "KINDS", "Landed", "Mail", "MailSettings", "Memory",
           "Region", "RegionError", "Retrying", "Rule", "Sample", "Secret", "SecretError", "Silent", "SqliteMemory",
           "Webhook", "WebhookSettings", "deliver", "detect", "memory_path", "read_region", "region_of", "samples"]
