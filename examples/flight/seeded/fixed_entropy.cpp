// SPDX-License-Identifier: MIT
// Loaded into ft4sim_mult by the rehearsal (LD_PRELOAD). ft4sim_mult starts
// each signal at a random time drawn from gfortran's generator, which seeds
// itself from getentropy(); fixed bytes make that draw the same on every run,
// so the audio the rehearsal builds from its signals depends on the
// rehearsal's own seed alone.
#include <cstddef>
#include <cstring>

extern "C" int getentropy(void* buffer, std::size_t length) {
    std::memset(buffer, 0x5a, length);
    return 0;
}
