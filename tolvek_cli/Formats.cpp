#include <string>

#include "Commands.h"
#include "FormatChoice.h"
#include "Json.h"

namespace TolvekCli {

namespace {

template <class TTag>
std::string DescribeFormat(TTag oTag, bool bJson) {
    using CFormat = typename TTag::CFormat;
    constexpr std::uint32_t Bits = CFormat::GetBitSizeFloor();
    constexpr std::uint32_t MaxBits = Bits * TTag::TFactory::MaxSubframes;
    std::string oText;
    if (bJson) {
        oText = std::string("{\"format\": \"") + oTag.pcName + "\", \"pattern\": " + JsonString(CFormat::GetPattern()) +
                ", \"bits_per_frame\": " + std::to_string(Bits) + ", \"max_bits\": " + std::to_string(MaxBits) +
                ", \"positions\": [";
    } else {
        oText = std::string(oTag.pcName) + "  pattern \"" + CFormat::GetPattern() + "\", " + std::to_string(Bits) +
                " bits a frame, at most " + std::to_string(MaxBits) + " bits in " +
                std::to_string(TTag::TFactory::MaxSubframes) + " frames\n";
    }
    for (unsigned j = 0; j < CFormat::PatternLen; ++j) {
        const char c = CFormat::GetPatternCharacter(j);
        const auto* pElement = CFormat::GetFormatElement(j);
        const bool bSequence = static_cast<int>(j) == CFormat::GetSeqNrIdx();
        const bool bDigit = !bSequence && CFormat::GetBase(j) > 1;
        const char* pcKind = bSequence ? "sequence" : bDigit ? "digit" : "literal";
        const std::string oAlphabet = bSequence || bDigit ? pElement->pcAlphabet : std::string(1, c);
        if (bJson) {
            oText += std::string(j > 0 ? ", " : "") + "{\"position\": " + std::to_string(j) + ", \"kind\": \"" + pcKind +
                     "\"";
            if (bDigit) {
                oText += ", \"base\": " + std::to_string(CFormat::GetBase(j));
            }
            oText += std::string(", \"") + (bSequence || bDigit ? "alphabet" : "character") +
                     "\": " + JsonString(oAlphabet) + "}";
        } else {
            oText += "  " + std::string(j < 10 ? " " : "") + std::to_string(j) + "  " + pcKind +
                     std::string(9 - std::string(pcKind).size(), ' ') + "\"" + oAlphabet + "\"\n";
        }
    }
    if (bJson) {
        oText += "]}";
    }
    return oText;
}

}  // namespace

TReport RunFormats(bool bJson) {
    TReport oReport;
    oReport.oText = bJson ? "[" : "";
    bool bFirst = true;
    for (const char* pcName : FormatNames) {
        if (!bFirst) {
            oReport.oText += bJson ? ", " : "\n";
        }
        bFirst = false;
        oReport.oText += WithFormat(pcName, [&](auto oTag) { return DescribeFormat(oTag, bJson); });
    }
    oReport.oText += bJson ? "]\n" : "";
    return oReport;
}

}  // namespace TolvekCli
