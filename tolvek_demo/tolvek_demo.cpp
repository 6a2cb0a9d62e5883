// SPDX-License-Identifier: MIT
// Packs one sample record in each format and prints the frames and the bytes
// unpacked from them.

#include <tolvek/Tolvek.h>

#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <iostream>

namespace {

using namespace Protocol::Tolvek;

// A position record, handled here only as its raw bytes.
struct TPositionFrame {
    std::uint8_t au8Bytes[11];
};
static_assert(sizeof(TPositionFrame) == 11 && alignof(TPositionFrame) == 1);

std::int32_t i32TestNr = 0;

void PrintHex(const std::uint8_t* pu8Bytes, std::size_t uCount) {
    for (std::size_t i = 0; i < uCount; ++i) {
        std::cout << std::hex << std::setw(2) << std::setfill('0')
                  << static_cast<unsigned>(pu8Bytes[i]);
    }
}

template <class TFactory, class TRecord>
void Test(TFactory& oFactory, TRecord& oRecord) {
    using CFormat = typename TFactory::CFormatType;
    constexpr std::size_t uRecordLen = sizeof(TRecord);
    // Room for every bit the frames can carry, so that no decode is refused.
    constexpr std::size_t uDecodeLen = (TFactory::MaxSubframes * CFormat::GetBitSizeFloor() + 7) / 8;
    static_assert(uDecodeLen >= uRecordLen);

    const auto* pu8Record = reinterpret_cast<const std::uint8_t*>(&oRecord);
    const unsigned uFrames = oFactory.EncodeRaw(pu8Record, uRecordLen * 8);

    std::cout << "\nOrvane tolvek TEST NR: " << i32TestNr++ << std::endl;
    std::cout << "tolvek format: " << CFormat::GetPattern() << std::endl;
    std::cout << "frame permutations: " << CFormat::GetMaxPermutations() << std::endl;
    std::cout << "frame bitsize floor: " << CFormat::GetBitSizeFloor() << std::endl;
    std::cout << "specific base: ";
    for (const char* pc = CFormat::GetPattern(); *pc != '\0'; ++pc) {
        std::cout << *pc << "=" << CFormat::GetBase(*pc) << " ";
    }
    std::cout << std::endl << std::endl;

    std::cout << "test raw data: ";
    PrintHex(pu8Record, uRecordLen);
    std::cout << "\n\nencoded output: \n";
    for (unsigned i = 0; i < uFrames; ++i) {
        std::cout << "frame [" << i << "]:  " << oFactory.GetPacket(i) << std::endl;
    }

    std::cout << "\ndecoded back to: ";
    std::uint8_t au8Decoded[uDecodeLen] = {};
    oFactory.DecodeFrames(static_cast<std::uint8_t>(uFrames), au8Decoded, uDecodeLen);
    PrintHex(au8Decoded, uRecordLen);
    std::cout << std::dec << std::endl;
}

}  // namespace

int main() {
    TPositionFrame oRecord{};
    for (std::size_t i = 0; i < sizeof(oRecord.au8Bytes); ++i) {
        oRecord.au8Bytes[i] = static_cast<std::uint8_t>(4 * i + 31);
    }

    CWsprPacketFactory oWspr;
    CFt4PacketFactory oFt4;
    CJt9PacketFactory oJt9;

    Test(oWspr, oRecord);
    Test(oFt4, oRecord);
    Test(oJt9, oRecord);
    return 0;
}
