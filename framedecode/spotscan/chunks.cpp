// SPDX-License-Identifier: MIT

#include "chunks.h"

#include "../spotscan.h"

#include <algorithm>
#include <cstring>

namespace SpotScan {

namespace {

// The position after the last LF among the first uLen bytes, or 0.
std::size_t AfterLastLf(const char* pc, std::size_t uLen) {
    for (std::size_t i = uLen; i > 0; --i) {
        if (pc[i - 1] == '\n') {
            return i;
        }
    }
    return 0;
}

}  // namespace

bool CChunker::Next(TChunk& roChunk) {
    if (bDone_) {
        return false;
    }
    char* const pc = roChunk.pData.get();
    const std::size_t uCapacity = roChunk.uCapacity;
    std::size_t uPos = oCarry_.size();
    if (uPos > 0) {
        std::memcpy(pc, oCarry_.data(), uPos);
    }
    bool bEnd = false;
    // One byte stays free for the LF of a last line that has none.
    while (uPos + 1 < uCapacity) {
        const std::size_t uRead = pInput_->Read(reinterpret_cast<std::uint8_t*>(pc + uPos), uCapacity - 1 - uPos);
        if (uRead == 0) {
            bEnd = true;
            break;
        }
        std::size_t uNew = uRead;
        if (bDropping_) {
            const void* pvLf = std::memchr(pc + uPos, '\n', uNew);
            if (pvLf == nullptr) {
                continue;  // still inside the line that is too long
            }
            const std::size_t uLf = static_cast<std::size_t>(static_cast<const char*>(pvLf) - pc);
            uNew = uPos + uNew - uLf;
            std::memmove(pc + uPos, pc + uLf, uNew);
            bDropping_ = false;
        }
        uPos += uNew;
        if (!bStarted_ && uPos >= 3) {
            bStarted_ = true;
            if (std::memcmp(pc, "\xef\xbb\xbf", 3) == 0) {
                std::memmove(pc, pc + 3, uPos - 3);
                uPos -= 3;
            }
        }
    }
    bStarted_ = bStarted_ || bEnd;  // a stream of fewer than 3 bytes has no mark
    oCarry_.clear();
    roChunk.bLast = false;
    roChunk.iError = SPOTSCAN_READ_OK;
    if (bEnd) {
        const int iError = pInput_->Error();
        if (iError != SPOTSCAN_READ_OK) {
            if (iError == SPOTSCAN_READ_BAD_DATA) {
                uPos -= std::min(uPos, pInput_->StepOutput());  // the damaged step gives nothing
            }
            roChunk.uLen = AfterLastLf(pc, uPos);  // the line it broke off in is not given
        } else {
            if (uPos > 0 && pc[uPos - 1] != '\n') {
                pc[uPos++] = '\n';
            }
            roChunk.uLen = uPos;
        }
        roChunk.bLast = true;
        roChunk.iError = iError;
        bDone_ = true;
        return true;
    }
    // The lines up to where the current step of inflating began, so that a
    // step that fails can still take back all it gave: it lies in the next
    // chunk (unless it fills half a chunk of its own, which text never does).
    std::size_t uLines = 0;
    const std::size_t uStep = pInput_->StepOutput();
    if (uStep < uCapacity / 2) {
        uLines = AfterLastLf(pc, uPos - std::min(uPos, uStep));
    }
    if (uLines == 0) {
        uLines = AfterLastLf(pc, uPos);
    }
    roChunk.uLen = uLines;
    const std::size_t uRest = uPos - uLines;
    // Beyond HoldBytes a line is too long whatever it holds: one byte more
    // than that keeps it so, and the rest of it goes. (Whole lines carried
    // with a step are bounded by the half chunk.)
    std::size_t uKeep = uRest;
    if (uRest > HoldBytes + 1 && std::memchr(pc + uLines, '\n', uRest) == nullptr) {
        uKeep = HoldBytes + 1;
        bDropping_ = true;
    }
    oCarry_.assign(pc + uLines, pc + uLines + uKeep);
    return true;
}

}  // namespace SpotScan
