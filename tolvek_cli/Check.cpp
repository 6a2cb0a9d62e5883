#include <string>
#include <vector>

#include "Commands.h"
#include "FormatChoice.h"
#include "Json.h"
#include "Messages.h"

namespace TolvekCli {

TReport RunCheck(const std::string& oFormat, const std::vector<std::string>& oFrames, bool bJson) {
    if (oFrames.empty()) {
        throw CInputError("no frames to check");
    }
    return WithFormat(oFormat, [&](auto oTag) {
        using TTag = decltype(oTag);
        TReport oReport;
        oReport.oText = bJson ? "[" : "";
        for (std::size_t i = 0; i < oFrames.size(); ++i) {
            const auto oVerdict = TTag::CheckText(oFrames[i]);
            const bool bOk = oVerdict.eFault == Protocol::Tolvek::TFrameFault::None;
            const unsigned uPos = oVerdict.u8Pos;
            const char* pcReason = Protocol::Tolvek::GetFrameFaultText(oVerdict.eFault);
            if (!bOk) {
                oReport.iStatus = 1;
            }
            if (bJson) {
                oReport.oText += (i > 0 ? ", " : "");
                oReport.oText += "{\"frame\": " + JsonString(oFrames[i]) + ", \"ok\": " + (bOk ? "true" : "false");
                if (!bOk) {
                    oReport.oText += ", \"position\": " + std::to_string(uPos) + ", \"reason\": " + JsonString(pcReason);
                }
                oReport.oText += "}";
            } else if (bOk) {
                oReport.oText += Quote(oFrames[i]) + ": ok\n";
            } else {
                oReport.oText += Quote(oFrames[i]) + ": position " + std::to_string(uPos) + ": " + pcReason + "\n";
            }
        }
        if (bJson) {
            oReport.oText += "]\n";
        }
        return oReport;
    });
}

}  // namespace TolvekCli
