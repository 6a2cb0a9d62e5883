// SPDX-License-Identifier: MIT
//
// A scan on threads: one reads (and inflates) the file into chunks of whole
// lines, a few decide the lines of chunks in parallel, and the caller's
// thread takes the chunks in order, numbering their lines, tallying the
// spots and skipped lines decided here, grouping candidate frames batch by
// batch, and stopping at each line handed back, each commit and the end.

#include "../spotscan.h"

#include "chunks.h"
#include "frames.h"
#include "input.h"
#include "verdict.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace SpotScan {

namespace {

constexpr std::size_t ChunkBytes = 4u << 20;

bool KnownKind(int iKind) { return iKind >= SPOTSCAN_WSPRNET && iKind <= SPOTSCAN_ALL_TXT; }

bool KnownKeep(int iKeep) { return iKeep >= SPOTSCAN_KEEP_WSPR && iKeep <= SPOTSCAN_KEEP_JT9; }

bool AllAscii(const char* pc, std::size_t uLen) {
    for (std::size_t i = 0; i < uLen; ++i) {
        if (static_cast<unsigned char>(pc[i]) >= 0x80u) {
            return false;
        }
    }
    return true;
}

// The verdict on a line by its length alone, where that decides it: too
// long, by more characters than the cap (ASCII), or by more bytes than any
// line of cap characters takes.
bool TooLong(const char* pcLine, std::size_t uLen) {
    return uLen > SPOTSCAN_MAX_LINE && (uLen > 4 * SPOTSCAN_MAX_LINE || AllAscii(pcLine, uLen));
}

void ScanChunk(TChunk& roChunk, const SpotScanOptions& roOptions) {
    roChunk.oItems.clear();
    roChunk.oCandidates.clear();
    roChunk.oNames.clear();
    const char* const pcData = roChunk.oData.data();
    const bool bGroup = roOptions.group != 0;
    std::size_t uPos = 0;
    std::uint32_t u32Line = 0;
    while (uPos < roChunk.uLen) {
        const char* pcLine = pcData + uPos;
        const auto* pcLf = static_cast<const char*>(std::memchr(pcLine, '\n', roChunk.uLen - uPos));
        // Every line of a chunk ends in LF; were one not to, it would end the chunk.
        const std::size_t uEnd = pcLf != nullptr ? static_cast<std::size_t>(pcLf - pcData) : roChunk.uLen;
        std::size_t uLen = uEnd - uPos;
        if (uLen > 0 && pcLine[uLen - 1] == '\r') {
            --uLen;
        }
        TItem oItem{u32Line, SPOTSCAN_HANDBACK, 0, -1, static_cast<std::uint32_t>(uPos),
                    static_cast<std::uint32_t>(uLen)};
        if (uLen > SPOTSCAN_MAX_LINE) {
            if (TooLong(pcLine, uLen)) {
                oItem.u8Verdict = SPOTSCAN_TOO_LONG;
            }
            roChunk.oItems.push_back(oItem);
        } else {
            SpotScanFields oFields;
            const TVerdict oVerdict = Decide(roOptions.kind, roOptions.keep, pcLine, uLen, &oFields);
            if (oVerdict.u8Verdict == SPOTSCAN_SKIP) {
                oItem.u8Verdict = SPOTSCAN_SKIP;
                oItem.u8Reason = oVerdict.u8Reason;
                roChunk.oItems.push_back(oItem);
            } else if (oVerdict.u8Verdict == SPOTSCAN_SPOT && bGroup) {
                oItem.u8Verdict = SPOTSCAN_SPOT;
                TCandidate oCandidate{};
                if (roOptions.wspr_frames != 0 && WsprFrame(pcLine, oFields, oCandidate.acFrame)) {
                    oCandidate.iSlot = SlotOf(oFields.time, roOptions.slot_seconds);
                    const std::string oName = ReceiverName(pcLine + oFields.reporter, oFields.reporter_length);
                    oCandidate.u32Name = static_cast<std::uint32_t>(roChunk.oNames.size());
                    oCandidate.u32NameLength = static_cast<std::uint32_t>(oName.size());
                    roChunk.oNames += oName;
                    oCandidate.u32Grid = static_cast<std::uint32_t>(roChunk.oNames.size());
                    oCandidate.u32GridLength = oFields.reporter_grid_length;
                    roChunk.oNames.append(pcLine + oFields.reporter_grid, oFields.reporter_grid_length);
                    oCandidate.i32Snr = oFields.snr;
                    oCandidate.dHz = oFields.frequency_hz;
                    oItem.i32Candidate = static_cast<std::int32_t>(roChunk.oCandidates.size());
                    roChunk.oCandidates.push_back(oCandidate);
                }
                roChunk.oItems.push_back(oItem);
            } else if (oVerdict.u8Verdict != SPOTSCAN_ORDINARY) {
                roChunk.oItems.push_back(oItem);  // handed back, or a spot for the station's reader to make
            }
        }
        uPos = uEnd + 1;
        ++u32Line;
    }
    roChunk.u32Lines = u32Line;
}

class CScan {
public:
    CScan(std::unique_ptr<CInput> pInput, const SpotScanOptions& roOptions)
        : oOptions_(roOptions), oChunker_(std::move(pInput)), iFlushed_(roOptions.done_line) {
        const auto uScanners = static_cast<std::size_t>(roOptions.threads);
        for (std::size_t i = 0; i < uScanners + 2; ++i) {
            auto pChunk = std::make_unique<TChunk>();
            pChunk->oData.resize(ChunkBytes);
            oFree_.push_back(pChunk.get());
            oChunks_.push_back(std::move(pChunk));
        }
        oThreads_.emplace_back([this] { Read(); });
        for (std::size_t i = 0; i < uScanners; ++i) {
            oThreads_.emplace_back([this] { Scan(); });
        }
    }

    ~CScan() {
        {
            std::lock_guard<std::mutex> oLock(oMutex_);
            bStop_ = true;
        }
        oChanged_.notify_all();
        for (std::thread& roThread : oThreads_) {
            roThread.join();
        }
    }

    CScan(const CScan&) = delete;
    CScan& operator=(const CScan&) = delete;

    int Next(SpotScanEvent& roEvent);
    void AddSpot(std::int64_t iLine, const char* pcFrame, std::int64_t iSlot, std::string oName, std::string oGrid,
                 std::int32_t i32Snr, double dHz);

private:
    enum class TState { Filled, Scanning, Scanned };
    struct TQueued {
        TChunk* pChunk;
        TState eState;
    };
    struct TSpot {
        bool bCandidate;
        std::int64_t iLine;
        std::int64_t iSlot;
        char acFrame[14];
        std::string oName;
        std::string oGrid;
        std::int32_t i32Snr;
        double dHz;
    };

    void Read();
    void Scan();
    // A spot the batches count: it may start the next batch (true).
    bool Batch(TSpot oSpot);
    void Begin(SpotScanEvent& roEvent);
    int End(SpotScanEvent& roEvent);
    int Commit(SpotScanEvent& roEvent);
    void TakeBatch(SpotScanEvent& roEvent);

    const SpotScanOptions oOptions_;
    CChunker oChunker_;
    std::vector<std::unique_ptr<TChunk>> oChunks_;
    std::mutex oMutex_;
    std::condition_variable oChanged_;
    std::vector<TChunk*> oFree_;
    std::deque<TQueued> oQueue_;  // in the order of the stream
    bool bStop_ = false;
    std::vector<std::thread> oThreads_;

    // The caller's side.
    TChunk* pCurrent_ = nullptr;  // the chunk being taken, from the front of the queue
    std::size_t uItem_ = 0;
    std::int64_t iBase_ = 1;      // the number of the current chunk's first line
    std::int64_t iAccounted_ = 0; // lines up to this one are tallied or handed back
    bool bEnded_ = false;
    int iError_ = SPOTSCAN_READ_OK;
    // The tally since the previous event.
    std::int64_t iSpots_ = 0;
    std::int64_t aiSkipped_[SPOTSCAN_REASONS] = {};
    std::int64_t aiFirstLines_[5] = {};
    int aiFirstReasons_[5] = {};
    int iFirst_ = 0;
    // Grouping.
    CBatch oBatch_;
    std::int64_t iFlushed_;       // the batches so far hold the spots up to this line
    bool bCommit_ = false;        // a batch is full: the next event is its commit
    std::int64_t iCommitLine_ = 0;
    bool bPending_ = false;       // the spot that starts the next batch, once committed
    TSpot oPending_{};
    CBatch::TColumns oColumns_;
};

void CScan::Read() {
    while (true) {
        TChunk* pChunk = nullptr;
        {
            std::unique_lock<std::mutex> oLock(oMutex_);
            oChanged_.wait(oLock, [this] { return bStop_ || !oFree_.empty(); });
            if (bStop_) {
                return;
            }
            pChunk = oFree_.back();
            oFree_.pop_back();
        }
        const bool bMore = oChunker_.Next(*pChunk);
        std::lock_guard<std::mutex> oLock(oMutex_);
        if (!bMore) {
            oFree_.push_back(pChunk);
            return;
        }
        oQueue_.push_back(TQueued{pChunk, TState::Filled});
        oChanged_.notify_all();
        if (pChunk->bLast) {
            return;
        }
    }
}

void CScan::Scan() {
    while (true) {
        TQueued* pQueued = nullptr;
        {
            std::unique_lock<std::mutex> oLock(oMutex_);
            oChanged_.wait(oLock, [this, &pQueued] {
                if (bStop_) {
                    return true;
                }
                for (TQueued& roQueued : oQueue_) {
                    if (roQueued.eState == TState::Filled) {
                        pQueued = &roQueued;
                        return true;
                    }
                }
                return false;
            });
            if (bStop_) {
                return;
            }
            pQueued->eState = TState::Scanning;
        }
        TChunk* const pChunk = pQueued->pChunk;
        ScanChunk(*pChunk, oOptions_);
        std::lock_guard<std::mutex> oLock(oMutex_);
        // Entries of a deque stay where they are while others are added at
        // its back; the caller removes only scanned ones from its front.
        pQueued->eState = TState::Scanned;
        oChanged_.notify_all();
    }
}

bool CScan::Batch(TSpot oSpot) {
    if (oSpot.iLine <= oOptions_.done_line) {
        return false;  // stored before
    }
    if (oSpot.iLine > iFlushed_ + oOptions_.batch_lines) {
        bCommit_ = true;
        iCommitLine_ = oSpot.iLine;
        bPending_ = true;
        oPending_ = std::move(oSpot);
        return true;
    }
    if (oSpot.bCandidate) {
        oBatch_.Add(oSpot.iSlot, oSpot.acFrame, std::move(oSpot.oName), std::move(oSpot.oGrid), oSpot.i32Snr, oSpot.dHz,
                    oSpot.iLine);
    }
    return false;
}

void CScan::AddSpot(std::int64_t iLine, const char* pcFrame, std::int64_t iSlot, std::string oName,
                    std::string oGrid, std::int32_t i32Snr, double dHz) {
    TSpot oSpot{};
    oSpot.bCandidate = pcFrame != nullptr;
    oSpot.iLine = iLine;
    if (pcFrame != nullptr) {
        oSpot.iSlot = iSlot;
        std::memcpy(oSpot.acFrame, pcFrame, FrameLen);
        oSpot.oName = std::move(oName);
        oSpot.oGrid = std::move(oGrid);
        oSpot.i32Snr = i32Snr;
        oSpot.dHz = dHz;
    }
    Batch(std::move(oSpot));
}

void CScan::Begin(SpotScanEvent& roEvent) {
    std::memset(&roEvent, 0, sizeof(roEvent));
    roEvent.spots = iSpots_;
    std::memcpy(roEvent.skipped, aiSkipped_, sizeof(aiSkipped_));
    std::memcpy(roEvent.first_skipped_lines, aiFirstLines_, sizeof(aiFirstLines_));
    std::memcpy(roEvent.first_skipped_reasons, aiFirstReasons_, sizeof(aiFirstReasons_));
    roEvent.first_skipped = iFirst_;
    iSpots_ = 0;
    std::fill(std::begin(aiSkipped_), std::end(aiSkipped_), 0);
    iFirst_ = 0;
}

void CScan::TakeBatch(SpotScanEvent& roEvent) {
    oBatch_.Take(oColumns_);
    roEvent.slots = oColumns_.oSlots.data();
    roEvent.reception_counts = oColumns_.oCounts.data();
    roEvent.texts = oColumns_.oTexts.data();
    roEvent.frame_count = oColumns_.oSlots.size();
    roEvent.snrs = oColumns_.oSnrs.data();
    roEvent.frequencies = oColumns_.oFrequencies.data();
    roEvent.lines = oColumns_.oLines.data();
    roEvent.reception_count = oColumns_.oSnrs.size();
    roEvent.names = oColumns_.oNames.data();
    roEvent.names_length = oColumns_.oNames.size();
    roEvent.grids = oColumns_.oGrids.data();
    roEvent.grids_length = oColumns_.oGrids.size();
}

int CScan::Commit(SpotScanEvent& roEvent) {
    Begin(roEvent);
    roEvent.type = SPOTSCAN_EVENT_COMMIT;
    roEvent.line = iCommitLine_;
    roEvent.flushed = iCommitLine_ - 1;
    iFlushed_ = iCommitLine_ - 1;
    TakeBatch(roEvent);
    bCommit_ = false;
    return SPOTSCAN_EVENT_COMMIT;
}

int CScan::End(SpotScanEvent& roEvent) {
    Begin(roEvent);
    roEvent.type = SPOTSCAN_EVENT_END;
    roEvent.error = iError_;
    roEvent.line = iAccounted_;
    if (oOptions_.group != 0) {
        TakeBatch(roEvent);
    }
    return SPOTSCAN_EVENT_END;
}

int CScan::Next(SpotScanEvent& roEvent) {
    if (bCommit_) {
        return Commit(roEvent);
    }
    if (bPending_) {
        bPending_ = false;
        if (oPending_.bCandidate) {
            oBatch_.Add(oPending_.iSlot, oPending_.acFrame, std::move(oPending_.oName), std::move(oPending_.oGrid),
                        oPending_.i32Snr,
                        oPending_.dHz, oPending_.iLine);
        }
    }
    while (!bEnded_) {
        if (pCurrent_ == nullptr) {
            std::unique_lock<std::mutex> oLock(oMutex_);
            oChanged_.wait(oLock, [this] { return !oQueue_.empty() && oQueue_.front().eState == TState::Scanned; });
            pCurrent_ = oQueue_.front().pChunk;
            uItem_ = 0;
        }
        TChunk& roChunk = *pCurrent_;
        while (uItem_ < roChunk.oItems.size()) {
            const TItem& roItem = roChunk.oItems[uItem_++];
            const std::int64_t iLine = iBase_ + roItem.u32Line;
            iSpots_ += iLine - iAccounted_ - 1;  // the ordinary spots before it
            iAccounted_ = iLine;
            switch (roItem.u8Verdict) {
                case SPOTSCAN_SKIP:
                    ++aiSkipped_[roItem.u8Reason];
                    if (roItem.u8Reason != SPOTSCAN_REASON_BLANK_LINE && iFirst_ < 5) {
                        aiFirstLines_[iFirst_] = iLine;
                        aiFirstReasons_[iFirst_] = roItem.u8Reason;
                        ++iFirst_;
                    }
                    break;
                case SPOTSCAN_SPOT: {
                    ++iSpots_;
                    TSpot oSpot{};
                    oSpot.iLine = iLine;
                    if (roItem.i32Candidate >= 0) {
                        const TCandidate& roCandidate = roChunk.oCandidates[static_cast<std::size_t>(roItem.i32Candidate)];
                        oSpot.bCandidate = true;
                        oSpot.iSlot = roCandidate.iSlot;
                        std::memcpy(oSpot.acFrame, roCandidate.acFrame, sizeof(oSpot.acFrame));
                        oSpot.oName.assign(roChunk.oNames, roCandidate.u32Name, roCandidate.u32NameLength);
                        oSpot.oGrid.assign(roChunk.oNames, roCandidate.u32Grid, roCandidate.u32GridLength);
                        oSpot.i32Snr = roCandidate.i32Snr;
                        oSpot.dHz = roCandidate.dHz;
                    }
                    if (Batch(std::move(oSpot))) {
                        return Commit(roEvent);
                    }
                    break;
                }
                default: {
                    Begin(roEvent);
                    roEvent.type = SPOTSCAN_EVENT_HANDBACK;
                    roEvent.line = iLine;
                    if (roItem.u8Verdict == SPOTSCAN_TOO_LONG) {
                        roEvent.too_long = 1;
                    } else {
                        roEvent.text = roChunk.oData.data() + roItem.u32Offset;
                        roEvent.length = roItem.u32Length;
                    }
                    return SPOTSCAN_EVENT_HANDBACK;
                }
            }
        }
        // The chunk is taken: the ordinary spots after its last item.
        const std::int64_t iLast = iBase_ + roChunk.u32Lines - 1;
        iSpots_ += iLast - iAccounted_;
        iAccounted_ = iLast;
        iBase_ += roChunk.u32Lines;
        const bool bLast = roChunk.bLast;
        iError_ = roChunk.iError;
        {
            std::lock_guard<std::mutex> oLock(oMutex_);
            oQueue_.pop_front();
            oFree_.push_back(pCurrent_);
        }
        oChanged_.notify_all();
        pCurrent_ = nullptr;
        bEnded_ = bLast;
    }
    return End(roEvent);
}

bool ValidOptions(const SpotScanOptions& roOptions) {
    if (!KnownKind(roOptions.kind) || !KnownKeep(roOptions.keep) || roOptions.threads < 1 ||
        roOptions.threads > 16) {
        return false;
    }
    if (roOptions.group == 0) {
        return true;
    }
    return roOptions.kind == SPOTSCAN_WSPRNET && roOptions.batch_lines >= 1 && roOptions.done_line >= 0 &&
           (roOptions.wspr_frames == 0 || roOptions.slot_seconds > 0.0);
}

void SetError(char* pcError, std::size_t uErrorLength, const char* pcText) {
    if (pcError == nullptr || uErrorLength == 0) {
        return;
    }
    const std::size_t uLen = std::min(std::strlen(pcText), uErrorLength - 1);
    std::memcpy(pcError, pcText, uLen);
    pcError[uLen] = '\0';
}

}  // namespace

}  // namespace SpotScan

using SpotScan::CScan;

extern "C" int SpotScanLine(int kind, int keep, const char* line, size_t length, SpotScanFields* fields,
                            int* reason) {
    if ((line == nullptr && length != 0) || !SpotScan::KnownKind(kind) ||
        (keep != 0 && !SpotScan::KnownKeep(keep))) {
        return SPOTSCAN_BAD_ARGUMENT;
    }
    if (length > SPOTSCAN_MAX_LINE) {
        return SpotScan::TooLong(line, length) ? SPOTSCAN_TOO_LONG : SPOTSCAN_HANDBACK;
    }
    SpotScanFields oFields{};
    const SpotScan::TVerdict oVerdict = SpotScan::Decide(kind, keep, line == nullptr ? "" : line, length, &oFields);
    if (reason != nullptr) {
        *reason = oVerdict.u8Reason;
    }
    if (fields != nullptr && oVerdict.u8Verdict == SPOTSCAN_SPOT) {
        *fields = oFields;
    }
    return oVerdict.u8Verdict;
}

extern "C" int SpotScanWsprFrame(const char* line, size_t length, const SpotScanFields* fields, char* frame) {
    if (line == nullptr || fields == nullptr || frame == nullptr) {
        return 0;
    }
    // The fields must lie within the line.
    const auto inside = [length](std::uint32_t u32Offset, std::uint32_t u32Length) {
        return std::size_t{u32Offset} <= length && std::size_t{u32Length} <= length - u32Offset;
    };
    if (!inside(fields->callsign, fields->callsign_length) || !inside(fields->locator, fields->locator_length)) {
        return 0;
    }
    char acFrame[SpotScan::FrameLen + 1];
    if (!SpotScan::WsprFrame(line, *fields, acFrame)) {
        return 0;
    }
    std::memcpy(frame, acFrame, sizeof(acFrame));
    return 1;
}

extern "C" int SpotScanFeatures(void) {
    return SPOTSCAN_FEATURE_SCAN | (SpotScan::HaveGzip() ? SPOTSCAN_FEATURE_GZIP : 0);
}

extern "C" void* SpotScanOpen(const char* path, const SpotScanOptions* options, char* error, size_t errorLength) {
    if (path == nullptr || options == nullptr || !SpotScan::ValidOptions(*options)) {
        SpotScan::SetError(error, errorLength, "impossible options");
        return nullptr;
    }
    const int iFd = open(path, O_RDONLY | O_CLOEXEC);
    if (iFd < 0) {
        SpotScan::SetError(error, errorLength, std::strerror(errno));
        return nullptr;
    }
    unsigned char au8Magic[2] = {};
    const ssize_t iMagic = pread(iFd, au8Magic, sizeof(au8Magic), 0);
    const bool bGzip = iMagic == 2 && au8Magic[0] == 0x1f && au8Magic[1] == 0x8b;
    std::unique_ptr<SpotScan::CInput> pInput = SpotScan::OpenInput(iFd, bGzip, 0);
    if (pInput == nullptr) {
        SpotScan::SetError(error, errorLength, "gzip needs ISA-L, which this build has not");
        return nullptr;
    }
    try {
        return new CScan(std::move(pInput), *options);
    } catch (const std::exception& roError) {
        SpotScan::SetError(error, errorLength, roError.what());
        return nullptr;
    }
}

extern "C" int SpotScanNext(void* scan, SpotScanEvent* event) {
    if (scan == nullptr || event == nullptr) {
        return SPOTSCAN_BAD_ARGUMENT;
    }
    return static_cast<CScan*>(scan)->Next(*event);
}

extern "C" int SpotScanAddSpot(void* scan, int64_t line, const char* frame, int64_t slot, const char* name,
                               size_t nameLength, const char* grid, size_t gridLength, int32_t snr,
                               double frequencyHz) {
    if (scan == nullptr || (frame != nullptr && (name == nullptr || grid == nullptr))) {
        return SPOTSCAN_BAD_ARGUMENT;
    }
    static_cast<CScan*>(scan)->AddSpot(line, frame, slot, frame == nullptr ? std::string() : std::string(name, nameLength),
                                       frame == nullptr ? std::string() : std::string(grid, gridLength),
                                       snr, frequencyHz);
    return 0;
}

extern "C" void SpotScanClose(void* scan) { delete static_cast<CScan*>(scan); }
