// SPDX-License-Identifier: MIT
#pragma once

// Text from outside (the air, a file, the command line) as the program shows
// it on a terminal: no byte of it can move the cursor, clear a line or pass
// for the program's own words.

#include <cstddef>
#include <string>
#include <string_view>

namespace TolvekCli {

enum class TEscape {
    Controls,  // only bytes outside printable ASCII
    All,       // those, the backslash and the single quote: a quoted text ends only at its closing quote
};

// Escapes as C and Python write them (\r, \n, \t, else \xHH with always two
// digits) for the bytes eWhich names.
inline std::string Escape(std::string_view oText, TEscape eWhich = TEscape::All) {
    const bool bAll = eWhich == TEscape::All;
    static constexpr char Digits[] = "0123456789abcdef";
    std::string oOut;
    oOut.reserve(oText.size());
    for (const char c : oText) {
        const auto u8Byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                oOut += bAll ? "\\\\" : "\\";
                continue;
            case '\r':
                oOut += "\\r";
                continue;
            case '\n':
                oOut += "\\n";
                continue;
            case '\t':
                oOut += "\\t";
                continue;
            case '\'':
                oOut += bAll ? "\\'" : "'";
                continue;
            default:
                break;
        }
        if (u8Byte < 0x20 || u8Byte >= 0x7F) {
            oOut += "\\x";
            oOut += Digits[u8Byte >> 4];
            oOut += Digits[u8Byte & 0x0F];
        } else {
            oOut += c;
        }
    }
    return oOut;
}

// Longest part of an outside text that a message shows.
inline constexpr std::size_t QuotedPrefixLen = 40;

// 'text' escaped; a longer text as its first 40 bytes, then "..." and its
// length, so that a message stays short whatever arrived.
inline std::string Quote(std::string_view oText) {
    if (oText.size() <= QuotedPrefixLen) {
        return "'" + Escape(oText) + "'";
    }
    return "'" + Escape(oText.substr(0, QuotedPrefixLen)) + "'... (" + std::to_string(oText.size()) +
           " characters)";
}

}  // namespace TolvekCli
