// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "Commands.h"
#include "Decimal.h"
#include "Escape.h"
#include "FormatChoice.h"
#include "JsonText.h"
#include "Messages.h"

namespace TolvekCli {

namespace {

using namespace Protocol::Tolvek;

TReport RunWsprFields(const std::vector<std::string>& oFrames, bool bJson) {
    if (oFrames.empty()) {
        throw CInputError("no frames; give WSPR frames, or --from CALLSIGN LOCATOR DBM");
    }
    TReport oReport;
    CJson oJson = CJson::array();
    for (const std::string& oFrame : oFrames) {
        const auto oVerdict = TFormatTag<CWsprPacketFactory>::CheckText(oFrame);
        TWsprMessage oMessage{};
        if (oVerdict.eFault != TFrameFault::None || !GetWsprMessage(oFrame.c_str(), oMessage)) {
            throw CInputError(DescribeFault("frame", oFrame, "wspr", oVerdict));
        }
        if (bJson) {
            oJson.push_back({{"frame", JsonText(oFrame)},
                             {"callsign", oMessage.acCallsign},
                             {"locator", oMessage.acLocator},
                             {"power_dbm", oMessage.u8PowerDbm}});
        } else {
            oReport.oText.Append(std::string(oMessage.acCallsign) + " " + oMessage.acLocator + " " +
                                 std::to_string(oMessage.u8PowerDbm) + "\n");
        }
    }
    if (bJson) {
        oReport.oText.Append(DumpJson(oJson));
    }
    return oReport;
}

TReport RunWsprFrom(const std::string& oCallsign, const std::string& oLocator, const std::string& oDbm,
                    bool bJson) {
    const auto oDbmValue = ParseDecimal(oDbm);
    if (!oDbmValue) {
        throw CInputError("DBM " + Quote(oDbm) + " is not a whole number of dBm in decimal digits");
    }
    std::string oLevels;
    for (std::uint8_t u8Level : WsprPowerLevels) {
        oLevels += (oLevels.empty() ? "" : ", ") + std::to_string(u8Level);
    }
    if (*oDbmValue > 255 || GetWsprPowerIdx(static_cast<int>(*oDbmValue)) < 0) {
        throw CInputError("DBM " + Quote(oDbm) + " is not a WSPR power level (" + oLevels + ")");
    }
    const int iDbm = static_cast<int>(*oDbmValue);
    // A NUL inside a field would hide the rest of it from the library.
    char acFrame[14];
    const TWsprField eField = oCallsign.find('\0') != std::string::npos ? TWsprField::Callsign
                              : oLocator.find('\0') != std::string::npos
                                  ? TWsprField::Locator
                                  : MakeWsprFrame(oCallsign.c_str(), oLocator.c_str(), iDbm, acFrame);
    switch (eField) {
        case TWsprField::None:
            break;
        case TWsprField::Callsign:
            throw CInputError("CALLSIGN " + Quote(oCallsign) +
                              " does not fit a WSPR frame (6 characters: 0, 1 or Q, two digits, three letters)");
        case TWsprField::Locator:
            throw CInputError("LOCATOR " + Quote(oLocator) +
                              " does not fit a WSPR frame (4 characters: two letters A to R, two digits)");
        case TWsprField::Power:
            throw CInputError("DBM " + std::to_string(iDbm) +
                              " does not fit a WSPR frame with this call sign and locator");
    }
    TReport oReport;
    oReport.oText.Append(bJson ? DumpJson({{"frame", JsonText(acFrame)}}) : std::string(acFrame) + "\n");
    return oReport;
}

}  // namespace

TReport RunWspr(const TWsprOptions& oOptions) {
    if (oOptions.oFrom.empty()) {
        return RunWsprFields(oOptions.oFrames, oOptions.bJson);
    }
    if (!oOptions.oFrames.empty()) {
        throw CInputError("give WSPR frames or --from CALLSIGN LOCATOR DBM, not both");
    }
    return RunWsprFrom(oOptions.oFrom.at(0), oOptions.oFrom.at(1), oOptions.oFrom.at(2), oOptions.bJson);
}

}  // namespace TolvekCli
