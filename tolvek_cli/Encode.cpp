#include <string>

#include "Commands.h"
#include "FormatChoice.h"
#include "Hex.h"
#include "Json.h"
#include "Messages.h"

namespace TolvekCli {

TReport RunEncode(const std::string& oFormat, std::optional<std::uint64_t> oBits, const std::string& oHex,
                  bool bJson) {
    const auto oRecord = ParseHex(oHex);
    if (!oRecord) {
        throw CInputError("HEX " + Quote(oHex) + " is not an even number of hexadecimal digits");
    }
    const std::uint64_t u64RecordBits = 8 * std::uint64_t{oRecord->size()};
    const std::uint64_t u64Bits = oBits.value_or(u64RecordBits);
    if (u64Bits > u64RecordBits) {
        throw CInputError("--bits " + std::to_string(u64Bits) + " is more than the record's " +
                          std::to_string(u64RecordBits) + " bits");
    }
    return WithFormat(oFormat, [&](auto oTag) {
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
        if (bJson) {
            oReport.oText = std::string("{\"format\": \"") + oTag.pcName + "\", \"bits\": " + std::to_string(u64Bits) +
                            ", \"frames\": [";
            for (unsigned i = 0; i < uFrames; ++i) {
                oReport.oText += (i > 0 ? ", " : "") + JsonString(oFactory.GetPacket(i));
            }
            oReport.oText += "]}\n";
        } else {
            for (unsigned i = 0; i < uFrames; ++i) {
                oReport.oText += std::string(oFactory.GetPacket(i)) + "\n";
            }
        }
        return oReport;
    });
}

}  // namespace TolvekCli
