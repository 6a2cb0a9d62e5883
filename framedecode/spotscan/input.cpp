// SPDX-License-Identifier: MIT

#include "input.h"

#include "../spotscan.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

#ifdef FRAMEDECODE_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace SpotScan {

namespace {

// Reads of a gzip file: large, as the file is read straight through.
constexpr std::size_t ReadSize = 1u << 20;

class CFile {
public:
    explicit CFile(int iFd) : iFd_(iFd) {}
    ~CFile() { close(iFd_); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Bytes read, 0 at the end, -1 on failure.
    long Read(std::uint8_t* pu8Out, std::size_t uCapacity) {
        while (true) {
            const ssize_t iRead = read(iFd_, pu8Out, uCapacity);
            if (iRead >= 0 || errno != EINTR) {
                return static_cast<long>(iRead);
            }
        }
    }

private:
    int iFd_;
};

class CPlainInput final : public CInput {
public:
    explicit CPlainInput(int iFd) : oFile_(iFd) {}

    std::size_t Read(std::uint8_t* pu8Out, std::size_t uCapacity) override {
        if (iError_ != SPOTSCAN_READ_OK || uCapacity == 0) {
            return 0;
        }
        const long iRead = oFile_.Read(pu8Out, uCapacity);
        if (iRead < 0) {
            iError_ = SPOTSCAN_READ_OS_ERROR;
            return 0;
        }
        return static_cast<std::size_t>(iRead);
    }

private:
    CFile oFile_;
};

#ifdef FRAMEDECODE_HAVE_ISAL

// gzip members one after another (docs/framedecode.md, "Spot files"): a
// member's header (flags, extra field, name, comment, header CRC), its
// deflate data, its CRC and length; zero bytes between members are padding;
// anything else where a member should start is no gzip file.
class CGzipInput final : public CInput {
public:
    CGzipInput(int iFd, std::size_t uReadSize) : oFile_(iFd), oIn_(Keep + LargePiece + uReadSize) {}

    std::size_t Read(std::uint8_t* pu8Out, std::size_t uCapacity) override {
        while (iError_ == SPOTSCAN_READ_OK && uCapacity > 0) {
            switch (eState_) {
                case TState::Header:
                    Header();
                    break;
                case TState::Data: {
                    const std::size_t uOut = Data(pu8Out, uCapacity);
                    if (uOut > 0) {
                        return uOut;
                    }
                    break;
                }
                case TState::Trailer:
                    Trailer();
                    break;
                case TState::Padding:
                    Padding();
                    break;
                case TState::Done:
                    return 0;
            }
        }
        return 0;
    }

private:
    enum class TState { Header, Data, Trailer, Padding, Done };
    // Bytes kept before new input: ISA-L may hold up to 8 bytes read ahead,
    // which the trailer after the deflate data may be among.
    static constexpr std::size_t Keep = 8;
    // The compressed bytes of one step of inflating. Damaged data loses the
    // output of the step that failed, and no more; so inflating, fed in large
    // pieces for speed, can step back to the last step boundary a call ended
    // on and find the failing step again in small ones.
    static constexpr std::size_t Piece = 8192;
    // The input of one call at most (a multiple of Piece), and the output
    // since the last boundary before the calls go to the next one: small
    // calls cost ISA-L a copy of its history each, and what may be taken
    // back stays well under half a chunk of the scan, which the chunker holds.
    static constexpr std::size_t LargePiece = 32 * Piece;
    static constexpr std::size_t CallOutput = 1u << 20;
    static constexpr std::uint8_t FlagHeaderCrc = 2, FlagExtra = 4, FlagName = 8, FlagComment = 16;

    std::size_t Available() const { return uInEnd_ - uInPos_; }

    // More input after what is at hand; false at the end of the file.
    bool Fill() {
        if (bInEnd_ || iError_ != SPOTSCAN_READ_OK) {
            return false;
        }
        // Kept: the input since the boundary inflating may step back to
        // (at most LargePiece), and the bytes ISA-L may have read ahead.
        std::size_t uFrom = uInPos_ < Keep ? 0 : uInPos_ - Keep;
        if (eState_ == TState::Data && uBackPos_ < uFrom) {
            uFrom = uBackPos_;
        }
        std::memmove(oIn_.data(), oIn_.data() + uFrom, uInEnd_ - uFrom);
        uInPos_ -= uFrom;
        uInEnd_ -= uFrom;
        uBackPos_ -= eState_ == TState::Data ? uFrom : 0;
        const long iRead = oFile_.Read(oIn_.data() + uInEnd_, oIn_.size() - uInEnd_);
        if (iRead < 0) {
            iError_ = SPOTSCAN_READ_OS_ERROR;
            return false;
        }
        if (iRead == 0) {
            bInEnd_ = true;
            return false;
        }
        uInEnd_ += static_cast<std::size_t>(iRead);
        return true;
    }

    // The next byte, or -1 at the end of the file.
    int Byte() {
        if (Available() == 0 && !Fill()) {
            return -1;
        }
        return oIn_[uInPos_++];
    }

    // Exactly uLen bytes into pu8Out (null: skipped); a file that ends first
    // ended early (SPOTSCAN_READ_EOF).
    bool Exact(std::uint8_t* pu8Out, std::size_t uLen) {
        for (std::size_t i = 0; i < uLen; ++i) {
            const int iByte = Byte();
            if (iByte < 0) {
                Fail(SPOTSCAN_READ_EOF);
                return false;
            }
            if (pu8Out != nullptr) {
                pu8Out[i] = static_cast<std::uint8_t>(iByte);
            }
        }
        return true;
    }

    void Fail(int iError) {
        if (iError_ == SPOTSCAN_READ_OK) {
            iError_ = iError;
        }
    }

    void SkipString() {
        while (true) {
            const int iByte = Byte();
            if (iByte <= 0) {
                return;  // its NUL, or the end of the file, which the data after it then notices
            }
        }
    }

    void Header() {
        const int iFirst = Byte();
        if (iFirst < 0) {
            eState_ = TState::Done;
            return;
        }
        const int iSecond = Byte();
        if (iFirst != 0x1f || iSecond != 0x8b) {
            Fail(SPOTSCAN_READ_BAD_GZIP);
            return;
        }
        std::uint8_t au8Head[8];
        if (!Exact(au8Head, sizeof(au8Head))) {
            return;
        }
        if (au8Head[0] != 8) {
            Fail(SPOTSCAN_READ_BAD_GZIP);  // not deflate
            return;
        }
        const std::uint8_t u8Flags = au8Head[1];
        if ((u8Flags & FlagExtra) != 0) {
            std::uint8_t au8Length[2];
            if (!Exact(au8Length, 2) || !Exact(nullptr, std::size_t{au8Length[0]} | std::size_t{au8Length[1]} << 8)) {
                return;
            }
        }
        if ((u8Flags & FlagName) != 0) {
            SkipString();
        }
        if ((u8Flags & FlagComment) != 0) {
            SkipString();
        }
        if ((u8Flags & FlagHeaderCrc) != 0 && !Exact(nullptr, 2)) {
            return;
        }
        isal_inflate_init(&oInflate_);
        oInflate_.crc_flag = ISAL_DEFLATE;
        u32Crc_ = 0;
        u32Size_ = 0;
        uMemberIn_ = 0;
        eState_ = TState::Data;
        Boundary();
    }

    // A step boundary the last call ended on: where inflating can step back to.
    void Boundary() {
        oBack_ = oInflate_;
        uBackPos_ = uInPos_;
        uBackIn_ = uMemberIn_;
        uStepOutput_ = 0;
    }

    std::size_t Data(std::uint8_t* pu8Out, std::size_t uCapacity) {
        // Inflated even without input: ISA-L may hold output, or bits read ahead.
        const bool bInput = Available() > 0 || Fill();
        // Up to the large boundary after the last one stepped back to; once
        // much output is given since, only up to the next step boundary.
        std::size_t uPiece = LargePiece - (uMemberIn_ - uBackIn_);
        std::size_t uLimit = CallOutput - uStepOutput_;
        if (uStepOutput_ >= CallOutput) {
            uPiece = Piece - uMemberIn_ % Piece;
            uLimit = CallOutput;
        }
        const std::size_t uIn = Available() < uPiece ? Available() : uPiece;
        uLimit = uCapacity < uLimit ? uCapacity : uLimit;
        std::size_t uConsumed = 0;
        std::size_t uOut = 0;
        const int iResult = Inflate(uIn, pu8Out, uLimit, uConsumed, uOut);
        if (iResult < 0) {
            return Damaged(uOut);
        }
        u32Crc_ = crc32_gzip_refl(u32Crc_, pu8Out, uOut);
        u32Size_ += static_cast<std::uint32_t>(uOut);
        uStepOutput_ += uOut;
        if (oInflate_.block_state == ISAL_BLOCK_FINISH) {
            // The bytes ISA-L read ahead beyond the deflate data belong to the trailer.
            uInPos_ -= static_cast<std::size_t>(oInflate_.read_in_length) / 8u;
            uStepOutput_ = 0;
            eState_ = TState::Trailer;
        } else if (uOut == 0 && !bInput) {
            Fail(SPOTSCAN_READ_EOF);  // the file ended inside the deflate data
        } else if (uConsumed > 0 && uMemberIn_ % Piece == 0) {
            Boundary();
        }
        return uOut;
    }

    // One call of ISA-L on uIn bytes of the input at hand.
    int Inflate(std::size_t uIn, std::uint8_t* pu8Out, std::size_t uLimit, std::size_t& ruConsumed,
                std::size_t& ruOut) {
        oInflate_.next_in = oIn_.data() + uInPos_;
        oInflate_.avail_in = static_cast<std::uint32_t>(uIn);
        oInflate_.next_out = pu8Out;
        oInflate_.avail_out = static_cast<std::uint32_t>(uLimit);
        const int iResult = isal_inflate(&oInflate_);
        ruConsumed = static_cast<std::size_t>(oInflate_.next_in - (oIn_.data() + uInPos_));
        ruOut = uLimit - oInflate_.avail_out;
        uInPos_ += ruConsumed;
        uMemberIn_ += ruConsumed;
        return iResult;
    }

    // The call that just failed gave uOut bytes, not yet handed on. Inflates
    // again from the boundary stepped back to, a step at a time: what the
    // steps before the failing one gave is handed on, what was handed on
    // beyond it is taken back (StepOutput).
    std::size_t Damaged(std::size_t uOut) {
        const std::size_t uGiven = uStepOutput_;
        oInflate_ = oBack_;
        uInPos_ = uBackPos_;
        uMemberIn_ = uBackIn_;
        oScratch_.resize(CallOutput);
        std::size_t uSince = 0;      // output since the boundary stepped back to
        std::size_t uStepStart = 0;  // of it, before the current step
        while (true) {
            const std::size_t uPiece = Piece - uMemberIn_ % Piece;
            std::size_t uConsumed = 0;
            std::size_t uStep = 0;
            const int iResult = Inflate(Available() < uPiece ? Available() : uPiece, oScratch_.data(),
                                        oScratch_.size(), uConsumed, uStep);
            if (iResult < 0) {
                break;
            }
            uSince += uStep;
            if (uConsumed > 0 && uMemberIn_ % Piece == 0) {
                uStepStart = uSince;
            }
            if (oInflate_.block_state == ISAL_BLOCK_FINISH || (uConsumed == 0 && uStep == 0)) {
                break;  // not found again in steps: the boundary before counts
            }
        }
        Fail(SPOTSCAN_READ_BAD_DATA);
        if (uStepStart < uGiven) {
            uStepOutput_ = uGiven - uStepStart;
            return 0;
        }
        // The failed call gave what the good steps gave beyond uGiven first.
        uStepOutput_ = 0;
        const std::size_t uMore = uStepStart - uGiven;
        return uMore < uOut ? uMore : uOut;
    }

    void Trailer() {
        std::uint8_t au8[8];
        if (!Exact(au8, sizeof(au8))) {
            return;
        }
        const std::uint32_t u32Crc = std::uint32_t{au8[0]} | std::uint32_t{au8[1]} << 8 |
                                     std::uint32_t{au8[2]} << 16 | std::uint32_t{au8[3]} << 24;
        const std::uint32_t u32Size = std::uint32_t{au8[4]} | std::uint32_t{au8[5]} << 8 |
                                      std::uint32_t{au8[6]} << 16 | std::uint32_t{au8[7]} << 24;
        if (u32Crc != u32Crc_ || u32Size != u32Size_) {
            Fail(SPOTSCAN_READ_BAD_GZIP);
            return;
        }
        eState_ = TState::Padding;
    }

    void Padding() {
        while (true) {
            if (Available() == 0 && !Fill()) {
                eState_ = iError_ == SPOTSCAN_READ_OK ? TState::Done : eState_;
                return;
            }
            if (oIn_[uInPos_] != 0) {
                eState_ = TState::Header;
                return;
            }
            ++uInPos_;
        }
    }

    CFile oFile_;
    std::vector<std::uint8_t> oIn_;
    std::size_t uInPos_ = 0;
    std::size_t uInEnd_ = 0;
    bool bInEnd_ = false;
    TState eState_ = TState::Header;
    inflate_state oInflate_{};
    std::uint32_t u32Crc_ = 0;
    std::uint32_t u32Size_ = 0;
    std::size_t uMemberIn_ = 0;  // input of the member's deflate data consumed
    // The boundary inflating can step back to: ISA-L's state there, and where
    // in the input it was.
    inflate_state oBack_{};
    std::size_t uBackPos_ = 0;
    std::size_t uBackIn_ = 0;
    std::vector<std::uint8_t> oScratch_;  // the output of stepping again, dropped
};

#endif  // FRAMEDECODE_HAVE_ISAL

}  // namespace

std::unique_ptr<CInput> OpenInput(int iFd, bool bGzip, std::size_t uReadSize) {
    if (uReadSize == 0) {
        uReadSize = ReadSize;
    }
    if (!bGzip) {
        return std::make_unique<CPlainInput>(iFd);
    }
#ifdef FRAMEDECODE_HAVE_ISAL
    return std::make_unique<CGzipInput>(iFd, uReadSize);
#else
    close(iFd);
    return nullptr;
#endif
}

bool HaveGzip() {
#ifdef FRAMEDECODE_HAVE_ISAL
    return true;
#else
    return false;
#endif
}

}  // namespace SpotScan
