// SPDX-License-Identifier: MIT
#pragma once

// Records as hexadecimal text, two digits a byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TolvekCli {

// The bytes of an even number of hexadecimal digits, either case; nothing for
// any other text.
inline std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view oText) {
    auto GetNibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    if (oText.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> oBytes;
    oBytes.reserve(oText.size() / 2);
    for (std::size_t i = 0; i < oText.size(); i += 2) {
        const int iHigh = GetNibble(oText[i]);
        const int iLow = GetNibble(oText[i + 1]);
        if (iHigh < 0 || iLow < 0) {
            return std::nullopt;
        }
        oBytes.push_back(static_cast<std::uint8_t>(iHigh * 16 + iLow));
    }
    return oBytes;
}

inline std::string FormatHex(const std::vector<std::uint8_t>& oBytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string oText;
    oText.reserve(2 * oBytes.size());
    for (std::uint8_t u8Byte : oBytes) {
        oText += Digits[u8Byte >> 4];
        oText += Digits[u8Byte & 0x0F];
    }
    return oText;
}

}  // namespace TolvekCli
