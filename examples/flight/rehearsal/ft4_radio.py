# SPDX-License-Identifier: MIT
"""FT4 slots as radio audio and back: ft4sim_mult makes each message's
signal, the signals of a slot are added sample by sample at their
frequencies, SNRs and start times with the receiver's own noise, jt9 decodes
the slot's .wav file, and the decodes go into the receiver's ALL.TXT as
WSJT-X writes it.

ft4sim_mult always adds its noise and starts each signal at a random time of
its own, so it makes each signal alone, far above its noise, and the same
run without the signal gives that noise to take away: what is left is the
signal, which the slot's audio then takes at the frequency, SNR and time the
rehearsal gives it. The noise comes from the rehearsal's seed (numpy), and
ft4sim_mult's random start is fixed by a small library loaded into it, so a
seed flies the same flight.

jt9 prints each decode with the time of day its file is named after and the
audio frequency; WSJT-X adds the date and the dial frequency and writes the
line to ALL.TXT, which the ground station reads. jt9's own decoded.txt has
neither, so ALL.TXT is the log a user's station has."""

from __future__ import annotations

import os
import subprocess
import time
import wave
from typing import Dict, List, Sequence, Tuple

import numpy

from .signals import Signal

DIAL_MHZ = 14.080
RATE = 12000
SAMPLES = 72576  # jt9's FT4 file: 21 * 3456 samples
GAIN = 30.0  # ft4sim_mult's unit noise times its gain
# ft4sim_mult's scale: a signal of this SNR in 2500 Hz has amplitude
# sqrt(2 * 2500 / 6000) * 10^(snr / 20) against unit noise.
BANDWIDTH = numpy.sqrt(2 * 2500.0 / (RATE / 2))
MADE_DB = 60  # the SNR signals are made at: the noise left is 60 dB down, the samples clip at 61
BASE_HZ = 1500.0  # made at 900 * 960 / 576 Hz
SEND_S = 0.5  # a signal sent on time starts half a second into its slot
BATCH = 99  # files a run of ft4sim_mult makes: it reads the file number in two digits


def _wav_samples(path: str) -> numpy.ndarray:
    with wave.open(path, "rb") as file:
        return numpy.frombuffer(file.readframes(file.getnframes()), dtype="<i2").astype(numpy.float64)


def _analytic(signal: numpy.ndarray) -> numpy.ndarray:
    """The signal with its negative frequencies taken out, so that a complex
    exponential moves it in frequency."""
    n = 1 << (len(signal) - 1).bit_length()  # a length the FFT takes fast
    spectrum = numpy.zeros(n, dtype=numpy.complex128)
    half = numpy.fft.rfft(signal, n)
    spectrum[0] = half[0]
    spectrum[1:n // 2] = 2.0 * half[1:n // 2]
    spectrum[n // 2] = half[n // 2]
    return numpy.fft.ifft(spectrum)[:len(signal)].astype(numpy.complex64)


class Ft4Radio:
    log_name = "ALL.TXT"

    def __init__(self, work: str, seed: int, fixed_entropy: str) -> None:
        self.folder = os.path.join(work, "ft4sim")
        os.makedirs(self.folder, exist_ok=True)
        self.environment = dict(os.environ, LD_PRELOAD=fixed_entropy)
        self.waves: Dict[str, numpy.ndarray] = {}
        self._noise = self._run({number: None for number in range(1, BATCH + 1)})
        # 2 pi j n / RATE: times a frequency, the turn of each sample.
        self._steps = (2j * numpy.pi / RATE * numpy.arange(SAMPLES)).astype(numpy.complex64)

    def _run(self, files: Dict[int, object]) -> Dict[int, numpy.ndarray]:
        """ft4sim_mult's files: one signal each at MADE_DB (a message), or
        its noise alone (None)."""
        with open(os.path.join(self.folder, "messages.txt"), "w") as messages:
            for number, message in files.items():
                messages.write(f"File{number:2d}\n")
                if message is not None:
                    # Columns as ft4sim_mult reads them: 34 ignored, SNR, DT (which it ignores), Hz / (960 / 576), message.
                    messages.write(f"{'sim':34}{MADE_DB:3d}{0.0:5.1f}{900:5d} {message:37}\n")
        subprocess.run(["ft4sim_mult", "1", str(max(files))], cwd=self.folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.environment)
        made = {}
        for number in files:
            path = os.path.join(self.folder, f"000000_{number:06d}.wav")
            made[number] = _wav_samples(path)
            os.unlink(path)
        return made

    def prepare(self, messages: Sequence[str]) -> None:
        """Makes the signals of ``messages`` (those of the next slots) not
        made yet, and forgets the others."""
        self.waves = {message: self.waves[message] for message in messages if message in self.waves}
        new = [message for message in messages if message not in self.waves]
        scale = GAIN * BANDWIDTH * 10.0 ** (MADE_DB / 20.0)
        for first in range(0, len(new), BATCH):
            batch = new[first:first + BATCH]
            made = self._run({number: message for number, message in enumerate(batch, 1)})
            for number, message in enumerate(batch, 1):
                signal = made[number] - self._noise[number]
                heard = numpy.flatnonzero(signal)
                if not len(heard):
                    raise OSError(f"ft4sim_mult made no signal of {message!r}")
                self.waves[message] = _analytic(signal[heard[0]:heard[-1] + 1] / scale)

    def slot_audio(self, signals: List[Signal], rng: numpy.random.Generator) -> numpy.ndarray:
        audio = rng.standard_normal(SAMPLES, dtype=numpy.float32)
        for signal in signals:
            wave_ = self.waves[signal.message]
            at = round((SEND_S + signal.late_ms / 1000.0) * RATE)
            first, last = max(0, at), min(SAMPLES, at + len(wave_))
            if first >= last:
                continue
            turn = numpy.exp(self._steps[first - at:last - at] * numpy.float32(signal.audio_hz - BASE_HZ))
            turn *= wave_[first - at:last - at]
            audio[first:last] += numpy.float32(BANDWIDTH * 10.0 ** (signal.snr_db / 20.0)) * turn.real
        return audio

    def decode(self, folder: str, slots: List[Tuple[int, List[Signal]]],
               rng: numpy.random.Generator) -> List[Tuple[int, str, str]]:
        """Each slot (its start in Unix ms, its signals) as the receiver in
        ``folder`` hears it: (slot start, ALL.TXT line, message) of each decode."""
        audio_folder = os.path.join(folder, "audio")
        os.makedirs(audio_folder, exist_ok=True)
        names = []
        for number, (start_ms, signals) in enumerate(slots, 1):
            samples = numpy.clip(numpy.rint(GAIN * self.slot_audio(signals, rng)), -32767, 32767).astype("<i2")
            # WSJT-X names a slot's file after its start, to the whole second.
            name = f"{number:06d}_" + time.strftime("%H%M%S", time.gmtime(start_ms // 1000)) + ".wav"
            with wave.open(os.path.join(audio_folder, name), "wb") as file:
                file.setnchannels(1)
                file.setsampwidth(2)
                file.setframerate(RATE)
                file.writeframes(samples.tobytes())
            names.append(name)
        done = subprocess.run(["jt9", "-5", "-d", "3", "-a", audio_folder, "-t", audio_folder, *names],
                              cwd=audio_folder, check=True, capture_output=True, text=True)
        decodes = []
        number = 0
        for line in done.stdout.splitlines():
            if line.startswith("<DecodeFinished>"):
                number += 1
                continue
            words = line.split()
            # hhmmss snr dt audio-Hz ~ message
            if len(words) >= 6 and number < len(slots) and words[0].isdigit():
                start_ms = slots[number][0]
                stamp = time.strftime("%y%m%d_%H%M%S", time.gmtime(start_ms // 1000))
                message = " ".join(words[5:])
                decodes.append((start_ms, f"{stamp} {DIAL_MHZ:9.3f} Rx FT4 {int(words[1]):6d} {float(words[2]):4.1f} "
                                          f"{int(words[3]):4d} {message}", message))
        for name in names:
            os.unlink(os.path.join(audio_folder, name))
        return decodes
