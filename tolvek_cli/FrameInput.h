// SPDX-License-Identifier: MIT
#pragma once

// The texts a command works on: those on its command line or, without any,
// one a line from standard input.

#include <cstddef>
#include <string>
#include <vector>

namespace TolvekCli {

class CFrameInput {
public:
    // Longest line taken from standard input (its line end not counted): far
    // more than any frame, so that a longer text is still judged as one, yet
    // a line without end cannot fill memory.
    static constexpr std::size_t MaxLineLen = 256;

    CFrameInput(const std::vector<std::string>& oArguments, int iFd) : oArguments(oArguments), iFd(iFd) {}

    // The next text into oText; false when there is none. Lines end at \n or
    // \r\n; empty lines are skipped. Throws CInputError for a line longer than
    // MaxLineLen, having read no more of it than that.
    bool Next(std::string& oText);

    bool IsFromInput() const { return oArguments.empty(); }
    // Lines of standard input read so far, empty ones included.
    std::size_t GetLinesRead() const { return uLine; }
    std::size_t GetEmptyLines() const { return uEmpty; }

private:
    bool Fill();

    const std::vector<std::string>& oArguments;
    int iFd;
    std::size_t uNextArgument = 0;
    std::size_t uLine = 0;
    std::size_t uEmpty = 0;
    char acChunk[4096] = {};
    std::size_t uChunkPos = 0;
    std::size_t uChunkLen = 0;
    bool bEnd = false;
};

}  // namespace TolvekCli
