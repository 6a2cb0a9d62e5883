# SPDX-License-Identifier: MIT
"""FT4 slots as radio audio and back: ft4sim_mult makes each slot's .wav
file with all its signals added and the receiver's noise, jt9 decodes them,
and the decodes go into the receiver's ALL.TXT as WSJT-X writes it.

jt9 prints each decode with the time of day its file is named after and the
audio frequency; WSJT-X adds the date and the dial frequency and writes the
line to ALL.TXT, which the ground station reads. jt9's own decoded.txt has
neither, so ALL.TXT is the log a user's station has.

ft4sim_mult makes no signal weaker than -17 dB; where a slot needs one, all
its signals are made stronger by the same amount and noise is added to the
file to bring them back down together, as the receiver's noise would."""

from __future__ import annotations

import os
import struct
import subprocess
import time
from typing import List, Set, Tuple

import numpy

from .signals import Signal

DIAL_MHZ = 14.080
WEAKEST_DB = -17  # what ft4sim_mult makes at least
NOISE = 30.0  # its noise in the samples: unit noise times its gain
WAV_HEADER = 44
BATCH = 99  # slots a run of ft4sim_mult and of jt9 takes: it reads the file number in two digits


class Ft4Radio:
    def __init__(self, work: str, seed: int) -> None:
        self.seed = seed

    def receive(self, folder: str, slots: List[Tuple[int, List[Signal]]], index: int) -> Set[Tuple[int, str]]:
        rng = numpy.random.default_rng([self.seed, index])
        audio_folder = os.path.join(folder, "audio")
        os.makedirs(audio_folder, exist_ok=True)
        heard: Set[Tuple[int, str]] = set()
        with open(os.path.join(folder, "ALL.TXT"), "a") as log:
            for first in range(0, len(slots), BATCH):
                batch = slots[first:first + BATCH]
                for start_ms, line in self._batch(audio_folder, batch, rng):
                    log.write(line + "\n")
                    heard.add((start_ms, line.split(None, 7)[7]))
        return heard

    def _batch(self, folder: str, batch: List[Tuple[int, List[Signal]]],
               rng: numpy.random.Generator) -> List[Tuple[int, str]]:
        lifts = []
        with open(os.path.join(folder, "messages.txt"), "w") as messages:
            for number, (_, signals) in enumerate(batch, 1):
                lift = max(0, WEAKEST_DB - min(signal.snr_db for signal in signals))
                lifts.append(lift)
                messages.write(f"File{number:2d}\n")
                for signal in signals:
                    # Columns as ft4sim_mult reads them: 34 ignored, SNR, DT, audio Hz / (960 / 576), message.
                    hz = round(signal.audio_hz * 576 / 960)
                    messages.write(f"{'sim':34}{signal.snr_db + lift:3d}{0.0:5.1f}{hz:5d} {signal.message:37}\n")
        most = max(len(signals) for _, signals in batch)
        subprocess.run(["ft4sim_mult", str(most), str(len(batch))], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        names = []
        for number, ((start_ms, _), lift) in enumerate(zip(batch, lifts), 1):
            made = os.path.join(folder, f"000000_{number:06d}.wav")
            if lift:
                with open(made, "r+b") as file:
                    header = file.read(WAV_HEADER)
                    samples = numpy.frombuffer(file.read(), dtype="<i2").astype(numpy.float64)
                    samples += rng.standard_normal(len(samples)) * NOISE * numpy.sqrt(10.0 ** (lift / 10.0) - 1.0)
                    file.seek(0)
                    file.write(header + numpy.clip(numpy.rint(samples), -32767, 32767).astype("<i2").tobytes())
            # WSJT-X names a slot's file after its start, to the whole second.
            name = f"{number:06d}_" + time.strftime("%H%M%S", time.gmtime(start_ms // 1000)) + ".wav"
            os.replace(made, os.path.join(folder, name))
            names.append(name)
        done = subprocess.run(["jt9", "-5", "-d", "3", "-a", folder, "-t", folder, *names], cwd=folder, check=True,
                              capture_output=True, text=True)
        lines = []
        number = 0
        for line in done.stdout.splitlines():
            if line.startswith("<DecodeFinished>"):
                number += 1
                continue
            words = line.split()
            # hhmmss snr dt audio-Hz ~ message
            if len(words) >= 6 and number < len(batch) and words[0].isdigit():
                start_ms = batch[number][0]
                stamp = time.strftime("%y%m%d_%H%M%S", time.gmtime(start_ms // 1000))
                message = " ".join(words[5:])
                lines.append((start_ms, f"{stamp} {DIAL_MHZ:9.3f} Rx FT4 {int(words[1]):6d} {float(words[2]):4.1f} "
                                        f"{int(words[3]):4d} {message}"))
        for name in names:
            os.unlink(os.path.join(folder, name))
        return lines
