// SPDX-License-Identifier: MIT
#pragma once

// How the program names frame faults in its messages.

#include <tolvek/Tolvek.h>

#include <string>
#include <string_view>

#include "Escape.h"

namespace TolvekCli {

// "frame 2 'CQ 4N0ZZZZZZZ' is not an ft4 frame: position 6: ..."
inline std::string DescribeFault(const std::string& oWhich, std::string_view oFrame, const char* pcFormat,
                                 const Protocol::Tolvek::TFrameVerdict& oVerdict) {
    return oWhich + " " + Quote(oFrame) + " is not a" + (pcFormat[0] == 'f' ? "n " : " ") + pcFormat +
           " frame: position " + std::to_string(oVerdict.u8Pos) + ": " +
           Protocol::Tolvek::GetFrameFaultText(oVerdict.eFault);
}

}  // namespace TolvekCli
