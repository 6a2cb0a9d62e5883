// SPDX-License-Identifier: MIT
// Time per frame to encode and decode a full set of eight frames.

#include <tolvek/Tolvek.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

namespace {

using namespace Protocol::Tolvek;

void FillRandom(std::uint8_t (&au8Bytes)[64]) {
    std::mt19937 oRng(1);
    for (auto& u8Byte : au8Bytes) {
        u8Byte = static_cast<std::uint8_t>(oRng());
    }
}

template <class TFactory>
void SetPerFrame(benchmark::State& oState) {
    // Seconds per frame, shown with an SI prefix (n for nanoseconds).
    oState.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(oState.iterations() * TFactory::MaxSubframes),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class TFactory>
void BM_Encode(benchmark::State& oState) {
    constexpr std::uint32_t MaxBits = TFactory::TEncoderType::MaxBits;
    std::uint8_t au8Input[64];
    FillRandom(au8Input);
    TFactory oFactory;
    for (auto _ : oState) {
        benchmark::DoNotOptimize(au8Input);
        benchmark::DoNotOptimize(oFactory.EncodeRaw(au8Input, MaxBits));
        benchmark::DoNotOptimize(oFactory.acPackets);
        benchmark::ClobberMemory();
    }
    SetPerFrame<TFactory>(oState);
}

template <class TFactory>
void BM_Decode(benchmark::State& oState) {
    constexpr std::uint32_t MaxBits = TFactory::TEncoderType::MaxBits;
    std::uint8_t au8Input[64];
    FillRandom(au8Input);
    TFactory oFactory;
    oFactory.EncodeRaw(au8Input, MaxBits);
    std::uint8_t au8Output[64] = {};
    for (auto _ : oState) {
        benchmark::DoNotOptimize(oFactory.acPackets);
        benchmark::DoNotOptimize(
            oFactory.DecodeFrames(TFactory::MaxSubframes, au8Output, sizeof(au8Output)));
        benchmark::DoNotOptimize(au8Output);
        benchmark::ClobberMemory();
    }
    SetPerFrame<TFactory>(oState);
}

BENCHMARK_TEMPLATE(BM_Encode, CWsprPacketFactory)->Name("encode/WSPR");
BENCHMARK_TEMPLATE(BM_Encode, CFt4PacketFactory)->Name("encode/FT4");
BENCHMARK_TEMPLATE(BM_Encode, CJt9PacketFactory)->Name("encode/JT9");
BENCHMARK_TEMPLATE(BM_Decode, CWsprPacketFactory)->Name("decode/WSPR");
BENCHMARK_TEMPLATE(BM_Decode, CFt4PacketFactory)->Name("decode/FT4");
BENCHMARK_TEMPLATE(BM_Decode, CJt9PacketFactory)->Name("decode/JT9");

}  // namespace

BENCHMARK_MAIN();
