// SPDX-License-Identifier: MIT
#pragma once

// Outside text for JSON reports.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace TolvekCli {

// Reports keep their keys in the order written.
using CJson = nlohmann::ordered_json;

// A frame may hold any byte, valid UTF-8 or not. Each byte becomes the
// character of the same number (U+0000 ... U+00FF), so that the JSON always
// parses and a reader gets the bytes back exactly; with the ASCII-only dump
// below, bytes outside ASCII appear as \u00XX.
inline CJson JsonText(std::string_view oText) {
    std::string oUtf8;
    oUtf8.reserve(oText.size());
    for (const char c : oText) {
        const auto u8Byte = static_cast<unsigned char>(c);
        if (u8Byte < 0x80) {
            oUtf8 += c;
        } else {
            oUtf8 += static_cast<char>(0xC0 | (u8Byte >> 6));
            oUtf8 += static_cast<char>(0x80 | (u8Byte & 0x3F));
        }
    }
    return CJson(std::move(oUtf8));
}

// One line of JSON in ASCII only.
inline std::string DumpJson(const CJson& oJson) { return oJson.dump(-1, ' ', true) + "\n"; }

}  // namespace TolvekCli
