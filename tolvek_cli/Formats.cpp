// SPDX-License-Identifier: MIT
#include <string>

#include "Commands.h"
#include "FormatChoice.h"
#include "JsonText.h"

namespace TolvekCli {

namespace {

template <class TTag>
CJson DescribeFormatJson(TTag oTag) {
    using CFormat = typename TTag::CFormat;
    constexpr std::uint32_t Bits = CFormat::GetBitSizeFloor();
    CJson oPositions = CJson::array();
    for (unsigned j = 0; j < CFormat::PatternLen; ++j) {
        const bool bSequence = static_cast<int>(j) == CFormat::GetSeqNrIdx();
        const bool bDigit = !bSequence && CFormat::GetBase(j) > 1;
        CJson oPosition = {{"position", j}, {"kind", bSequence ? "sequence" : bDigit ? "digit" : "literal"}};
        if (bDigit) {
            oPosition["base"] = CFormat::GetBase(j);
        }
        if (bSequence || bDigit) {
            oPosition["alphabet"] = CFormat::GetFormatElement(j)->pcAlphabet;
        } else {
            oPosition["character"] = std::string(1, CFormat::GetPatternCharacter(j));
        }
        oPositions.push_back(oPosition);
    }
    return {{"format", oTag.pcName},
            {"pattern", CFormat::GetPattern()},
            {"bits_per_frame", Bits},
            {"max_bits", Bits * TTag::TFactory::MaxSubframes},
            {"positions", oPositions}};
}

template <class TTag>
std::string DescribeFormatText(TTag oTag) {
    using CFormat = typename TTag::CFormat;
    constexpr std::uint32_t Bits = CFormat::GetBitSizeFloor();
    std::string oText = std::string(oTag.pcName) + "  pattern \"" + CFormat::GetPattern() + "\", " +
                        std::to_string(Bits) + " bits a frame, at most " +
                        std::to_string(Bits * TTag::TFactory::MaxSubframes) + " bits in " +
                        std::to_string(TTag::TFactory::MaxSubframes) + " frames\n";
    for (unsigned j = 0; j < CFormat::PatternLen; ++j) {
        const bool bSequence = static_cast<int>(j) == CFormat::GetSeqNrIdx();
        const bool bDigit = !bSequence && CFormat::GetBase(j) > 1;
        const std::string oKind = bSequence ? "sequence" : bDigit ? "digit" : "literal";
        const std::string oAlphabet = bSequence || bDigit ? CFormat::GetFormatElement(j)->pcAlphabet
                                                          : std::string(1, CFormat::GetPatternCharacter(j));
        oText += "  " + std::string(j < 10 ? " " : "") + std::to_string(j) + "  " + oKind +
                 std::string(9 - oKind.size(), ' ') + "\"" + oAlphabet + "\"\n";
    }
    return oText;
}

}  // namespace

TReport RunFormats(const TFormatsOptions& oOptions) {
    TReport oReport;
    CJson oJson = CJson::array();
    for (const TFormat eFormat : AllFormats) {
        if (oOptions.bJson) {
            oJson.push_back(WithFormat(eFormat, [](auto oTag) { return DescribeFormatJson(oTag); }));
        } else {
            oReport.oText.Append(std::string(eFormat != AllFormats[0] ? "\n" : "") +
                                 WithFormat(eFormat, [](auto oTag) { return DescribeFormatText(oTag); }));
        }
    }
    if (oOptions.bJson) {
        oReport.oText.Append(DumpJson(oJson));
    }
    return oReport;
}

}  // namespace TolvekCli
