#include <charconv>
#include <climits>
#include <string>
#include <vector>

#include "Commands.h"
#include "FormatChoice.h"
#include "Json.h"
#include "Messages.h"

namespace TolvekCli {

using namespace Protocol::Tolvek;

TReport RunWsprFields(const std::vector<std::string>& oFrames, bool bJson) {
    if (oFrames.empty()) {
        throw CInputError("no frames; give WSPR frames, or --from CALLSIGN LOCATOR DBM");
    }
    TReport oReport;
    oReport.oText = bJson ? "[" : "";
    for (std::size_t i = 0; i < oFrames.size(); ++i) {
        const auto oVerdict = TFormatTag<CWsprPacketFactory>::CheckText(oFrames[i]);
        TWsprMessage oMessage{};
        if (oVerdict.eFault != TFrameFault::None || !GetWsprMessage(oFrames[i].c_str(), oMessage)) {
            throw CInputError(DescribeFault("frame", oFrames[i], "wspr", oVerdict));
        }
        if (bJson) {
            oReport.oText += std::string(i > 0 ? ", " : "") + "{\"frame\": " + JsonString(oFrames[i]) +
                             ", \"callsign\": " + JsonString(oMessage.acCallsign) + ", \"locator\": " +
                             JsonString(oMessage.acLocator) + ", \"power_dbm\": " +
                             std::to_string(oMessage.u8PowerDbm) + "}";
        } else {
            oReport.oText += std::string(oMessage.acCallsign) + " " + oMessage.acLocator + " " +
                             std::to_string(oMessage.u8PowerDbm) + "\n";
        }
    }
    if (bJson) {
        oReport.oText += "]\n";
    }
    return oReport;
}

TReport RunWsprFrom(const std::vector<std::string>& oFields, bool bJson) {
    const std::string& oCallsign = oFields.at(0);
    const std::string& oLocator = oFields.at(1);
    const std::string& oDbm = oFields.at(2);
    long long i64Dbm = 0;
    const auto oParsed = std::from_chars(oDbm.data(), oDbm.data() + oDbm.size(), i64Dbm);
    if (oParsed.ec != std::errc{} || oParsed.ptr != oDbm.data() + oDbm.size()) {
        throw CInputError("DBM " + Quote(oDbm) + " is not a whole number of dBm");
    }
    std::string oLevels;
    for (std::uint8_t u8Level : WsprPowerLevels) {
        oLevels += (oLevels.empty() ? "" : ", ") + std::to_string(u8Level);
    }
    if (i64Dbm < INT_MIN || i64Dbm > INT_MAX || GetWsprPowerIdx(static_cast<int>(i64Dbm)) < 0) {
        throw CInputError("DBM " + oDbm + " is not a WSPR power level (" + oLevels + ")");
    }
    // A NUL inside a field would hide the rest of it from the library.
    char acFrame[14];
    const TWsprField eField = oCallsign.find('\0') != std::string::npos ? TWsprField::Callsign
                              : oLocator.find('\0') != std::string::npos
                                  ? TWsprField::Locator
                                  : MakeWsprFrame(oCallsign.c_str(), oLocator.c_str(), static_cast<int>(i64Dbm), acFrame);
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
            throw CInputError("DBM " + oDbm + " does not fit a WSPR frame with this call sign and locator");
    }
    TReport oReport;
    oReport.oText = bJson ? "{\"frame\": " + JsonString(acFrame) + "}\n" : std::string(acFrame) + "\n";
    return oReport;
}

}  // namespace TolvekCli
