// SPDX-License-Identifier: MIT
// Time per frame to encode and decode a full set of eight frames, and to
// encode one frame: the library beside the simplest fast form we know and
// the forms the library had before, so that one run shows the distances.

#include <tolvek/Tolvek.h>
#include <tolvek/detail/GroupedDigits.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "earlier_forms.h"
#include "simple_reference.h"

namespace {

using namespace Protocol::Tolvek;
using namespace TolvekBench;

void FillRandom(std::uint8_t (&au8Bytes)[64]) {
    std::mt19937 oRng(1);
    for (auto& u8Byte : au8Bytes) {
        u8Byte = static_cast<std::uint8_t>(oRng());
    }
}

void SetPerFrame(benchmark::State& oState, unsigned uFrames) {
    // Seconds per frame, shown with an SI prefix (n for nanoseconds).
    oState.counters["per_frame"] =
        benchmark::Counter(static_cast<double>(oState.iterations() * uFrames),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class TFactory>
struct TForms {
    using CFormat = typename TFactory::CFormatType;
    static constexpr std::uint32_t MaxBits = TFactory::TEncoderType::MaxBits;
    using TReference = TSimpleReference<CFormat>;
    using TGroupedJob = TEarlierJob<CFormat, Detail::TGroupedDigits<CFormat>>;
    using TPlainJob = TEarlierJob<CFormat, TPlainDigits<CFormat>>;
};

// The library's factory job, 8 frames.
template <class TFactory>
void BM_EncodeLibrary(benchmark::State& oState) {
    std::uint8_t au8Input[64];
    FillRandom(au8Input);
    TFactory oFactory;
    for (auto _ : oState) {
        benchmark::DoNotOptimize(au8Input);
        benchmark::DoNotOptimize(oFactory.EncodeRaw(au8Input, TForms<TFactory>::MaxBits));
        benchmark::DoNotOptimize(oFactory.acPackets);
        benchmark::ClobberMemory();
    }
    SetPerFrame(oState, TFactory::MaxSubframes);
}

template <class TFactory>
void BM_EncodeReference(benchmark::State& oState) {
    std::uint8_t au8Input[64];
    FillRandom(au8Input);
    char aacRows[8][14] = {};
    for (auto _ : oState) {
        benchmark::DoNotOptimize(au8Input);
        TForms<TFactory>::TReference::Encode(aacRows, au8Input);
        benchmark::DoNotOptimize(aacRows);
        benchmark::ClobberMemory();
    }
    SetPerFrame(oState, 8);
}

// The earlier frame loop with the grouped (the library's before) or plain
// digits.
template <class TJob>
void BM_EncodeEarlier(benchmark::State& oState, std::uint32_t u32MaxBits) {
    std::uint8_t au8Input[64];
    FillRandom(au8Input);
    char aacRows[8][14] = {};
    for (auto _ : oState) {
        benchmark::DoNotOptimize(au8Input);
        benchmark::DoNotOptimize(TJob::Encode(aacRows, au8Input, u32MaxBits));
        benchmark::DoNotOptimize(aacRows);
        benchmark::ClobberMemory();
    }
    SetPerFrame(oState, 8);
}

template <class TFactory>
void BM_EncodeGrouped(benchmark::State& oState) {
    BM_EncodeEarlier<typename TForms<TFactory>::TGroupedJob>(oState, TForms<TFactory>::MaxBits);
}

template <class TFactory>
void BM_EncodePlain(benchmark::State& oState) {
    BM_EncodeEarlier<typename TForms<TFactory>::TPlainJob>(oState, TForms<TFactory>::MaxBits);
}

// One frame at a time, a new value each time.
template <class TWrite>
void BM_EncodeOne(benchmark::State& oState, std::uint32_t u32Bits) {
    const std::uint64_t u64Mask = (std::uint64_t{1} << u32Bits) - 1;
    std::uint64_t u64Value = 0x5DEECE66Dull & u64Mask;
    char acRow[14] = {};
    for (auto _ : oState) {
        u64Value = (u64Value + 0x9E3779B97F4A7C15ull) & u64Mask;
        TWrite::Write(acRow, u64Value);
        benchmark::DoNotOptimize(acRow);
        benchmark::ClobberMemory();
    }
    SetPerFrame(oState, 1);
}

template <class CFormatT>
struct TWriteLibrary {
    static void Write(char* pcRow, std::uint64_t u64Value) { TFrameCodec<CFormatT>::WriteFrame(pcRow, u64Value, 1); }
};

template <class CFormatT>
struct TWriteReference {
    static void Write(char* pcRow, std::uint64_t u64Value) {
        TSimpleReference<CFormatT>::WriteFrame(pcRow, u64Value, 1);
    }
};

template <class CFormatT, class TDigitsT>
struct TWriteEarlier {
    static void Write(char* pcRow, std::uint64_t u64Value) {
        TEarlierCodec<CFormatT, TDigitsT>::WriteFrame(pcRow, u64Value, 1);
    }
};

template <class TFactory>
void BM_EncodeOneLibrary(benchmark::State& oState) {
    using CFormat = typename TFactory::CFormatType;
    BM_EncodeOne<TWriteLibrary<CFormat>>(oState, CFormat::GetBitSizeFloor());
}

template <class TFactory>
void BM_EncodeOneReference(benchmark::State& oState) {
    using CFormat = typename TFactory::CFormatType;
    BM_EncodeOne<TWriteReference<CFormat>>(oState, CFormat::GetBitSizeFloor());
}

template <class TFactory>
void BM_EncodeOneGrouped(benchmark::State& oState) {
    using CFormat = typename TFactory::CFormatType;
    BM_EncodeOne<TWriteEarlier<CFormat, Detail::TGroupedDigits<CFormat>>>(oState, CFormat::GetBitSizeFloor());
}

template <class TFactory>
void BM_EncodeOnePlain(benchmark::State& oState) {
    using CFormat = typename TFactory::CFormatType;
    BM_EncodeOne<TWriteEarlier<CFormat, TPlainDigits<CFormat>>>(oState, CFormat::GetBitSizeFloor());
}

template <class TFactory>
void BM_DecodeLibrary(benchmark::State& oState) {
    std::uint8_t au8Input[64];
    FillRandom(au8Input);
    TFactory oFactory;
    oFactory.EncodeRaw(au8Input, TForms<TFactory>::MaxBits);
    std::uint8_t au8Output[64] = {};
    for (auto _ : oState) {
        benchmark::DoNotOptimize(oFactory.acPackets);
        benchmark::DoNotOptimize(oFactory.DecodeFrames(TFactory::MaxSubframes, au8Output, sizeof(au8Output)));
        benchmark::DoNotOptimize(au8Output);
        benchmark::ClobberMemory();
    }
    SetPerFrame(oState, TFactory::MaxSubframes);
}

template <class TFactory>
void BM_DecodeReference(benchmark::State& oState) {
    std::uint8_t au8Input[64];
    FillRandom(au8Input);
    TFactory oFactory;
    oFactory.EncodeRaw(au8Input, TForms<TFactory>::MaxBits);
    std::uint8_t au8Output[64] = {};
    for (auto _ : oState) {
        benchmark::DoNotOptimize(oFactory.acPackets);
        TForms<TFactory>::TReference::Decode(oFactory.acPackets, au8Output);
        benchmark::DoNotOptimize(au8Output);
        benchmark::ClobberMemory();
    }
    SetPerFrame(oState, 8);
}

template <class TFactory>
void BM_DecodeGrouped(benchmark::State& oState) {
    std::uint8_t au8Input[64];
    FillRandom(au8Input);
    TFactory oFactory;
    oFactory.EncodeRaw(au8Input, TForms<TFactory>::MaxBits);
    std::uint8_t au8Output[64] = {};
    for (auto _ : oState) {
        benchmark::DoNotOptimize(oFactory.acPackets);
        benchmark::DoNotOptimize(
            TForms<TFactory>::TGroupedJob::Decode(oFactory.acPackets, 8, au8Output, sizeof(au8Output)));
        benchmark::DoNotOptimize(au8Output);
        benchmark::ClobberMemory();
    }
    SetPerFrame(oState, 8);
}

// Timings of forms that disagree would mean nothing: every form must give
// the library's frames and bits for the benchmark's input.
template <class TFactory>
bool DoFormsAgree(const char* pcName) {
    using TF = TForms<TFactory>;
    std::uint8_t au8Input[64];
    FillRandom(au8Input);
    const std::uint32_t u32Bytes = TF::MaxBits / 8;
    TFactory oFactory;
    oFactory.EncodeRaw(au8Input, TF::MaxBits);
    char aacReference[8][14] = {};
    char aacGrouped[8][14] = {};
    char aacPlain[8][14] = {};
    TF::TReference::Encode(aacReference, au8Input);
    TF::TGroupedJob::Encode(aacGrouped, au8Input, TF::MaxBits);
    TF::TPlainJob::Encode(aacPlain, au8Input, TF::MaxBits);
    std::uint8_t au8Library[64] = {};
    std::uint8_t au8Reference[64] = {};
    std::uint8_t au8Grouped[64] = {};
    oFactory.DecodeFrames(8, au8Library, sizeof(au8Library));
    TF::TReference::Decode(oFactory.acPackets, au8Reference);
    TF::TGroupedJob::Decode(oFactory.acPackets, 8, au8Grouped, sizeof(au8Grouped));
    const bool bAgree = std::memcmp(oFactory.acPackets, aacReference, sizeof(aacReference)) == 0 &&
                        std::memcmp(oFactory.acPackets, aacGrouped, sizeof(aacGrouped)) == 0 &&
                        std::memcmp(oFactory.acPackets, aacPlain, sizeof(aacPlain)) == 0 &&
                        std::memcmp(au8Library, au8Input, u32Bytes) == 0 &&
                        std::memcmp(au8Reference, au8Input, u32Bytes) == 0 &&
                        std::memcmp(au8Grouped, au8Input, u32Bytes) == 0;
    if (!bAgree) {
        std::fprintf(stderr, "tolvek_bench: the %s forms disagree\n", pcName);
    }
    return bAgree;
}

#define TOLVEK_FORMS(Factory, Label)                                                       \
    BENCHMARK_TEMPLATE(BM_EncodeLibrary, Factory)->Name("encode/" Label "/library");      \
    BENCHMARK_TEMPLATE(BM_EncodeReference, Factory)->Name("encode/" Label "/reference");  \
    BENCHMARK_TEMPLATE(BM_EncodeGrouped, Factory)->Name("encode/" Label "/grouped");      \
    BENCHMARK_TEMPLATE(BM_EncodePlain, Factory)->Name("encode/" Label "/plain");          \
    BENCHMARK_TEMPLATE(BM_EncodeOneLibrary, Factory)->Name("encode1/" Label "/library");  \
    BENCHMARK_TEMPLATE(BM_EncodeOneReference, Factory)->Name("encode1/" Label "/reference"); \
    BENCHMARK_TEMPLATE(BM_EncodeOneGrouped, Factory)->Name("encode1/" Label "/grouped");  \
    BENCHMARK_TEMPLATE(BM_EncodeOnePlain, Factory)->Name("encode1/" Label "/plain");      \
    BENCHMARK_TEMPLATE(BM_DecodeLibrary, Factory)->Name("decode/" Label "/library");      \
    BENCHMARK_TEMPLATE(BM_DecodeReference, Factory)->Name("decode/" Label "/reference");  \
    BENCHMARK_TEMPLATE(BM_DecodeGrouped, Factory)->Name("decode/" Label "/grouped")

TOLVEK_FORMS(CWsprPacketFactory, "WSPR");
TOLVEK_FORMS(CFt4PacketFactory, "FT4");
TOLVEK_FORMS(CJt9PacketFactory, "JT9");

}  // namespace

int main(int iArgc, char** ppcArgv) {
    if (!DoFormsAgree<CWsprPacketFactory>("WSPR") || !DoFormsAgree<CFt4PacketFactory>("FT4") ||
        !DoFormsAgree<CJt9PacketFactory>("JT9")) {
        return 1;
    }
    benchmark::Initialize(&iArgc, ppcArgv);
    if (benchmark::ReportUnrecognizedArguments(iArgc, ppcArgv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
