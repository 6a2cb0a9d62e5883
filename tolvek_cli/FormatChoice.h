// SPDX-License-Identifier: MIT
#pragma once

// The format a command names at run time, as a type for the library.

#include <tolvek/Tolvek.h>

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace TolvekCli {

enum class TFormat { Wspr, Ft4, Jt9 };

inline constexpr TFormat AllFormats[] = {TFormat::Wspr, TFormat::Ft4, TFormat::Jt9};

inline const char* GetFormatName(TFormat eFormat) {
    switch (eFormat) {
        case TFormat::Wspr:
            return "wspr";
        case TFormat::Ft4:
            return "ft4";
        case TFormat::Jt9:
            return "jt9";
    }
    std::abort();  // not a TFormat
}

inline std::optional<TFormat> ParseFormatName(std::string_view oName) {
    for (const TFormat eFormat : AllFormats) {
        if (oName == GetFormatName(eFormat)) {
            return eFormat;
        }
    }
    return std::nullopt;
}

// For --format: only the three names pass, and CLI11 is handed the
// enumerator's number (which it converts to the enum); a number typed on the
// command line is refused like any other word.
inline CLI::Validator FormatName() {
    return CLI::Validator(
        [](std::string& oText) -> std::string {
            const auto oFormat = ParseFormatName(oText);
            if (!oFormat) {
                return "'" + oText.substr(0, 40) + "' is not a format: wspr, ft4 or jt9";
            }
            oText = std::to_string(static_cast<int>(*oFormat));
            return {};
        },
        "", "format");
}

template <class TFactoryT>
struct TFormatTag {
    using TFactory = TFactoryT;
    using CFormat = typename TFactoryT::CFormatType;
    using CCheck = Protocol::Tolvek::CFrameCheckT<CFormat>;
    const char* pcName;

    // The library's check of a whole text: one with a NUL among its first 14
    // characters would otherwise be judged only up to the NUL.
    static Protocol::Tolvek::TFrameVerdict CheckText(const std::string& oText) {
        const auto oVerdict = CCheck::Check(oText.c_str());
        if (oVerdict.eFault == Protocol::Tolvek::TFrameFault::None && oText.size() != CFormat::PatternLen) {
            return {Protocol::Tolvek::TFrameFault::WrongLength, static_cast<std::uint8_t>(CFormat::PatternLen)};
        }
        return oVerdict;
    }
};

// Calls oFn with the tag of the format's library types.
template <class TFn>
auto WithFormat(TFormat eFormat, TFn&& oFn) {
    using namespace Protocol::Tolvek;
    switch (eFormat) {
        case TFormat::Wspr:
            return oFn(TFormatTag<CWsprPacketFactory>{"wspr"});
        case TFormat::Ft4:
            return oFn(TFormatTag<CFt4PacketFactory>{"ft4"});
        case TFormat::Jt9:
            return oFn(TFormatTag<CJt9PacketFactory>{"jt9"});
    }
    std::abort();  // not a TFormat
}

}  // namespace TolvekCli
