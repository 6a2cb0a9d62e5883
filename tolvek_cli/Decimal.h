// SPDX-License-Identifier: MIT
#pragma once

// Numbers on the command line: decimal digits only, whatever they begin with
// ("010" is ten), and no more than 64 bits hold.

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Escape.h"

namespace TolvekCli {

// The value of a text of decimal digits; nothing for an empty text, a sign,
// any other character or a value above 2^64 - 1.
inline std::optional<std::uint64_t> ParseDecimal(std::string_view oText) {
    if (oText.empty() || oText.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t u64Value = 0;
    const auto oParsed = std::from_chars(oText.data(), oText.data() + oText.size(), u64Value, 10);
    if (oParsed.ec != std::errc{} || oParsed.ptr != oText.data() + oText.size()) {
        return std::nullopt;
    }
    return u64Value;
}

// For an option: refuses what ParseDecimal refuses, and hands CLI11 the
// number without leading zeros, which its own conversion would read as octal.
inline CLI::Validator DecimalNumber() {
    return CLI::Validator(
        [](std::string& oText) -> std::string {
            const auto oValue = ParseDecimal(oText);
            if (!oValue) {
                return Quote(oText) + " is not a whole number in decimal digits (0 to 18446744073709551615)";
            }
            oText = std::to_string(*oValue);
            return {};
        },
        "", "decimal");
}

}  // namespace TolvekCli
