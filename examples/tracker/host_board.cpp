// SPDX-License-Identifier: MIT
// The tracker on the host: the flight from a file, the frames to a transmit
// log on standard output, one line a frame: the time it went out (ISO 8601,
// UTC, milliseconds) and the frame, separated by a tab. Lines starting with
// '#' are notes (a record's saturated fields).
//
//   tracker FLIGHT > transmit.log
//
// FLIGHT holds a line a sample: Unix second, position (0 or 1), latitude and
// longitude in degrees x 10^4, altitude m, speed km/h, satellites,
// temperature C and voltage mV; '#' starts a comment. Each second takes the
// latest sample at or before it; the flight ends after the last, and the
// tracker at the last record whose frames 32-bit time holds.

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "simulated_board.h"
#include "tracker.h"

namespace {

struct TLine {
    std::uint32_t u32Second;
    Simulation::TSample oSample;
};

std::vector<TLine> g_aFlight;
std::size_t g_uNext = 0;
bool g_bFlown = false;  // the clock has passed the flight's last sample

bool Load(const char* pcPath) {
    std::FILE* pFile = std::fopen(pcPath, "r");
    if (pFile == nullptr) {
        return false;
    }
    char acLine[256];
    while (std::fgets(acLine, sizeof acLine, pFile) != nullptr) {
        TLine oLine{};
        Simulation::TSample& s = oLine.oSample;
        if (acLine[0] == '#') {
            continue;
        }
        // The second must be one the tracker's 32-bit clock holds: scanf
        // would take it modulo 2^32, and a sign too.
        const char* pcSecond = acLine;
        while (*pcSecond == ' ' || *pcSecond == '\t') {
            ++pcSecond;
        }
        char* pcRest = nullptr;
        errno = 0;
        const unsigned long long ullSecond = std::strtoull(pcSecond, &pcRest, 10);
        const bool bSecond = std::isdigit(static_cast<unsigned char>(*pcSecond)) != 0 && errno == 0 &&
                             ullSecond <= UINT32_MAX;
        oLine.u32Second = static_cast<std::uint32_t>(ullSecond);
        const int iRead = std::sscanf(pcRest, "%" SCNd32 " %" SCNd32 " %" SCNd32 " %" SCNd32 " %" SCNd32 " %" SCNd32
                                              " %" SCNd32 " %" SCNd32,
                                      &s.i32Position, &s.i32LatitudeE4, &s.i32LongitudeE4, &s.i32AltitudeM,
                                      &s.i32SpeedKmh, &s.i32Satellites, &s.i32TemperatureC, &s.i32VoltageMv);
        if (!bSecond || iRead != 8 || (!g_aFlight.empty() && oLine.u32Second <= g_aFlight.back().u32Second)) {
            std::fclose(pFile);
            std::fprintf(stderr, "tracker: %s: not a flight of samples in time order within 1970 ... 2106: %s",
                         pcPath, acLine);
            return false;
        }
        s.i32Present = 1;
        g_aFlight.push_back(oLine);
    }
    std::fclose(pFile);
    return !g_aFlight.empty();
}

void PrintTime(Board::TGpsTime oTime) {
    const std::time_t tSeconds = static_cast<std::time_t>(oTime.u32Seconds);
    std::tm oTm{};
    gmtime_r(&tSeconds, &oTm);
    char acText[32];
    std::strftime(acText, sizeof acText, "%Y-%m-%dT%H:%M:%S", &oTm);
    std::printf("%s.%03uZ", acText, static_cast<unsigned>(oTime.u16Millis));
}

}  // namespace

std::uint32_t Simulation::StartSecond() { return g_aFlight.front().u32Second; }

void Simulation::Sample(std::uint32_t u32Second, TSample& oSample) {
    // The clock only moves forward, so the samples are walked once.
    while (g_uNext < g_aFlight.size() && g_aFlight[g_uNext].u32Second <= u32Second) {
        ++g_uNext;
    }
    if (g_uNext == g_aFlight.size() && u32Second > g_aFlight.back().u32Second) {
        oSample = TSample{};
        g_bFlown = true;
        return;
    }
    oSample = g_aFlight[g_uNext == 0 ? 0 : g_uNext - 1].oSample;
}

void Simulation::Sent(const char* pcFrame, Board::TGpsTime oAt) {
    PrintTime(oAt);
    std::printf("\t%.13s\n", pcFrame);
}

void Simulation::Saturated(std::uint64_t u64Fields) {
    std::printf("# saturated 0x%" PRIx64 "\n", u64Fields);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tracker FLIGHT > transmit.log\n");
        return 2;
    }
    if (!Load(argv[1])) {
        std::fprintf(stderr, "tracker: %s: no flight to fly\n", argv[1]);
        return 2;
    }
    RunTracker();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("tracker: the transmit log");
        return 2;
    }
    if (!g_bFlown) {
        std::fprintf(stderr, "tracker: stopped before the flight's end: no record starts later whose frames "
                             "32-bit time holds (it ends at 2106-02-07T06:28:16Z)\n");
    }
    return 0;
}
