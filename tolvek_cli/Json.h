#pragma once

// Just enough JSON writing for the program's reports.

#include <cstdio>
#include <string>
#include <string_view>

namespace TolvekCli {

// A JSON string literal. Frames read from input may hold any byte; control
// characters and bytes outside ASCII are written as \u00XX (the byte's
// value), so that the output always parses.
inline std::string JsonString(std::string_view oText) {
    std::string oOut = "\"";
    for (char c : oText) {
        const auto u8Char = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            oOut += '\\';
            oOut += c;
        } else if (u8Char < 0x20 || u8Char >= 0x7F) {
            char acEscape[8];
            std::snprintf(acEscape, sizeof(acEscape), "\\u%04x", u8Char);
            oOut += acEscape;
        } else {
            oOut += c;
        }
    }
    oOut += '"';
    return oOut;
}

}  // namespace TolvekCli
