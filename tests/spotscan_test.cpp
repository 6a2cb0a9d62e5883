// SPDX-License-Identifier: MIT
// The spot scan's C interface as a host calls it: verdicts on lines in
// buffers exactly as long as they are, and whole scans of files (plain,
// and gzip members built here) with every step checked. Under the
// sanitizers every read stays inside its buffer and nothing leaks, also
// from a scan closed half way.

#include "spotscan.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const char* const kOrdinary = "2730817432,1610322000,DO5EU,JO62qm,-15,10.140120,DP0GVN,IB59ui,27,0,13805,168,10,2.2.2,0";
const char* const kFrameSpot = "2730817436,1798000080, dl1abc ,JO62qm,-21,14.097051,018SVH,HK68,10,0,16000,60,14,2.2.2,0";

int Verdict(int iKind, int iKeep, const std::string& roLine, SpotScanFields* pFields = nullptr,
            int* piReason = nullptr) {
    // A copy exactly as long as the line: a read past it is caught.
    std::unique_ptr<char[]> pcCopy(new char[roLine.size() + 1]);
    std::memcpy(pcCopy.get(), roLine.data(), roLine.size());
    return SpotScanLine(iKind, iKeep, roLine.empty() ? nullptr : pcCopy.get(), roLine.size(), pFields, piReason);
}

TEST(SpotScanLine, VerdictsOfEachKind) {
    int iReason = -1;
    SpotScanFields oFields{};
    EXPECT_EQ(Verdict(SPOTSCAN_KIND_WSPRNET, SPOTSCAN_KEEP_WSPR, kOrdinary), SPOTSCAN_VERDICT_ORDINARY);
    EXPECT_EQ(Verdict(SPOTSCAN_KIND_WSPRNET, SPOTSCAN_KEEP_WSPR, kFrameSpot, &oFields), SPOTSCAN_VERDICT_SPOT);
    EXPECT_EQ(oFields.time, 1798000080);
    EXPECT_EQ(oFields.snr, -21);
    EXPECT_EQ(oFields.frequency_hz, 14097051.0);
    EXPECT_EQ(oFields.power_dbm, 10);
    EXPECT_EQ(std::string(kFrameSpot + oFields.reporter, oFields.reporter_length), " dl1abc ");
    char acFrame[14] = {};
    ASSERT_EQ(SpotScanWsprFrame(kFrameSpot, std::strlen(kFrameSpot), &oFields, acFrame), 1);
    EXPECT_STREQ(acFrame, "018SVH HK68 D");
    EXPECT_EQ(Verdict(SPOTSCAN_KIND_WSPRNET, SPOTSCAN_KEEP_WSPR, "   ", nullptr, &iReason), SPOTSCAN_VERDICT_SKIP);
    EXPECT_EQ(iReason, SPOTSCAN_REASON_BLANK_LINE);
    EXPECT_EQ(Verdict(SPOTSCAN_KIND_WSPRNET, SPOTSCAN_KEEP_WSPR, ""), SPOTSCAN_VERDICT_SKIP);
    // Quoted, junk, a number the reader takes otherwise: handed back.
    EXPECT_EQ(Verdict(SPOTSCAN_KIND_WSPRNET, SPOTSCAN_KEEP_WSPR, std::string("\"") + kOrdinary), SPOTSCAN_VERDICT_HANDBACK);
    EXPECT_EQ(Verdict(SPOTSCAN_KIND_WSPRNET, SPOTSCAN_KEEP_WSPR, std::string(kOrdinary) + "\xff"), SPOTSCAN_VERDICT_HANDBACK);
    EXPECT_EQ(Verdict(SPOTSCAN_KIND_WSPRNET, SPOTSCAN_KEEP_WSPR,
                      "1,1610322000,DO5EU,JO62qm,+15,10.140120,DP0GVN,IB59ui,27,0,1,1,10,2.2.2,0"),
              SPOTSCAN_VERDICT_HANDBACK);
    EXPECT_EQ(Verdict(SPOTSCAN_KIND_ALL_WSPR, SPOTSCAN_KEEP_WSPR,
                      "240301 1202 -18  0.31  14.0970615  K1ABC FN30 23          0  0.62  1  1   -3  0   0     1 -3225"),
              SPOTSCAN_VERDICT_ORDINARY);
    EXPECT_EQ(Verdict(SPOTSCAN_KIND_ALL_TXT, SPOTSCAN_KEEP_FT4,
                      "240301_120015    14.074 Rx FT8    -5  0.1  1500 CQ K1ABC FN42", nullptr, &iReason),
              SPOTSCAN_VERDICT_SKIP);
    EXPECT_EQ(iReason, SPOTSCAN_REASON_OTHER_MODE);
    EXPECT_EQ(Verdict(SPOTSCAN_KIND_ALL_TXT, SPOTSCAN_KEEP_FT4, "240301_120030    14.080 Tx FT4      0  0.0 1500 CQ", nullptr,
                      &iReason),
              SPOTSCAN_VERDICT_SKIP);
    EXPECT_EQ(iReason, SPOTSCAN_REASON_OWN_TRANSMISSION);
    EXPECT_EQ(Verdict(SPOTSCAN_KIND_WSPRNET, SPOTSCAN_KEEP_WSPR, std::string(4097, '9')), SPOTSCAN_VERDICT_TOO_LONG);
    EXPECT_EQ(Verdict(SPOTSCAN_KIND_WSPRNET, SPOTSCAN_KEEP_WSPR, std::string(4097, '\xff')), SPOTSCAN_VERDICT_HANDBACK);
}

TEST(SpotScanLine, BadArguments) {
    EXPECT_EQ(SpotScanLine(0, SPOTSCAN_KEEP_WSPR, "x", 1, nullptr, nullptr), SPOTSCAN_BAD_ARGUMENT);
    EXPECT_EQ(SpotScanLine(SPOTSCAN_KIND_WSPRNET, 9, "x", 1, nullptr, nullptr), SPOTSCAN_BAD_ARGUMENT);
    EXPECT_EQ(SpotScanLine(SPOTSCAN_KIND_WSPRNET, SPOTSCAN_KEEP_WSPR, nullptr, 3, nullptr, nullptr), SPOTSCAN_BAD_ARGUMENT);
    SpotScanFields oOutside{};
    oOutside.callsign = 80;
    oOutside.callsign_length = 6;
    char acFrame[14];
    EXPECT_EQ(SpotScanWsprFrame("short", 5, &oOutside, acFrame), 0);
    EXPECT_EQ(SpotScanWsprFrame(nullptr, 0, &oOutside, acFrame), 0);
    EXPECT_EQ(SpotScanNext(nullptr, nullptr), SPOTSCAN_BAD_ARGUMENT);
    SpotScanClose(nullptr);
}

// gzip members of stored deflate blocks, with their CRC and length.
std::uint32_t Crc32(const std::string& roData) {
    std::uint32_t u32 = 0xFFFFFFFFu;
    for (const char c : roData) {
        u32 ^= static_cast<unsigned char>(c);
        for (int i = 0; i < 8; ++i) {
            u32 = (u32 >> 1) ^ (0xEDB88320u & (0u - (u32 & 1u)));
        }
    }
    return ~u32;
}

void Little(std::string& roOut, std::uint32_t u32, int iBytes) {
    for (int i = 0; i < iBytes; ++i) {
        roOut += static_cast<char>((u32 >> (8 * i)) & 0xFFu);
    }
}

std::string Member(const std::string& roData) {
    std::string oOut("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    std::size_t uAt = 0;
    do {
        const std::size_t uLen = std::min<std::size_t>(roData.size() - uAt, 65535);
        oOut += static_cast<char>(uAt + uLen == roData.size() ? 1 : 0);  // BFINAL, stored
        Little(oOut, static_cast<std::uint32_t>(uLen), 2);
        Little(oOut, static_cast<std::uint32_t>(~uLen & 0xFFFFu), 2);
        oOut.append(roData, uAt, uLen);
        uAt += uLen;
    } while (uAt < roData.size());
    Little(oOut, Crc32(roData), 4);
    Little(oOut, static_cast<std::uint32_t>(roData.size()), 4);
    return oOut;
}

class TempFile {
public:
    explicit TempFile(const std::string& roContent) {
        char acPath[] = "/tmp/spotscan-test-XXXXXX";
        const int iFd = mkstemp(acPath);
        EXPECT_GE(iFd, 0);
        oPath_ = acPath;
        EXPECT_EQ(write(iFd, roContent.data(), roContent.size()), static_cast<ssize_t>(roContent.size()));
        close(iFd);
    }
    ~TempFile() { unlink(oPath_.c_str()); }
    const char* Path() const { return oPath_.c_str(); }

private:
    std::string oPath_;
};

struct TRun {
    std::int64_t iLines = 0, iSpots = 0, iSkipped = 0;
    int iError = 0, iChunks = 0;
    std::vector<std::pair<std::int64_t, std::string>> oHandedBack;  // too long: "<too long>"
    std::vector<std::int64_t> oKept;
    // A reception: line, slot, frame, name, locator, SNR.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string, std::string, std::string, std::int32_t>> oReceptions;
    std::vector<std::int64_t> oOrder;  // the lines of everything the steps gave, in the order given
};

SpotScanOptions Options(int iKind, bool bFrames = false) {
    SpotScanOptions oOptions{};
    oOptions.kind = iKind;
    oOptions.keep = SPOTSCAN_KEEP_WSPR;
    oOptions.frames = bFrames ? 1 : 0;
    oOptions.slot_seconds = 120.0;
    oOptions.threads = 3;
    return oOptions;
}

// The texts of a step, each followed by LF.
std::vector<std::string> Texts(const char* pc, std::size_t uLen) {
    std::vector<std::string> oTexts;
    std::size_t uStart = 0;
    for (std::size_t i = 0; i < uLen; ++i) {
        if (pc[i] == '\n') {
            oTexts.emplace_back(pc + uStart, i - uStart);
            uStart = i + 1;
        }
    }
    EXPECT_EQ(uStart, uLen);
    return oTexts;
}

TRun Scan(const std::string& roContent, const SpotScanOptions& roOptions) {
    const TempFile oFile(roContent);
    char acError[128];
    void* pScan = SpotScanOpen(oFile.Path(), &roOptions, acError, sizeof(acError));
    TRun oRun;
    if (pScan == nullptr) {
        ADD_FAILURE() << acError;
        return oRun;
    }
    SpotScanEvent oEvent;
    while (true) {
        const int iType = SpotScanNext(pScan, &oEvent);
        oRun.iSpots += oEvent.spots;
        for (const std::int64_t iSkipped : oEvent.skipped) {
            oRun.iSkipped += iSkipped;
        }
        oRun.oKept.insert(oRun.oKept.end(), oEvent.kept_lines, oEvent.kept_lines + oEvent.kept_count);
        oRun.oOrder.insert(oRun.oOrder.end(), oEvent.kept_lines, oEvent.kept_lines + oEvent.kept_count);
        // Each frame, receiver and locator once, and each reception's by its index.
        const std::vector<std::string> oNames = Texts(oEvent.names, oEvent.names_length);
        const std::vector<std::string> oGrids = Texts(oEvent.grids, oEvent.grids_length);
        const std::vector<std::string> oFrames = Texts(oEvent.frame_texts, 14 * oEvent.frame_count);
        EXPECT_EQ(std::set<std::string>(oNames.begin(), oNames.end()).size(), oNames.size());
        for (std::size_t i = 0; i < oEvent.reception_count; ++i) {
            const std::uint32_t u32Frame = oEvent.reception_frames[i];
            const std::uint32_t u32Name = oEvent.reception_names[i];
            const std::uint32_t u32Grid = oEvent.reception_grids[i];
            if (!(u32Frame < oFrames.size() && u32Name < oNames.size() && u32Grid < oGrids.size())) {
                ADD_FAILURE() << "an index beyond its list";
                continue;
            }
            oRun.oReceptions.emplace_back(oEvent.lines[i], oEvent.frame_slots[u32Frame], oFrames[u32Frame],
                                          oNames[u32Name], oGrids[u32Grid], oEvent.snrs[i]);
        }
        if (iType == SPOTSCAN_EVENT_HANDBACK) {
            oRun.oHandedBack.emplace_back(oEvent.line, oEvent.too_long ? std::string("<too long>")
                                                                       : std::string(oEvent.text, oEvent.length));
            oRun.oOrder.push_back(oEvent.line);
            continue;
        }
        if (iType == SPOTSCAN_EVENT_CHUNK) {
            ++oRun.iChunks;
            continue;
        }
        EXPECT_EQ(iType, SPOTSCAN_EVENT_END);
        oRun.iLines = oEvent.line;
        oRun.iError = oEvent.error;
        break;
    }
    EXPECT_EQ(SpotScanNext(pScan, &oEvent), SPOTSCAN_EVENT_END);  // and again
    SpotScanClose(pScan);
    return oRun;
}

std::string Lines(std::size_t uOrdinary) {
    std::string oText;
    for (std::size_t i = 0; i < uOrdinary; ++i) {
        oText += std::string(kOrdinary) + "\n";
    }
    return oText;
}

TEST(SpotScan, LinesAsSpotFilesAreCut) {
    // A byte order mark, CRLF, a quoted line, a last line without its end.
    const std::string oText = "\xef\xbb\xbf" + Lines(2) + std::string(kOrdinary) + "\r\n\"quoted\"\n" + kOrdinary;
    const TRun oRun = Scan(oText, Options(SPOTSCAN_KIND_WSPRNET));
    EXPECT_EQ(oRun.iLines, 5);
    EXPECT_EQ(oRun.iSpots, 4);
    ASSERT_EQ(oRun.oHandedBack.size(), 1u);
    EXPECT_EQ(oRun.oHandedBack[0], std::make_pair(std::int64_t{4}, std::string("\"quoted\"")));
    EXPECT_EQ(oRun.iError, SPOTSCAN_READ_OK);
}

TEST(SpotScan, LinesFarBeyondTheCapAcrossChunks) {
    // Longer than a chunk of the scan (4 MiB), and one at the end without a line end.
    const std::string oText = Lines(3) + std::string(5u << 20, 'x') + "\n" + Lines(2) + std::string(20000, '9');
    const TRun oRun = Scan(oText, Options(SPOTSCAN_KIND_WSPRNET));
    EXPECT_EQ(oRun.iLines, 7);
    EXPECT_EQ(oRun.iSpots, 5);
    ASSERT_EQ(oRun.oHandedBack.size(), 2u);
    EXPECT_EQ(oRun.oHandedBack[0], std::make_pair(std::int64_t{4}, std::string("<too long>")));
    EXPECT_EQ(oRun.oHandedBack[1], std::make_pair(std::int64_t{7}, std::string("<too long>")));
}

TEST(SpotScan, KeptSpotsAndTheirReceptionsInLineOrder) {
    // A frame heard by two receivers, one of them twice, an ordinary spot, a
    // kept spot that is no frame (a letter where a digit goes) and a quoted
    // line handed back between them.
    std::string oOther(kFrameSpot);
    oOther.replace(oOther.find(" dl1abc "), 8, "G4ABC");
    std::string oNoFrame(kFrameSpot);
    oNoFrame.replace(oNoFrame.find("HK68"), 4, "HKX8");
    const std::string oText = std::string(kOrdinary) + "\n" + kFrameSpot + "\n\"quoted\"\n" + oOther + "\n" + oNoFrame +
                              "\n" + kFrameSpot + "\n";
    const TRun oRun = Scan(oText, Options(SPOTSCAN_KIND_WSPRNET, true));
    EXPECT_EQ(oRun.iLines, 6);
    EXPECT_EQ(oRun.iSpots, 5);
    EXPECT_EQ(oRun.oKept, (std::vector<std::int64_t>{2, 4, 5, 6}));
    // What comes before a line handed back is given before it.
    EXPECT_EQ(oRun.oOrder, (std::vector<std::int64_t>{2, 3, 4, 5, 6}));
    const std::int64_t iSlot = 1798000080 / 120;
    using TReception = std::tuple<std::int64_t, std::int64_t, std::string, std::string, std::string, std::int32_t>;
    EXPECT_EQ(oRun.oReceptions, (std::vector<TReception>{{2, iSlot, "018SVH HK68 D", "DL1ABC", "JO62qm", -21},
                                                         {4, iSlot, "018SVH HK68 D", "G4ABC", "JO62qm", -21},
                                                         {6, iSlot, "018SVH HK68 D", "DL1ABC", "JO62qm", -21}}));
    // Without frames the kept spots are handed back.
    const TRun oDeciding = Scan(oText, Options(SPOTSCAN_KIND_WSPRNET));
    EXPECT_EQ(oDeciding.oHandedBack.size(), 5u);
    EXPECT_TRUE(oDeciding.oKept.empty() && oDeciding.oReceptions.empty());
}

TEST(SpotScan, ReceptionsOfManyChunks) {
    // Far more than a chunk of the scan (4 MiB): every reception once, in order.
    std::string oText;
    std::vector<std::int64_t> oExpected;
    for (std::int64_t i = 1; i <= 120000; ++i) {
        if (i % 7 == 0) {
            oText += std::string(kFrameSpot) + "\n";
            oExpected.push_back(i);
        } else {
            oText += std::string(kOrdinary) + "\n";
        }
    }
    const TRun oRun = Scan(oText, Options(SPOTSCAN_KIND_WSPRNET, true));
    EXPECT_GT(oRun.iChunks, 2);
    EXPECT_EQ(oRun.iLines, 120000);
    EXPECT_EQ(oRun.iSpots, 120000);
    EXPECT_EQ(oRun.oKept, oExpected);
    ASSERT_EQ(oRun.oReceptions.size(), oExpected.size());
    for (std::size_t i = 0; i < oExpected.size(); ++i) {
        EXPECT_EQ(std::get<0>(oRun.oReceptions[i]), oExpected[i]);
    }
}

TEST(SpotScan, GzipMembersAndHowTheyBreakOff) {
    const std::string oText = Lines(10);
    const std::string oTwo = Member(oText.substr(0, 300)) + std::string(5, '\0') + Member(oText.substr(300));
    struct {
        const char* pcWhat;
        std::string oContent;
        int iError;
        std::int64_t iLines;
    } aCases[] = {
        {"two members and padding", oTwo, SPOTSCAN_READ_OK, 10},
        {"cut in the second member", oTwo.substr(0, oTwo.size() - 200), SPOTSCAN_READ_EOF, -1},
        {"cut in its trailer", oTwo.substr(0, oTwo.size() - 3), SPOTSCAN_READ_EOF, 10},
        {"trailing garbage", oTwo + "PK", SPOTSCAN_READ_BAD_GZIP, 10},
        {"a wrong CRC", oTwo.substr(0, oTwo.size() - 8) + "xxxx" + oTwo.substr(oTwo.size() - 4), SPOTSCAN_READ_BAD_GZIP,
         10},
        {"a bad block", Member(oText).replace(10, 1, "\x07"), SPOTSCAN_READ_BAD_DATA, 0},
    };
    for (const auto& roCase : aCases) {
        SCOPED_TRACE(roCase.pcWhat);
        const TRun oRun = Scan(roCase.oContent, Options(SPOTSCAN_KIND_WSPRNET));
        EXPECT_EQ(oRun.iError, roCase.iError);
        if (roCase.iLines >= 0) {
            EXPECT_EQ(oRun.iLines, roCase.iLines);
        }
        EXPECT_EQ(oRun.iLines, oRun.iSpots);
    }
}

TEST(SpotScan, GzipDamagedFarIn) {
    // Stored blocks of 65535 bytes (5 header bytes each), the header of one
    // replaced by a block of no valid type: the read stops at the start of
    // the 8 KB step of input that holds it, however large the pieces the
    // inflating is fed.
    const std::string oText = Lines(70000);
    const auto TextBefore = [](std::size_t uAt) {
        const std::size_t uRest = uAt % 65540;
        return uAt / 65540 * 65535 + (uRest > 5 ? uRest - 5 : 0);
    };
    const auto LinesBefore = [&](const std::string& roIn, std::size_t uAt) {
        return static_cast<std::int64_t>(std::count(roIn.begin(), roIn.begin() + static_cast<long>(uAt), '\n'));
    };
    const std::string oFirst = oText.substr(0, 100000);
    struct {
        const char* pcWhat;
        std::string oPrefix;
        std::size_t uBlock;
        std::int64_t iLinesBefore;
    } aCases[] = {
        {"beyond a large piece", "", 4, 0},
        {"far beyond", "", 50, 0},
        {"a second member's first step", Member(oFirst), 0, LinesBefore(oFirst, oFirst.size())},
        {"a second member's second block", Member(oFirst), 1, LinesBefore(oFirst, oFirst.size())},
    };
    for (const auto& roCase : aCases) {
        SCOPED_TRACE(roCase.pcWhat);
        std::string oDamaged = Member(oText);
        const std::size_t uAt = roCase.uBlock * 65540;
        oDamaged[10 + uAt] = '\x06';
        const TRun oRun = Scan(roCase.oPrefix + oDamaged, Options(SPOTSCAN_KIND_WSPRNET));
        EXPECT_EQ(oRun.iError, SPOTSCAN_READ_BAD_DATA);
        EXPECT_EQ(oRun.iLines, roCase.iLinesBefore + LinesBefore(oText, TextBefore(uAt / 8192 * 8192)));
    }
}

TEST(SpotScan, RefusedOpensAndAScanClosedHalfWay) {
    char acError[64] = "unchanged";
    SpotScanOptions oOptions = Options(SPOTSCAN_KIND_WSPRNET);
    EXPECT_EQ(SpotScanOpen("/nonexistent/spots.csv", &oOptions, acError, sizeof(acError)), nullptr);
    EXPECT_STRNE(acError, "unchanged");
    oOptions.threads = 0;
    EXPECT_EQ(SpotScanOpen("/dev/null", &oOptions, acError, sizeof(acError)), nullptr);
    oOptions = Options(SPOTSCAN_KIND_ALL_TXT, true);  // frames are for wsprnet
    EXPECT_EQ(SpotScanOpen("/dev/null", &oOptions, acError, 4), nullptr);
    EXPECT_EQ(std::strlen(acError), 3u);
    EXPECT_EQ(SpotScanOpen(nullptr, &oOptions, nullptr, 0), nullptr);

    const TempFile oFile(Lines(200000) + "\"handed back\"\n" + Lines(200000));
    oOptions = Options(SPOTSCAN_KIND_WSPRNET);
    void* pScan = SpotScanOpen(oFile.Path(), &oOptions, acError, sizeof(acError));
    ASSERT_NE(pScan, nullptr);
    SpotScanEvent oEvent;
    int iType = SPOTSCAN_EVENT_CHUNK;
    while (iType == SPOTSCAN_EVENT_CHUNK) {
        iType = SpotScanNext(pScan, &oEvent);
    }
    EXPECT_EQ(iType, SPOTSCAN_EVENT_HANDBACK);
    EXPECT_EQ(oEvent.line, 200001);
    SpotScanClose(pScan);  // with chunks still queued and threads at work
}

}  // namespace
