// SPDX-License-Identifier: MIT
#include <string>

#include "Commands.h"
#include "Escape.h"
#include "FormatChoice.h"
#include "Hex.h"
#include "JsonText.h"

namespace TolvekCli {

TReport RunEncode(const TEncodeOptions& oOptions) {
    const auto oRecord = ParseHex(oOptions.oHex);
    if (!oRecord) {
        throw CInputError("HEX " + Quote(oOptions.oHex) + " is not an even number of hexadecimal digits");
    }
    const std::uint64_t u64RecordBits = 8 * std::uint64_t{oRecord->size()};
    const std::uint64_t u64Bits = oOptions.oBits.value_or(u64RecordBits);
    if (u64Bits > u64RecordBits) {
        throw CInputError("--bits " + std::to_string(u64Bits) + " is more than the record's " +
                          std::to_string(u64RecordBits) + " bits");
    }
    return WithFormat(oOptions.eFormat, [&](auto oTag) {
        using TTag = decltype(oTag);
        constexpr std::uint32_t Bits = TTag::CFormat::GetBitSizeFloor();
        constexpr unsigned MaxFrames = TTag::TFactory::MaxSubframes;
        const std::uint64_t u64Frames = (u64Bits + Bits - 1) / Bits;
        if (u64Frames > MaxFrames) {
            throw CInputError(std::to_string(u64Bits) + " bits need " + std::to_string(u64Frames) + " frames; " +
                              oTag.pcName + " takes at most " + std::to_string(MaxFrames) + " frames, " +
                              std::to_string(MaxFrames * Bits) + " bits");
        }
        typename TTag::TFactory oFactory;
        const unsigned uFrames = oFactory.EncodeRaw(oRecord->data(), static_cast<std::uint32_t>(u64Bits));
        TReport oReport;
        if (oOptions.bJson) {
            CJson oFrames = CJson::array();
            for (unsigned i = 0; i < uFrames; ++i) {
                oFrames.push_back(JsonText(oFactory.GetPacket(i)));
            }
            oReport.oText.Append(DumpJson({{"format", oTag.pcName}, {"bits", u64Bits}, {"frames", oFrames}}));
        } else {
            for (unsigned i = 0; i < uFrames; ++i) {
                oReport.oText.Append(std::string(oFactory.GetPacket(i)) + "\n");
            }
        }
        return oReport;
    });
}

}  // namespace TolvekCli
