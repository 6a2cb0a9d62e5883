# SPDX-License-Identifier: MIT
"""WSPR slots as radio audio and back: wsprsim makes each signal (without
noise) at 1500 Hz, the signals of a slot are moved to their frequencies and
start times and added sample by sample at their SNRs with the receiver's
noise, as wsprsim itself scales one signal and its noise, and wsprd decodes
the slot's .c2 file into the receiver's ALL_WSPR.TXT."""

from __future__ import annotations

import os
import struct
import subprocess
import time
from typing import Dict, List, Sequence, Tuple

import numpy

from .signals import Signal

SAMPLES = 45000  # 2 minutes at 375 Hz
RATE = 375.0
HEADER = struct.Struct("<14sid")
DIAL_MHZ = 14.0956


class WsprRadio:
    log_name = "ALL_WSPR.TXT"

    def __init__(self, work: str, seed: int) -> None:
        self.folder = os.path.join(work, "wsprsim")
        os.makedirs(self.folder, exist_ok=True)
        self.waves: Dict[str, numpy.ndarray] = {}
        self.time = numpy.arange(SAMPLES) / RATE

    def _waveform(self, message: str) -> numpy.ndarray:
        """wsprsim's signal of a message at 1500 Hz, without noise, at amplitude 1."""
        path = os.path.join(self.folder, "signal.c2")
        # An SNR of 40 dB or more makes wsprsim write the signal alone. Its
        # status is 1 whatever happens; the file it writes is what counts.
        subprocess.run(["wsprsim", "-f", "0", "-s", "99", "-o", path, message],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.isfile(path):
            raise OSError(f"wsprsim made no signal of {message!r}")
        with open(path, "rb") as file:
            file.seek(HEADER.size)
            raw = numpy.frombuffer(file.read(), dtype="<f4")
        os.unlink(path)
        return (raw[0::2].astype(numpy.float64) + 1j * raw[1::2].astype(numpy.float64)).astype(numpy.complex64)

    def prepare(self, messages: Sequence[str]) -> None:
        """Makes the signals of ``messages`` (those of the next slots) and
        forgets the others."""
        self.waves = {message: self.waves[message] if message in self.waves else self._waveform(message)
                      for message in messages}

    def slot_audio(self, signals: List[Signal], rng: numpy.random.Generator) -> numpy.ndarray:
        # wsprsim: unit noise in I and Q, a signal of amplitude 10^((snr + 8.2) / 20) * sqrt(2)
        # (its SNR in 2500 Hz is 8.2 dB below that in 375 Hz).
        audio = rng.standard_normal(SAMPLES) + 1j * rng.standard_normal(SAMPLES)
        for signal in signals:
            wave = self.waves[signal.message] * numpy.exp(2j * numpy.pi * (signal.audio_hz - 1500.0) * self.time)
            shift = round(signal.late_ms * RATE / 1000.0)
            if shift > 0:
                wave = numpy.concatenate([numpy.zeros(min(shift, SAMPLES)), wave[:max(0, SAMPLES - shift)]])
            elif shift < 0:
                wave = numpy.concatenate([wave[min(-shift, SAMPLES):], numpy.zeros(min(-shift, SAMPLES))])
            audio += 10.0 ** ((signal.snr_db + 8.2) / 20.0) * numpy.sqrt(2.0) * wave
        return audio

    def decode(self, folder: str, slots: List[Tuple[int, List[Signal]]],
               rng: numpy.random.Generator) -> List[Tuple[int, str, str]]:
        """Each slot (its start in Unix ms, its signals) as the receiver in
        ``folder`` hears it: wsprd appends its decodes to the ALL_WSPR.TXT
        there. Returns (slot start, wsprd's line, message) of each decode."""
        audio_folder = os.path.join(folder, "audio")
        os.makedirs(audio_folder, exist_ok=True)
        decodes = []
        for start_ms, signals in slots:
            name = time.strftime("%y%m%d_%H%M", time.gmtime(start_ms // 1000)) + ".c2"
            audio = self.slot_audio(signals, rng)
            samples = numpy.empty(2 * SAMPLES, dtype="<f4")
            samples[0::2], samples[1::2] = audio.real, audio.imag
            path = os.path.join(audio_folder, name)
            with open(path, "wb") as file:
                file.write(HEADER.pack(name.encode("ascii"), 2, DIAL_MHZ))
                file.write(samples.tobytes())
            done = subprocess.run(["wsprd", "-a", folder, name], cwd=audio_folder, check=True,
                                  capture_output=True, text=True)
            os.unlink(path)
            for line in done.stdout.splitlines():
                words = line.split()
                # hhmm snr dt MHz drift message...
                if len(words) >= 7 and words[0].isdigit():
                    decodes.append((start_ms, line, " ".join(words[5:])))
        return decodes
