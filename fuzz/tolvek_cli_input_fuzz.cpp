// SPDX-License-Identifier: MIT
// libFuzzer target for what the tolvek program takes from outside: lines of
// standard input, decimal numbers, and texts shown escaped. Each is compared
// with a plain reference written here, so that a wrong answer stops the run,
// not only a bad memory access.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "Commands.h"
#include "Decimal.h"
#include "Escape.h"
#include "FrameInput.h"

namespace {

using namespace TolvekCli;

void Require(bool bTrue) {
    if (!bTrue) {
        std::abort();
    }
}

// The lines CFrameInput should give, or the number of the first overlong one.
struct TExpectedLines {
    std::vector<std::string> oLines;
    std::size_t uOverlongLine = 0;  // 0: none
};

TExpectedLines SplitLines(std::string_view oData) {
    TExpectedLines oExpected;
    std::size_t uLine = 0;
    while (!oData.empty()) {
        const std::size_t uEnd = oData.find('\n');
        std::string oLine(oData.substr(0, uEnd));
        oData.remove_prefix(uEnd == std::string_view::npos ? oData.size() : uEnd + 1);
        ++uLine;
        if (!oLine.empty() && oLine.back() == '\r') {
            oLine.pop_back();
        }
        if (oLine.size() > CFrameInput::MaxLineLen) {
            oExpected.uOverlongLine = uLine;
            return oExpected;
        }
        if (!oLine.empty()) {
            oExpected.oLines.push_back(oLine);
        }
    }
    return oExpected;
}

void CheckLines(std::string_view oData) {
    const int iFd = ::memfd_create("input", 0);
    Require(iFd >= 0);
    Require(WriteAll(iFd, oData) == 0);
    Require(::lseek(iFd, 0, SEEK_SET) == 0);
    const TExpectedLines oExpected = SplitLines(oData);
    const std::vector<std::string> oNoArguments;
    CFrameInput oInput(oNoArguments, iFd);
    std::vector<std::string> oLines;
    std::string oLine;
    std::string oError;
    try {
        while (oInput.Next(oLine)) {
            oLines.push_back(oLine);
        }
    } catch (const CInputError& oInputError) {
        oError = oInputError.what();
    }
    ::close(iFd);
    if (oExpected.uOverlongLine != 0) {
        Require(oError.rfind("line " + std::to_string(oExpected.uOverlongLine) + " of standard input", 0) == 0);
    } else {
        Require(oError.empty());
    }
    Require(oLines.size() == oExpected.oLines.size());
    for (std::size_t i = 0; i < oLines.size(); ++i) {
        Require(oLines[i] == oExpected.oLines[i]);
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    Require(c >= 'a' && c <= 'f');
    return c - 'a' + 10;
}

// Reads back what Escape wrote; aborts on anything it could not have written.
std::string Unescape(std::string_view oText) {
    std::string oOut;
    for (std::size_t i = 0; i < oText.size(); ++i) {
        const char c = oText[i];
        Require(c >= 0x20 && c < 0x7F && c != '\'');
        if (c != '\\') {
            oOut += c;
            continue;
        }
        Require(i + 1 < oText.size());
        const char cKind = oText[++i];
        if (cKind == 'x') {
            Require(i + 2 < oText.size());
            const int iValue = HexValue(oText[i + 1]) * 16 + HexValue(oText[i + 2]);
            // A byte with a shorter escape, or printable, is never written as \xHH.
            Require((iValue < 0x20 || iValue >= 0x7F) && iValue != '\r' && iValue != '\n' && iValue != '\t');
            oOut += static_cast<char>(iValue);
            i += 2;
        } else {
            Require(cKind == '\\' || cKind == '\'' || cKind == 'r' || cKind == 'n' || cKind == 't');
            oOut += cKind == 'r' ? '\r' : cKind == 'n' ? '\n' : cKind == 't' ? '\t' : cKind;
        }
    }
    return oOut;
}

void CheckEscape(std::string_view oData) {
    Require(Unescape(Escape(oData)) == oData);
    for (const char c : Escape(oData, TEscape::Controls)) {
        Require(c >= 0x20 && c < 0x7F);
    }
    const std::string oQuoted = Quote(oData);
    const std::size_t uShown = oData.size() <= QuotedPrefixLen ? oData.size() : QuotedPrefixLen;
    const std::string oInside = Escape(oData.substr(0, uShown));
    Require(oQuoted.compare(0, oInside.size() + 2, "'" + oInside + "'") == 0);
    Require(oQuoted.size() == oInside.size() + 2 ||
            oQuoted.substr(oInside.size() + 2) == "... (" + std::to_string(oData.size()) + " characters)");
}

void CheckDecimal(std::string_view oData) {
    std::optional<std::uint64_t> oExpected = oData.empty() ? std::nullopt : std::optional<std::uint64_t>(0);
    for (const char c : oData) {
        if (!oExpected || c < '0' || c > '9' ||
            *oExpected > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
            oExpected = std::nullopt;
            break;
        }
        *oExpected = *oExpected * 10 + static_cast<std::uint64_t>(c - '0');
    }
    Require(ParseDecimal(oData) == oExpected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pu8Data, std::size_t uSize) {
    const std::string_view oData(reinterpret_cast<const char*>(pu8Data), uSize);
    CheckLines(oData);
    CheckEscape(oData);
    CheckDecimal(oData.substr(0, 24));
    return 0;
}
