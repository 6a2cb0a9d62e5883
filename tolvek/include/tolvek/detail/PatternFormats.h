// SPDX-License-Identifier: MIT
#pragma once

#include "tolvek/detail/FormatElement.h"

namespace Protocol::Tolvek {

// The element tables of the three formats. The letter orders are part of the
// frame format: frames decode in another build only if they are identical.
struct TPatternFormats {
    static constexpr TFormatElement DefaultFormatElements[8] = {
        {'0', 1, " "},
        {'S', 1, "0123456789"},
        {'x', 26, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {'X', 36, "ABCDEFGHIJKLMNOPRSTQUWXYVZ0123456789"},
        {'l', 18, "ABCDEFGHIJKLMNOPQR"},
        {'U', 10, "0123456789"},
        {'P', 28, "ABCDEFGHIJKLMNOPQRSTUVWXYZab"},
        {'\0', 0, nullptr},
    };

    static constexpr TFormatElement WsprFormatElements[8] = {
        {'0', 1, " "},
        {'S', 1, "01Q"},
        {'x', 26, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {'X', 36, "ABCDEFGHIJKLMNOPRSTQUWXYVZ0123456789"},
        {'l', 18, "ABCDEFGHIJKLMNOPQR"},
        {'U', 10, "0123456789"},
        {'P', 19, "ABCDEFGHIJKLMNOPQRS"},
        {'\0', 0, nullptr},
    };

    static constexpr TFormatElement Jt9FormatElements[3] = {
        {'0', 1, " "},
        {'S', 1, "01Q"},
        {'J', 42, "ABCDEFGHIJKLMNOPRSTQUWXYVZ0123456789 +=./?"},
    };
};

// Call sign, locator and power of a WSPR message.
inline constexpr char WsprFormatString[14] = "SUUxxx llUU P";
// "CQ 4N", a sequence digit and seven letters.
inline constexpr char Ft4FromatString[14] = "CQ 4NSxxxxxxx";
// Thirteen characters of the 42-character free-text set.
inline constexpr char Jt9FormatString[14] = "JJJJJJJJJJJJJ";

}  // namespace Protocol::Tolvek
