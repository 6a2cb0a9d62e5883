// SPDX-License-Identifier: MIT
#pragma once

// What each subcommand was told on the command line, filled by the parser.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FormatChoice.h"

namespace TolvekCli {

struct TEncodeOptions {
    TFormat eFormat = TFormat::Wspr;  // required on the command line; never used unset
    std::optional<std::uint64_t> oBits;
    std::string oHex;
    bool bJson = false;
};

struct TDecodeOptions {
    TFormat eFormat = TFormat::Wspr;  // required on the command line; never used unset
    std::optional<std::uint64_t> oBits;
    bool bStrict = false;
    std::vector<std::string> oFrames;  // none: one a line from standard input
    bool bJson = false;
};

struct TCheckOptions {
    TFormat eFormat = TFormat::Wspr;  // required on the command line; never used unset
    std::vector<std::string> oFrames;  // none: one a line from standard input
    bool bJson = false;
};

struct TWsprOptions {
    std::vector<std::string> oFrames;
    std::vector<std::string> oFrom;  // CALLSIGN LOCATOR DBM, or empty
    bool bJson = false;
};

struct TFormatsOptions {
    bool bJson = false;
};

}  // namespace TolvekCli
