// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include <unistd.h>

#include "Commands.h"
#include "FormatChoice.h"
#include "FrameInput.h"
#include "Hex.h"
#include "JsonText.h"
#include "Messages.h"

namespace TolvekCli {

TReport RunDecode(const TDecodeOptions& oOptions) {
    return WithFormat(oOptions.eFormat, [&](auto oTag) {
        using TTag = decltype(oTag);
        using TFactory = typename TTag::TFactory;
        constexpr std::uint32_t Bits = TTag::CFormat::GetBitSizeFloor();
        if (oOptions.oFrames.size() > TFactory::MaxSubframes) {
            throw CInputError("at most " + std::to_string(TFactory::MaxSubframes) + " frames decode together, not " +
                              std::to_string(oOptions.oFrames.size()));
        }
        TFactory oFactory;
        CFrameInput oInput(oOptions.oFrames, STDIN_FILENO);
        std::string oFrame;
        unsigned uCount = 0;
        // Reads no further than one frame too many.
        while (oInput.Next(oFrame)) {
            if (uCount == TFactory::MaxSubframes) {
                throw CInputError("at most " + std::to_string(TFactory::MaxSubframes) +
                                  " frames decode together; standard input has more");
            }
            if (oOptions.bStrict) {
                const auto oVerdict = TTag::CheckText(oFrame);
                if (oVerdict.eFault != Protocol::Tolvek::TFrameFault::None) {
                    throw CInputError(DescribeFault("frame " + std::to_string(uCount), oFrame, oTag.pcName, oVerdict));
                }
            }
            oFactory.SetPacket(uCount, oFrame.c_str());
            ++uCount;
        }
        if (uCount == 0) {
            throw CInputError("no frames to decode");
        }
        const auto u8Count = static_cast<std::uint8_t>(uCount);
        const std::uint64_t u64Carried = std::uint64_t{Bits} * u8Count;
        const std::uint64_t u64Bits = oOptions.oBits.value_or(u64Carried);
        if (u64Bits > u64Carried) {
            throw CInputError("--bits " + std::to_string(u64Bits) + " is more than the " + std::to_string(u64Carried) +
                              " bits the frames carry");
        }
        std::vector<std::uint8_t> oBytes((u64Carried + 7) / 8);
        oFactory.DecodeFrames(u8Count, oBytes.data(), static_cast<std::uint32_t>(oBytes.size()));
        // Cut to the bits asked for; the unused high bits of the last byte are 0.
        oBytes.resize((u64Bits + 7) / 8);
        if (u64Bits % 8 != 0) {
            oBytes.back() = static_cast<std::uint8_t>(oBytes.back() & ((1u << (u64Bits % 8)) - 1u));
        }
        TReport oReport;
        if (oOptions.bJson) {
            oReport.oText.Append(DumpJson(
                {{"format", oTag.pcName}, {"frames", uCount}, {"bits", u64Bits}, {"hex", FormatHex(oBytes)}}));
        } else {
            oReport.oText.Append(FormatHex(oBytes) + "\n");
        }
        return oReport;
    });
}

}  // namespace TolvekCli
