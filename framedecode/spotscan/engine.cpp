// SPDX-License-Identifier: MIT
//
// A scan on threads: one reads (and inflates) the file into chunks of whole
// lines, a few decide the lines of chunks in parallel (and, with frames,
// make the receptions of the kept spots), and the caller's thread takes the
// chunks in order, numbering their lines, tallying what was decided, and
// stopping at each line handed back, at the end of each chunk and at the end.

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
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace SpotScan {

namespace {

constexpr std::size_t ChunkBytes = 4u << 20;

bool KnownKind(int iKind) {
    return iKind >= SPOTSCAN_KIND_WSPRNET && iKind < SPOTSCAN_KIND_WSPRNET + SPOTSCAN_KIND_COUNT;
}

bool KnownKeep(int iKeep) { return iKeep >= SPOTSCAN_KEEP_WSPR && iKeep < SPOTSCAN_KEEP_WSPR + SPOTSCAN_KEEP_COUNT; }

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

void Clear(TChunk& roChunk) {
    roChunk.oItems.clear();
    roChunk.oKept.clear();
    roChunk.oSlots.clear();
    roChunk.oFrames.clear();
    roChunk.oSnrs.clear();
    roChunk.oFrequencies.clear();
    roChunk.oLines.clear();
    roChunk.oNames.clear();
    roChunk.oNameEnds.clear();
    roChunk.oGrids.clear();
    roChunk.oGridEnds.clear();
}

// A kept spot of a wsprnet line, and its reception if it is one.
bool AddKept(TChunk& roChunk, const SpotScanOptions& roOptions, const char* pcLine, const SpotScanFields& roFields,
             std::uint32_t u32Line) {
    roChunk.oKept.push_back(u32Line);
    char acFrame[FrameLen + 1];
    if (roOptions.keep != SPOTSCAN_KEEP_WSPR || !WsprFrame(pcLine, roFields, acFrame)) {
        return false;
    }
    roChunk.oSlots.push_back(SlotOf(roFields.time, roOptions.slot_seconds));
    roChunk.oFrames.append(acFrame, FrameLen);
    roChunk.oSnrs.push_back(roFields.snr);
    roChunk.oFrequencies.push_back(roFields.frequency_hz);
    roChunk.oLines.push_back(u32Line);
    roChunk.oNames += ReceiverName(pcLine + roFields.reporter, roFields.reporter_length);
    roChunk.oNameEnds.push_back(roChunk.oNames.size());
    roChunk.oGrids.append(pcLine + roFields.reporter_grid, roFields.reporter_grid_length);
    roChunk.oGridEnds.push_back(roChunk.oGrids.size());
    return true;
}

void ScanChunk(TChunk& roChunk, const SpotScanOptions& roOptions) {
    Clear(roChunk);
    const char* const pcData = roChunk.pData.get();
    const bool bFrames = roOptions.frames != 0;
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
        TItem oItem{u32Line, SPOTSCAN_VERDICT_HANDBACK, 0, false, static_cast<std::uint32_t>(uPos),
                    static_cast<std::uint32_t>(uLen)};
        if (uLen > SPOTSCAN_MAX_LINE) {
            if (TooLong(pcLine, uLen)) {
                oItem.u8Verdict = SPOTSCAN_VERDICT_TOO_LONG;
            }
            roChunk.oItems.push_back(oItem);
        } else {
            SpotScanFields oFields;
            const TVerdict oVerdict = Decide(roOptions.kind, roOptions.keep, pcLine, uLen, &oFields);
            if (oVerdict.u8Verdict == SPOTSCAN_VERDICT_SKIP) {
                oItem.u8Verdict = SPOTSCAN_VERDICT_SKIP;
                oItem.u8Reason = oVerdict.u8Reason;
                roChunk.oItems.push_back(oItem);
            } else if (oVerdict.u8Verdict == SPOTSCAN_VERDICT_SPOT && bFrames) {
                oItem.u8Verdict = SPOTSCAN_VERDICT_SPOT;
                oItem.bReception = AddKept(roChunk, roOptions, pcLine, oFields, u32Line);
                roChunk.oItems.push_back(oItem);
            } else if (oVerdict.u8Verdict != SPOTSCAN_VERDICT_ORDINARY) {
                roChunk.oItems.push_back(oItem);  // handed back, a kept spot among them unless with frames
            }
        }
        uPos = uEnd + 1;
        ++u32Line;
    }
    roChunk.u32Lines = u32Line;
}

// The receptions of a step in the columns SpotScanEvent gives them in: the
// frames, receivers and locators they name, each once, and each reception's
// by its index.
class CReceptionColumns {
public:
    void Encode(const TChunk& roChunk, std::size_t uFrom, std::size_t uTo) {
        oFrameSlots_.clear();
        oFrameTexts_.clear();
        oNames_.clear();
        oGrids_.clear();
        oReceptionFrames_.clear();
        oReceptionNames_.clear();
        oReceptionGrids_.clear();
        oFrameIndex_.clear();
        oNameIndex_.clear();
        oGridIndex_.clear();
        for (std::size_t i = uFrom; i < uTo; ++i) {
            const std::string_view oText(roChunk.oFrames.data() + FrameLen * i, FrameLen);
            const auto oFrame = oFrameIndex_.emplace(TFrameKey{roChunk.oSlots[i], oText},
                                                     static_cast<std::uint32_t>(oFrameSlots_.size()));
            if (oFrame.second) {
                oFrameSlots_.push_back(roChunk.oSlots[i]);
                oFrameTexts_.append(oText);
                oFrameTexts_ += '\n';
            }
            oReceptionFrames_.push_back(oFrame.first->second);
            oReceptionNames_.push_back(Index(oNameIndex_, oNames_, Piece(roChunk.oNames, roChunk.oNameEnds, i)));
            oReceptionGrids_.push_back(Index(oGridIndex_, oGrids_, Piece(roChunk.oGrids, roChunk.oGridEnds, i)));
        }
    }

    void Fill(SpotScanEvent& roEvent) const {
        roEvent.frame_count = oFrameSlots_.size();
        roEvent.frame_slots = oFrameSlots_.data();
        roEvent.frame_texts = oFrameTexts_.data();
        roEvent.reception_frames = oReceptionFrames_.data();
        roEvent.names = oNames_.data();
        roEvent.names_length = oNames_.size();
        roEvent.reception_names = oReceptionNames_.data();
        roEvent.grids = oGrids_.data();
        roEvent.grids_length = oGrids_.size();
        roEvent.reception_grids = oReceptionGrids_.data();
    }

private:
    struct TFrameKey {
        std::int64_t iSlot;
        std::string_view oText;
        bool operator==(const TFrameKey& roOther) const { return iSlot == roOther.iSlot && oText == roOther.oText; }
    };
    struct THash {
        std::size_t operator()(const TFrameKey& roKey) const {
            return std::hash<std::string_view>()(roKey.oText) ^ (std::hash<std::int64_t>()(roKey.iSlot) * 31u);
        }
    };
    using TIndex = std::unordered_map<std::string_view, std::uint32_t>;

    // Text i of texts that end at the given offsets.
    static std::string_view Piece(const std::string& roTexts, const std::vector<std::size_t>& roEnds, std::size_t i) {
        const std::size_t uStart = i == 0 ? 0 : roEnds[i - 1];
        return std::string_view(roTexts.data() + uStart, roEnds[i] - uStart);
    }

    // The index of a text in the table, entered (followed by LF) if new.
    static std::uint32_t Index(TIndex& roIndex, std::string& roTable, std::string_view oText) {
        const auto oFound = roIndex.emplace(oText, static_cast<std::uint32_t>(roIndex.size()));
        if (oFound.second) {
            roTable.append(oText);
            roTable += '\n';
        }
        return oFound.first->second;
    }

    std::vector<std::int64_t> oFrameSlots_;
    std::string oFrameTexts_;
    std::string oNames_;
    std::string oGrids_;
    std::vector<std::uint32_t> oReceptionFrames_;
    std::vector<std::uint32_t> oReceptionNames_;
    std::vector<std::uint32_t> oReceptionGrids_;
    std::unordered_map<TFrameKey, std::uint32_t, THash> oFrameIndex_;
    TIndex oNameIndex_;
    TIndex oGridIndex_;
};

class CScan {
public:
    CScan(std::unique_ptr<CInput> pInput, const SpotScanOptions& roOptions)
        : oOptions_(roOptions), oChunker_(std::move(pInput)) {
        const auto uScanners = static_cast<std::size_t>(roOptions.threads);
        for (std::size_t i = 0; i < uScanners + 2; ++i) {
            auto pChunk = std::make_unique<TChunk>();
            pChunk->pData.reset(new char[ChunkBytes]);  // not zeroed: 4 MB a chunk would be touched in full
            pChunk->uCapacity = ChunkBytes;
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

private:
    enum class TState { Filled, Scanning, Scanned };
    struct TQueued {
        TChunk* pChunk;
        TState eState;
    };

    void Read();
    void Scan();
    void Take();
    void Release();
    // Fills the event with what was decided since the previous one.
    void Begin(SpotScanEvent& roEvent, int iType);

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
    bool bTaken_ = false;         // its items are all taken: it goes back at the next step
    std::size_t uItem_ = 0;
    std::int64_t iBase_ = 1;      // the number of the current chunk's first line
    std::int64_t iAccounted_ = 0; // lines up to this one are tallied or handed back
    bool bEnded_ = false;
    int iError_ = SPOTSCAN_READ_OK;
    // The tally since the previous event, and the kept spots and receptions
    // of the current chunk since then: [from, at).
    std::int64_t iSpots_ = 0;
    std::int64_t aiSkipped_[SPOTSCAN_REASON_COUNT] = {};
    std::int64_t aiFirstLines_[SPOTSCAN_FIRST_SKIPPED] = {};
    int aiFirstReasons_[SPOTSCAN_FIRST_SKIPPED] = {};
    int iFirst_ = 0;
    std::size_t uKeptFrom_ = 0, uKeptAt_ = 0;
    std::size_t uReceptionFrom_ = 0, uReceptionAt_ = 0;
    CReceptionColumns oReceptions_;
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

void CScan::Take() {
    {
        std::unique_lock<std::mutex> oLock(oMutex_);
        oChanged_.wait(oLock, [this] { return !oQueue_.empty() && oQueue_.front().eState == TState::Scanned; });
        pCurrent_ = oQueue_.front().pChunk;
    }
    uItem_ = 0;
    uKeptFrom_ = uKeptAt_ = uReceptionFrom_ = uReceptionAt_ = 0;
    // The chunk's lines become the file's.
    const std::int64_t iFirst = iBase_;
    for (std::int64_t& riLine : pCurrent_->oKept) {
        riLine += iFirst;
    }
    for (std::int64_t& riLine : pCurrent_->oLines) {
        riLine += iFirst;
    }
}

void CScan::Release() {
    {
        std::lock_guard<std::mutex> oLock(oMutex_);
        oQueue_.pop_front();
        oFree_.push_back(pCurrent_);
    }
    oChanged_.notify_all();
    pCurrent_ = nullptr;
    bTaken_ = false;
}

void CScan::Begin(SpotScanEvent& roEvent, int iType) {
    std::memset(&roEvent, 0, sizeof(roEvent));
    roEvent.type = iType;
    roEvent.spots = iSpots_;
    std::memcpy(roEvent.skipped, aiSkipped_, sizeof(aiSkipped_));
    std::memcpy(roEvent.first_skipped_lines, aiFirstLines_, sizeof(aiFirstLines_));
    std::memcpy(roEvent.first_skipped_reasons, aiFirstReasons_, sizeof(aiFirstReasons_));
    roEvent.first_skipped = iFirst_;
    iSpots_ = 0;
    std::fill(std::begin(aiSkipped_), std::end(aiSkipped_), 0);
    iFirst_ = 0;
    if (pCurrent_ == nullptr) {
        return;
    }
    const TChunk& roChunk = *pCurrent_;
    roEvent.kept_lines = roChunk.oKept.data() + uKeptFrom_;
    roEvent.kept_count = uKeptAt_ - uKeptFrom_;
    const std::size_t uFrom = uReceptionFrom_;
    roEvent.snrs = roChunk.oSnrs.data() + uFrom;
    roEvent.frequencies = roChunk.oFrequencies.data() + uFrom;
    roEvent.lines = roChunk.oLines.data() + uFrom;
    roEvent.reception_count = uReceptionAt_ - uFrom;
    oReceptions_.Encode(roChunk, uFrom, uReceptionAt_);
    oReceptions_.Fill(roEvent);
    uKeptFrom_ = uKeptAt_;
    uReceptionFrom_ = uReceptionAt_;
}

int CScan::Next(SpotScanEvent& roEvent) {
    if (bTaken_) {
        Release();
    }
    while (!bEnded_) {
        if (pCurrent_ == nullptr) {
            Take();
        }
        TChunk& roChunk = *pCurrent_;
        while (uItem_ < roChunk.oItems.size()) {
            const TItem& roItem = roChunk.oItems[uItem_++];
            const std::int64_t iLine = iBase_ + roItem.u32Line;
            iSpots_ += iLine - iAccounted_ - 1;  // the ordinary spots before it
            iAccounted_ = iLine;
            switch (roItem.u8Verdict) {
                case SPOTSCAN_VERDICT_SKIP:
                    ++aiSkipped_[roItem.u8Reason];
                    if (roItem.u8Reason != SPOTSCAN_REASON_BLANK_LINE && iFirst_ < SPOTSCAN_FIRST_SKIPPED) {
                        aiFirstLines_[iFirst_] = iLine;
                        aiFirstReasons_[iFirst_] = roItem.u8Reason;
                        ++iFirst_;
                    }
                    break;
                case SPOTSCAN_VERDICT_SPOT:
                    ++iSpots_;
                    ++uKeptAt_;
                    if (roItem.bReception) {
                        ++uReceptionAt_;
                    }
                    break;
                default:
                    Begin(roEvent, SPOTSCAN_EVENT_HANDBACK);
                    roEvent.line = iLine;
                    if (roItem.u8Verdict == SPOTSCAN_VERDICT_TOO_LONG) {
                        roEvent.too_long = 1;
                    } else {
                        roEvent.text = roChunk.pData.get() + roItem.u32Offset;
                        roEvent.length = roItem.u32Length;
                    }
                    return SPOTSCAN_EVENT_HANDBACK;
            }
        }
        // The chunk is taken: the ordinary spots after its last item.
        const std::int64_t iLast = iBase_ + roChunk.u32Lines - 1;
        iSpots_ += iLast - iAccounted_;
        iAccounted_ = iLast;
        iBase_ += roChunk.u32Lines;
        iError_ = roChunk.iError;
        bEnded_ = roChunk.bLast;
        bTaken_ = true;  // its arrays stay valid until the next step
        Begin(roEvent, SPOTSCAN_EVENT_CHUNK);
        roEvent.line = iAccounted_;
        return SPOTSCAN_EVENT_CHUNK;
    }
    Begin(roEvent, SPOTSCAN_EVENT_END);
    roEvent.error = iError_;
    roEvent.line = iAccounted_;
    return SPOTSCAN_EVENT_END;
}

bool ValidOptions(const SpotScanOptions& roOptions) {
    if (!KnownKind(roOptions.kind) || !KnownKeep(roOptions.keep) || roOptions.threads < 1 ||
        roOptions.threads > 16) {
        return false;
    }
    if (roOptions.frames == 0) {
        return true;
    }
    return roOptions.kind == SPOTSCAN_KIND_WSPRNET &&
           (roOptions.keep != SPOTSCAN_KEEP_WSPR || roOptions.slot_seconds > 0.0);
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
        return SpotScan::TooLong(line, length) ? SPOTSCAN_VERDICT_TOO_LONG : SPOTSCAN_VERDICT_HANDBACK;
    }
    SpotScanFields oFields{};
    const SpotScan::TVerdict oVerdict = SpotScan::Decide(kind, keep, line == nullptr ? "" : line, length, &oFields);
    if (reason != nullptr) {
        *reason = oVerdict.u8Reason;
    }
    if (fields != nullptr && oVerdict.u8Verdict == SPOTSCAN_VERDICT_SPOT) {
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

extern "C" void SpotScanClose(void* scan) { delete static_cast<CScan*>(scan); }
