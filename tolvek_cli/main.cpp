// tolvek: encode, decode and check frames from the shell.

#include <CLI/CLI.hpp>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "FormatChoice.h"

namespace {

using namespace TolvekCli;

// One frame a line, for when no frame is on the command line; line ends
// (\n or \r\n) are not part of a frame, and empty lines are skipped.
std::vector<std::string> ReadFrames(std::istream& oInput) {
    std::vector<std::string> oFrames;
    std::string oLine;
    while (std::getline(oInput, oLine)) {
        if (!oLine.empty() && oLine.back() == '\r') {
            oLine.pop_back();
        }
        if (!oLine.empty()) {
            oFrames.push_back(oLine);
        }
    }
    return oFrames;
}

std::optional<std::uint64_t> Given(const CLI::Option* pOption, std::uint64_t u64Value) {
    return pOption->count() > 0 ? std::optional<std::uint64_t>(u64Value) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App oApp{"Packs records into frames shaped like WSPR, FT4 and JT9 messages, and back.", "tolvek"};
    // At most one; that none was given is told after parsing, so that an
    // unknown word is named as such.
    oApp.require_subcommand(0, 1);
    const std::vector<std::string> oFormatNames(std::begin(FormatNames), std::end(FormatNames));
    std::function<TReport()> oRun;

    std::string oFormat;
    std::uint64_t u64Bits = 0;
    bool bJson = false;
    bool bStrict = false;
    std::string oHex;
    std::vector<std::string> oFrames;
    std::vector<std::string> oFromFields;

    auto AddFormat = [&](CLI::App* pCommand) {
        pCommand->add_option("--format", oFormat, "wspr, ft4 or jt9")->required()->check(CLI::IsMember(oFormatNames));
    };
    auto AddJson = [&](CLI::App* pCommand) { pCommand->add_flag("--json", bJson, "print JSON for scripts"); };

    auto* pEncode = oApp.add_subcommand("encode", "print the frames of a record, one a line");
    AddFormat(pEncode);
    auto* pEncodeBits = pEncode->add_option("--bits", u64Bits, "bits of the record to encode (default: all)");
    pEncode->add_option("HEX", oHex, "the record's bytes in hexadecimal")->required();
    AddJson(pEncode);
    pEncode->callback([&] { oRun = [&] { return RunEncode(oFormat, Given(pEncodeBits, u64Bits), oHex, bJson); }; });

    auto* pDecode = oApp.add_subcommand("decode", "print the bytes frames carry, in hexadecimal");
    AddFormat(pDecode);
    auto* pDecodeBits = pDecode->add_option("--bits", u64Bits, "keep only the first N bits");
    pDecode->add_flag("--strict", bStrict, "refuse a frame the encoder could not have made");
    pDecode->add_option("FRAME", oFrames, "frames in the order sent (default: one a line from standard input)");
    AddJson(pDecode);
    pDecode->callback([&] {
        oRun = [&] {
            return RunDecode(oFormat, Given(pDecodeBits, u64Bits), bStrict,
                             oFrames.empty() ? ReadFrames(std::cin) : oFrames, bJson);
        };
    });

    auto* pCheck = oApp.add_subcommand("check", "tell whether texts are frames the encoder could have made");
    AddFormat(pCheck);
    pCheck->add_option("FRAME", oFrames, "texts to check (default: one a line from standard input)");
    AddJson(pCheck);
    pCheck->callback([&] {
        oRun = [&] { return RunCheck(oFormat, oFrames.empty() ? ReadFrames(std::cin) : oFrames, bJson); };
    });

    auto* pWspr = oApp.add_subcommand("wspr", "print the call sign, locator and dBm of WSPR frames, or --from them a frame");
    pWspr->add_option("FRAME", oFrames, "WSPR frames");
    auto* pFrom = pWspr->add_option("--from", oFromFields, "CALLSIGN LOCATOR DBM: print their frame")->expected(3);
    AddJson(pWspr);
    pWspr->callback([&] {
        oRun = [&] {
            if (pFrom->count() > 0) {
                if (!oFrames.empty()) {
                    throw CInputError("give WSPR frames or --from CALLSIGN LOCATOR DBM, not both");
                }
                return RunWsprFrom(oFromFields, bJson);
            }
            return RunWsprFields(oFrames, bJson);
        };
    });

    auto* pFormats = oApp.add_subcommand("formats", "list the formats, their bits and alphabets");
    AddJson(pFormats);
    pFormats->callback([&] { oRun = [&] { return RunFormats(bJson); }; });

    try {
        oApp.parse(argc, argv);
    } catch (const CLI::ParseError& oError) {
        if (oError.get_exit_code() == 0) {
            return oApp.exit(oError);  // --help
        }
        std::cerr << "tolvek: " << oError.what() << "\n(run tolvek --help for the usage)\n";
        return 2;
    }
    if (!oRun) {
        std::cerr << "tolvek: a subcommand is required: encode, decode, check, wspr or formats\n"
                     "(run tolvek --help for the usage)\n";
        return 2;
    }
    try {
        const TReport oReport = oRun();
        std::cout << oReport.oText << std::flush;
        return oReport.iStatus;
    } catch (const CInputError& oError) {
        std::cerr << "tolvek: " << oError.what() << "\n";
        return 2;
    }
}
