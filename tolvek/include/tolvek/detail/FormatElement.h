// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace Protocol::Tolvek {

// One entry of an element table: a pattern character and the digits its
// positions carry.
struct TFormatElement {
    char cSymbol;
    std::uint32_t u32Base;
    // Characters for the digit values 0, 1, 2, ... in that order; may be null.
    const char* pcAlphabet;
};

}  // namespace Protocol::Tolvek
