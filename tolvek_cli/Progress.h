// SPDX-License-Identifier: MIT
#pragma once

// A count of lines read, redrawn on standard error while it is a terminal,
// about four times a second.

#include <chrono>
#include <cstddef>
#include <string>

#include <unistd.h>

#include "Output.h"

namespace TolvekCli {

class CProgress {
public:
    CProgress() : bShown(::isatty(STDERR_FILENO) == 1) {}

    void Tick(std::size_t uLines) {
        if (!bShown || (uLines & 0x3FF) != 0) {
            return;
        }
        const auto oNow = std::chrono::steady_clock::now();
        if (oNow - oLast < std::chrono::milliseconds(250)) {
            return;
        }
        oLast = oNow;
        bDrawn = true;
        WriteAll(STDERR_FILENO, "\rtolvek: " + std::to_string(uLines) + " lines read");
    }

    // Clears the count before the summary is written.
    void Clear() {
        if (bDrawn) {
            WriteAll(STDERR_FILENO, "\r\x1b[K");
            bDrawn = false;
        }
    }

private:
    bool bShown;
    bool bDrawn = false;
    std::chrono::steady_clock::time_point oLast = std::chrono::steady_clock::now();
};

}  // namespace TolvekCli
