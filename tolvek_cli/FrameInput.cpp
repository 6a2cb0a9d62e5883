// SPDX-License-Identifier: MIT
#include "FrameInput.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "Commands.h"

namespace TolvekCli {

bool CFrameInput::Fill() {
    while (!bEnd) {
        const ssize_t iRead = ::read(iFd, acChunk, sizeof(acChunk));
        if (iRead > 0) {
            uChunkPos = 0;
            uChunkLen = static_cast<std::size_t>(iRead);
            return true;
        }
        if (iRead < 0 && errno == EINTR) {
            continue;
        }
        if (iRead < 0) {
            throw CInputError(std::string("could not read standard input: ") + std::strerror(errno));
        }
        bEnd = true;
    }
    return false;
}

bool CFrameInput::Next(std::string& oText) {
    if (!IsFromInput()) {
        if (uNextArgument == oArguments.size()) {
            return false;
        }
        oText = oArguments[uNextArgument++];
        return true;
    }
    for (;;) {
        oText.clear();
        bool bLineEnd = false;
        bool bAny = false;
        while (!bLineEnd) {
            if (uChunkPos == uChunkLen && !Fill()) {
                break;
            }
            bAny = true;
            const char* pcStart = acChunk + uChunkPos;
            const auto* pcNewline =
                static_cast<const char*>(std::memchr(pcStart, '\n', uChunkLen - uChunkPos));
            const std::size_t uTake = pcNewline ? static_cast<std::size_t>(pcNewline - pcStart) : uChunkLen - uChunkPos;
            // One byte more than a line may hold, for the \r of a \r\n.
            if (oText.size() + uTake > MaxLineLen + 1) {
                throw CInputError("line " + std::to_string(uLine + 1) + " of standard input is longer than " +
                                  std::to_string(MaxLineLen) + " characters; no frame is");
            }
            oText.append(pcStart, uTake);
            uChunkPos += uTake;
            if (pcNewline) {
                ++uChunkPos;
                bLineEnd = true;
            }
        }
        if (!bAny) {
            return false;
        }
        ++uLine;
        if (!oText.empty() && oText.back() == '\r') {
            oText.pop_back();
        }
        if (oText.size() > MaxLineLen) {
            throw CInputError("line " + std::to_string(uLine) + " of standard input is longer than " +
                              std::to_string(MaxLineLen) + " characters; no frame is");
        }
        if (!oText.empty()) {
            return true;
        }
        ++uEmpty;
    }
}

}  // namespace TolvekCli
