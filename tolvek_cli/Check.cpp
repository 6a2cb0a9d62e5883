// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include <unistd.h>

#include "Commands.h"
#include "Escape.h"
#include "FormatChoice.h"
#include "FrameInput.h"
#include "JsonText.h"
#include "Progress.h"

namespace TolvekCli {

TReport RunCheck(const TCheckOptions& oOptions) {
    return WithFormat(oOptions.eFormat, [&](auto oTag) {
        using TTag = decltype(oTag);
        TReport oReport;
        CFrameInput oInput(oOptions.oFrames, STDIN_FILENO);
        CProgress oProgress;
        std::string oFrame;
        std::size_t uOk = 0;
        std::size_t uFailed = 0;
        // The JSON array goes out an element at a time, so that a report of
        // many lines is never held whole as one JSON value.
        if (oOptions.bJson) {
            oReport.oText.Append("[");
        }
        while (oInput.Next(oFrame)) {
            const auto oVerdict = TTag::CheckText(oFrame);
            const bool bOk = oVerdict.eFault == Protocol::Tolvek::TFrameFault::None;
            const unsigned uPos = oVerdict.u8Pos;
            const char* pcReason = Protocol::Tolvek::GetFrameFaultText(oVerdict.eFault);
            if (oOptions.bJson) {
                CJson oEntry = {{"frame", JsonText(oFrame)}, {"ok", bOk}};
                if (!bOk) {
                    oEntry["position"] = uPos;
                    oEntry["reason"] = pcReason;
                }
                oReport.oText.Append((uOk + uFailed > 0 ? "," : "") + oEntry.dump(-1, ' ', true));
            } else if (bOk) {
                oReport.oText.Append(Quote(oFrame) + ": ok\n");
            } else {
                oReport.oText.Append(Quote(oFrame) + ": position " + std::to_string(uPos) + ": " + pcReason + "\n");
            }
            ++(bOk ? uOk : uFailed);
            oProgress.Tick(oInput.GetLinesRead());
        }
        oProgress.Clear();
        if (uOk + uFailed == 0) {
            throw CInputError("no frames to check");
        }
        if (oOptions.bJson) {
            oReport.oText.Append("]\n");
        }
        if (oInput.IsFromInput()) {
            const std::size_t uLines = oInput.GetLinesRead();
            oReport.oSummary = std::to_string(uLines) + (uLines == 1 ? " line" : " lines") + " read: " +
                               std::to_string(uOk) + " " + oTag.pcName + " frames, " + std::to_string(uFailed) +
                               " not, " + std::to_string(oInput.GetEmptyLines()) + " empty skipped";
        }
        oReport.iStatus = uFailed > 0 ? 1 : 0;
        return oReport;
    });
}

}  // namespace TolvekCli
