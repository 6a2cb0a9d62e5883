#pragma once

// The format a command names at run time, as a type for the library.

#include <tolvek/Tolvek.h>

#include <string>

namespace TolvekCli {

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

inline const char* const FormatNames[] = {"wspr", "ft4", "jt9"};

// Calls oFn with the tag of the format named "wspr", "ft4" or "jt9" (the
// command line admits no other).
template <class TFn>
auto WithFormat(const std::string& oName, TFn&& oFn) {
    using namespace Protocol::Tolvek;
    if (oName == "wspr") {
        return oFn(TFormatTag<CWsprPacketFactory>{"wspr"});
    }
    if (oName == "ft4") {
        return oFn(TFormatTag<CFt4PacketFactory>{"ft4"});
    }
    return oFn(TFormatTag<CJt9PacketFactory>{"jt9"});
}

}  // namespace TolvekCli
