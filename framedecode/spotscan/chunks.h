// SPDX-License-Identifier: MIT
//
// The lines of a stream in chunks of whole lines, cut as every kind of spot
// file is cut (docs/framedecode.md, "Spot files"): at LF, a CR before it
// dropped; a UTF-8 byte order mark at the start is dropped; a line without a
// line end at the end of the stream is a line, unless the stream broke off in
// it; and a line far beyond the cap keeps only enough of itself to be seen as
// too long, so memory stays bounded however long a line is.
#pragma once

#include "../spotscan.h"
#include "input.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SpotScan {

// The most bytes a line of SPOTSCAN_MAX_LINE characters takes: 4 a
// character, and a CR before its LF. A line of more bytes is too long.
constexpr std::size_t HoldBytes = 4 * SPOTSCAN_MAX_LINE + 1;

// What the scan found on one line that is no ordinary spot.
struct TItem {
    std::uint32_t u32Line;       // from 0, within the chunk
    std::uint8_t u8Verdict;      // SPOTSCAN_VERDICT_HANDBACK, _TOO_LONG, _SKIP or _SPOT
    std::uint8_t u8Reason;       // of a skip
    bool bReception;             // of a spot: it is a reception of a frame
    std::uint32_t u32Offset;     // of a line handed back: its bytes in the chunk
    std::uint32_t u32Length;
};

struct TChunk {
    // Left unfilled until read into: a small file touches only the pages it fills.
    std::unique_ptr<char[]> pData;
    std::size_t uCapacity = 0;
    std::size_t uLen = 0;        // bytes of whole lines, each ending in LF
    bool bLast = false;          // the stream ends after it
    int iError = 0;              // of the last chunk: how the stream broke off
    // Filled by the scan.
    std::uint32_t u32Lines = 0;
    std::vector<TItem> oItems;
    // With frames: the lines of the kept spots (from 0 within the chunk until
    // the caller takes the chunk, which makes them the file's), and the
    // receptions among them as columns: slot, frame (13 characters each),
    // SNR, frequency, line, the receiver's name and its locator (one after
    // the other, with where each ends).
    std::vector<std::int64_t> oKept;
    std::vector<std::int64_t> oSlots;
    std::string oFrames;
    std::vector<std::int32_t> oSnrs;
    std::vector<double> oFrequencies;
    std::vector<std::int64_t> oLines;
    std::string oNames;
    std::vector<std::size_t> oNameEnds;
    std::string oGrids;
    std::vector<std::size_t> oGridEnds;
};

class CChunker {
public:
    explicit CChunker(std::unique_ptr<CInput> pInput) : pInput_(std::move(pInput)) {}

    // Fills roChunk (whose capacity is more than HoldBytes + 1 bytes) with the
    // next lines; false once the last chunk has been given.
    bool Next(TChunk& roChunk);

private:
    std::unique_ptr<CInput> pInput_;
    std::vector<char> oCarry_;   // the start of a line the previous chunk ended in
    bool bDropping_ = false;     // that line is too long: the rest of it is dropped
    bool bStarted_ = false;      // the byte order mark has been looked for
    bool bDone_ = false;
};

}  // namespace SpotScan
