// SPDX-License-Identifier: MIT
// Every FT4 frame value, 0 ... 2^32 - 1, through both digit strategies
// against the literal algorithm: written characters and the value read back.
// Takes minutes, so it is built but not run by the test suite.
//
//   ft4_exhaustive [threads]   (default 4)

#include <tolvek/Tolvek.h>
#include <tolvek/detail/NarrowDigits.h>
#include <tolvek/detail/WideDigits.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "reference_codec.h"

namespace {

using namespace Protocol::Tolvek;
using CFt4 = CFt4Format;

struct TResult {
    std::uint64_t u64Checked = 0;
    std::uint64_t u64Failed = 0;
    std::uint64_t u64FirstFailure = 0;
};

template <class TDigits>
bool IsRight(std::uint64_t u64Value, const char (&acExpected)[14]) {
    char acRow[14];
    std::memcpy(acRow, acExpected, sizeof(acRow));
    for (unsigned k = 0; k < TDigits::Layout.uDigitCount; ++k) {
        acRow[TDigits::Layout.auDigitPos[k]] = '#';
    }
    TDigits::Write(acRow, u64Value);
    return std::memcmp(acRow, acExpected, sizeof(acRow)) == 0 && TDigits::Read(acRow) == u64Value;
}

void Check(std::uint64_t u64First, std::uint64_t u64End, TResult* pResult, std::atomic<std::uint64_t>* pDone) {
    char acExpected[14] = {};
    for (std::uint64_t u64Value = u64First; u64Value < u64End; ++u64Value) {
        TolvekTest::ReferenceEncodeFrame<CFt4>(acExpected, u64Value, 0);
        const bool bWide = IsRight<Detail::TWideDigits<CFt4>>(u64Value, acExpected);
        const bool bNarrow = IsRight<Detail::TNarrowDigits<CFt4>>(u64Value, acExpected);
        if (!bWide || !bNarrow) {
            if (pResult->u64Failed++ == 0) {
                pResult->u64FirstFailure = u64Value;
            }
            std::fprintf(stderr, "value %llu: %s%s wrong\n", static_cast<unsigned long long>(u64Value),
                         bWide ? "" : "wide ", bNarrow ? "" : "narrow ");
        }
        ++pResult->u64Checked;
        if ((u64Value & 0xFFFFFF) == 0) {
            pDone->fetch_add(0x1000000);
        }
    }
}

}  // namespace

int main(int iArgc, char** ppcArgv) {
    const unsigned uThreads = iArgc > 1 ? static_cast<unsigned>(std::strtoul(ppcArgv[1], nullptr, 10)) : 4;
    if (uThreads < 1 || uThreads > 64 || iArgc > 2) {
        std::fprintf(stderr, "usage: ft4_exhaustive [threads 1 ... 64]\n");
        return 2;
    }
    constexpr std::uint64_t u64End = std::uint64_t{1} << CFt4::GetBitSizeFloor();
    const auto oStart = std::chrono::steady_clock::now();
    std::vector<TResult> oResults(uThreads);
    std::vector<std::thread> oThreads;
    std::atomic<std::uint64_t> oDone{0};
    for (unsigned t = 0; t < uThreads; ++t) {
        oThreads.emplace_back(Check, u64End * t / uThreads, u64End * (t + 1) / uThreads, &oResults[t], &oDone);
    }
    while (oDone.load() + 0x1000000ull * uThreads < u64End) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::fprintf(stderr, "\r%5.1f %%", 100.0 * static_cast<double>(oDone.load()) / static_cast<double>(u64End));
    }
    for (auto& oThread : oThreads) {
        oThread.join();
    }
    TResult oTotal;
    for (const TResult& oResult : oResults) {
        oTotal.u64Checked += oResult.u64Checked;
        if (oResult.u64Failed != 0 && oTotal.u64Failed == 0) {
            oTotal.u64FirstFailure = oResult.u64FirstFailure;
        }
        oTotal.u64Failed += oResult.u64Failed;
    }
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - oStart).count();
    std::printf("\nFT4: %llu values checked with %u threads in %.0f s, %llu wrong\n",
                static_cast<unsigned long long>(oTotal.u64Checked), uThreads, dSeconds,
                static_cast<unsigned long long>(oTotal.u64Failed));
    if (oTotal.u64Failed != 0) {
        std::printf("first wrong value: %llu\n", static_cast<unsigned long long>(oTotal.u64FirstFailure));
        return 1;
    }
    return oTotal.u64Checked == u64End ? 0 : 1;
}
