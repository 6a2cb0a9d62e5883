// SPDX-License-Identifier: MIT
// tolvek: encode, decode and check frames from the shell.

#include <CLI/CLI.hpp>

#include <cerrno>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "Commands.h"
#include "Decimal.h"
#include "Escape.h"
#include "FormatChoice.h"
#include "Options.h"
#include "Output.h"

namespace {

using namespace TolvekCli;

// Exit statuses: 1 is an answer (check: some text is not a frame); 2 is
// trouble, as with grep and diff: bad input, or output that could not be
// written. A reader that went away (EPIPE) ends the program quietly, with the
// status a shell shows for a program that SIGPIPE ended.
constexpr int StatusTrouble = 2;
constexpr int StatusReaderGone = 128 + 13;

// Longest part of an argument parser's message shown, as it may quote an
// argument whole.
constexpr std::size_t MaxParserMessageLen = 300;

void SayError(const std::string& oMessage) { WriteAll(STDERR_FILENO, "tolvek: " + oMessage + "\n"); }

// With standard input, output or error closed, the first file the program
// opens would take its number and receive what was meant for it. A closed
// standard output gets a descriptor that refuses every write (EBADF), so that
// the loss is still reported.
void HoldStandardDescriptors() {
    for (const int iFd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(iFd, F_GETFD) == -1 && errno == EBADF) {
            const int iNull = ::open("/dev/null", iFd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
            if (iNull >= 0 && iNull != iFd) {
                ::dup2(iNull, iFd);
                ::close(iNull);
            }
        }
    }
}

int ReportWriteError(const CWriteError& oError) {
    if (oError.iErrno == EPIPE) {
        return StatusReaderGone;
    }
    SayError(oError.what());
    return StatusTrouble;
}

void AddFormat(CLI::App* pCommand, TFormat& eFormat) {
    pCommand->add_option("--format", eFormat, "wspr, ft4 or jt9")
        ->required()
        ->transform(FormatName())
        ->type_name("wspr|ft4|jt9");
}

void AddJson(CLI::App* pCommand, bool& bJson) { pCommand->add_flag("--json", bJson, "print JSON for scripts"); }

}  // namespace

int main(int argc, char** argv) {
    HoldStandardDescriptors();

    CLI::App oApp{"Packs records into frames shaped like WSPR, FT4 and JT9 messages, and back.", "tolvek"};
    // At most one; that none was given is told after parsing, so that an
    // unknown word is named as such.
    oApp.require_subcommand(0, 1);

    TEncodeOptions oEncode;
    auto* pEncode = oApp.add_subcommand("encode", "print the frames of a record, one a line");
    AddFormat(pEncode, oEncode.eFormat);
    pEncode->add_option("--bits", oEncode.oBits, "bits of the record to encode (default: all)")
        ->transform(DecimalNumber())
        ->type_name("N");
    pEncode->add_option("HEX", oEncode.oHex, "the record's bytes in hexadecimal")->required();
    AddJson(pEncode, oEncode.bJson);

    TDecodeOptions oDecode;
    auto* pDecode = oApp.add_subcommand("decode", "print the bytes frames carry, in hexadecimal");
    AddFormat(pDecode, oDecode.eFormat);
    pDecode->add_option("--bits", oDecode.oBits, "keep only the first N bits")
        ->transform(DecimalNumber())
        ->type_name("N");
    pDecode->add_flag("--strict", oDecode.bStrict, "refuse a frame the encoder could not have made");
    pDecode->add_option("FRAME", oDecode.oFrames, "frames in the order sent (default: one a line from standard input)");
    AddJson(pDecode, oDecode.bJson);

    TCheckOptions oCheck;
    auto* pCheck = oApp.add_subcommand("check", "tell whether texts are frames the encoder could have made");
    AddFormat(pCheck, oCheck.eFormat);
    pCheck->add_option("FRAME", oCheck.oFrames, "texts to check (default: one a line from standard input)");
    AddJson(pCheck, oCheck.bJson);

    TWsprOptions oWspr;
    auto* pWspr = oApp.add_subcommand("wspr", "print the call sign, locator and dBm of WSPR frames, or --from them a frame");
    pWspr->add_option("FRAME", oWspr.oFrames, "WSPR frames");
    pWspr->add_option("--from", oWspr.oFrom, "CALLSIGN LOCATOR DBM: print their frame")->expected(3);
    AddJson(pWspr, oWspr.bJson);

    TFormatsOptions oFormats;
    auto* pFormats = oApp.add_subcommand("formats", "list the formats, their bits and alphabets");
    AddJson(pFormats, oFormats.bJson);

    try {
        oApp.parse(argc, argv);
    } catch (const CLI::ParseError& oError) {
        if (oError.get_exit_code() == 0) {  // --help
            std::ostringstream oHelp;
            std::ostringstream oIgnored;
            oApp.exit(oError, oHelp, oIgnored);
            try {
                if (const int iErrno = WriteAll(STDOUT_FILENO, oHelp.str())) {
                    throw CWriteError("standard output", iErrno);
                }
            } catch (const CWriteError& oWriteError) {
                return ReportWriteError(oWriteError);
            }
            return 0;
        }
        const std::string oMessage = oError.what();
        SayError(Escape(oMessage.substr(0, MaxParserMessageLen), TEscape::Controls) +
                 (oMessage.size() > MaxParserMessageLen ? "..." : "") + "\n(run tolvek --help for the usage)");
        return StatusTrouble;
    }

    try {
        TReport oReport;
        if (pEncode->parsed()) {
            oReport = RunEncode(oEncode);
        } else if (pDecode->parsed()) {
            oReport = RunDecode(oDecode);
        } else if (pCheck->parsed()) {
            oReport = RunCheck(oCheck);
        } else if (pWspr->parsed()) {
            oReport = RunWspr(oWspr);
        } else if (pFormats->parsed()) {
            oReport = RunFormats(oFormats);
        } else {
            SayError("a subcommand is required: encode, decode, check, wspr or formats\n"
                     "(run tolvek --help for the usage)");
            return StatusTrouble;
        }
        oReport.oText.WriteTo(STDOUT_FILENO, "standard output");
        if (!oReport.oSummary.empty()) {
            SayError(oReport.oSummary);
        }
        return oReport.iStatus;
    } catch (const CInputError& oError) {
        SayError(oError.what());
        return StatusTrouble;
    } catch (const CWriteError& oError) {
        return ReportWriteError(oError);
    }
}
