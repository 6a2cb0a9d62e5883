// SPDX-License-Identifier: MIT
//
// The bytes of a spot file: as they are, or decompressed from gzip members
// (with ISA-L), a damaged file breaking off where and as the rules of
// docs/framedecode.md ("Spot files") say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace SpotScan {

class CInput {
public:
    virtual ~CInput() = default;

    // Up to uCapacity bytes of the stream into pu8Out; 0 at its end, or once
    // it broke off (then Error() says how).
    virtual std::size_t Read(std::uint8_t* pu8Out, std::size_t uCapacity) = 0;

    int Error() const { return iError_; }

    // Bytes given since the last point inflating can step back to: at most
    // what damaged data found later takes back, as a step that fails gives
    // nothing (about 1 MiB, more only where 8 KB of input inflate to more
    // than a MiB).
    std::size_t StepOutput() const { return uStepOutput_; }

protected:
    int iError_ = 0;  // SPOTSCAN_READ_...
    std::size_t uStepOutput_ = 0;
};

// Reads the open file iFd (and closes it); gzip if bGzip, then uReadSize
// bytes at a time (0: the default). Null for gzip in a build without ISA-L.
std::unique_ptr<CInput> OpenInput(int iFd, bool bGzip, std::size_t uReadSize);

bool HaveGzip();

}  // namespace SpotScan
