#include <string>
#include <vector>

#include "Commands.h"
#include "FormatChoice.h"
#include "Hex.h"
#include "Json.h"
#include "Messages.h"

namespace TolvekCli {

TReport RunDecode(const std::string& oFormat, std::optional<std::uint64_t> oBits, bool bStrict,
                  const std::vector<std::string>& oFrames, bool bJson) {
    return WithFormat(oFormat, [&](auto oTag) {
        using TTag = decltype(oTag);
        using TFactory = typename TTag::TFactory;
        constexpr std::uint32_t Bits = TTag::CFormat::GetBitSizeFloor();
        if (oFrames.empty()) {
            throw CInputError("no frames to decode");
        }
        if (oFrames.size() > TFactory::MaxSubframes) {
            throw CInputError("at most " + std::to_string(TFactory::MaxSubframes) + " frames decode together, not " +
                              std::to_string(oFrames.size()));
        }
        TFactory oFactory;
        for (std::size_t i = 0; i < oFrames.size(); ++i) {
            if (bStrict) {
                const auto oVerdict = TTag::CheckText(oFrames[i]);
                if (oVerdict.eFault != Protocol::Tolvek::TFrameFault::None) {
                    throw CInputError(DescribeFault("frame " + std::to_string(i), oFrames[i], oTag.pcName, oVerdict));
                }
            }
            oFactory.SetPacket(static_cast<unsigned>(i), oFrames[i].c_str());
        }
        const auto u8Count = static_cast<std::uint8_t>(oFrames.size());
        const std::uint64_t u64Carried = std::uint64_t{Bits} * u8Count;
        const std::uint64_t u64Bits = oBits.value_or(u64Carried);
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
        if (bJson) {
            oReport.oText = std::string("{\"format\": \"") + oTag.pcName + "\", \"frames\": " +
                            std::to_string(oFrames.size()) + ", \"bits\": " + std::to_string(u64Bits) +
                            ", \"hex\": " + JsonString(FormatHex(oBytes)) + "}\n";
        } else {
            oReport.oText = FormatHex(oBytes) + "\n";
        }
        return oReport;
    });
}

}  // namespace TolvekCli
