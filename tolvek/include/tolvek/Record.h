// SPDX-License-Identifier: MIT
#pragma once

// Telemetry records: fields of integers laid end to end as bit fields, with
// an optional CRC over the record type's identity and its data. A layout is a
// constexpr table of TRecordField, written by tolvek-ground's header
// generator from a schema file or by hand.

#include <cstddef>
#include <cstdint>

namespace Protocol::Tolvek {

enum class TRecordKind : std::uint8_t { Range, Bool, Enum, Bits };

// The check after the last field: none, CRC-8/SMBUS (poly 0x07, init 0) or
// CRC-16/IBM-3740, also called CCITT-FALSE (poly 0x1021, init 0xFFFF); both
// unreflected, without a final xor.
enum class TRecordCheck : std::uint8_t { None, Crc8, Crc16 };

// One field: the integers i32Min, i32Min + i32Step, ... i32Max, stored as
// the level (value - i32Min) / i32Step in as few bits as hold every level.
// A bool is 0 ... 1, an enum of n names 0 ... n - 1, raw bits 0 ... 2^n - 1.
struct TRecordField {
    TRecordKind eKind;
    std::int32_t i32Min;
    std::int32_t i32Max;
    std::int32_t i32Step;

    static constexpr TRecordField Range(std::int32_t i32Min, std::int32_t i32Max, std::int32_t i32Step = 1) {
        return {TRecordKind::Range, i32Min, i32Max, i32Step};
    }
    static constexpr TRecordField Bool() { return {TRecordKind::Bool, 0, 1, 1}; }
    static constexpr TRecordField Enum(std::uint32_t u32Names) {
        return {TRecordKind::Enum, 0, static_cast<std::int32_t>(u32Names) - 1, 1};
    }
    static constexpr TRecordField Bits(std::uint32_t u32Bits) {
        return {TRecordKind::Bits, 0, static_cast<std::int32_t>((std::uint32_t{1} << u32Bits) - 1u), 1};
    }

    constexpr std::uint32_t GetMaxLevel() const {
        return static_cast<std::uint32_t>(std::int64_t{i32Max} - i32Min) / static_cast<std::uint32_t>(i32Step);
    }

    constexpr std::uint32_t GetWidth() const {
        std::uint32_t u32Width = 0;
        for (std::uint32_t u32Max = GetMaxLevel(); u32Max != 0; u32Max >>= 1) {
            ++u32Width;
        }
        return u32Width;
    }

    // What the schema loader refuses: fewer than 2 levels, a range that is
    // not a whole number of steps, kinds whose bounds are not theirs.
    constexpr bool IsValid() const {
        if (i32Step < 1 || i32Max <= i32Min || (std::int64_t{i32Max} - i32Min) % i32Step != 0) {
            return false;
        }
        switch (eKind) {
            case TRecordKind::Range:
                return true;
            case TRecordKind::Bool:
                return i32Min == 0 && i32Max == 1;
            case TRecordKind::Enum:
                return i32Min == 0 && i32Step == 1 && i32Max <= 255;
            case TRecordKind::Bits:
                return i32Min == 0 && i32Step == 1 && (std::uint32_t(i32Max) & (std::uint32_t(i32Max) + 1u)) == 0;
        }
        return false;
    }
};

namespace Detail {

constexpr std::uint32_t GetCheckBits(TRecordCheck eCheck) {
    return eCheck == TRecordCheck::Crc8 ? 8u : eCheck == TRecordCheck::Crc16 ? 16u : 0u;
}

constexpr std::uint32_t GetCrcInit(TRecordCheck eCheck) { return eCheck == TRecordCheck::Crc16 ? 0xFFFFu : 0u; }

// One byte into an unreflected CRC of 8 or 16 bits, bit by bit: a table would
// cost more flash than the few bytes of a record take time.
constexpr std::uint32_t CrcByte(TRecordCheck eCheck, std::uint32_t u32Register, std::uint8_t u8Byte) {
    const std::uint32_t u32Width = GetCheckBits(eCheck);
    const std::uint32_t u32Poly = eCheck == TRecordCheck::Crc16 ? 0x1021u : 0x07u;
    const std::uint32_t u32Top = std::uint32_t{1} << (u32Width - 1);
    const std::uint32_t u32Mask = (std::uint32_t{1} << u32Width) - 1u;
    u32Register ^= std::uint32_t{u8Byte} << (u32Width - 8);
    for (unsigned b = 0; b < 8; ++b) {
        u32Register = (u32Register & u32Top) != 0 ? (u32Register << 1) ^ u32Poly : u32Register << 1;
    }
    return u32Register & u32Mask;
}

// The CRC register after a NUL-terminated text, from the check's init.
constexpr std::uint32_t CrcText(TRecordCheck eCheck, const char* pcText) {
    std::uint32_t u32Register = GetCrcInit(eCheck);
    for (std::size_t i = 0; pcText[i] != '\0'; ++i) {
        u32Register = CrcByte(eCheck, u32Register, static_cast<std::uint8_t>(pcText[i]));
    }
    return u32Register;
}

}  // namespace Detail

// The CRC of the text "123456789" each check is known by.
static_assert(Detail::CrcText(TRecordCheck::Crc8, "123456789") == 0xF4);
static_assert(Detail::CrcText(TRecordCheck::Crc16, "123456789") == 0x29B1);

// Packs and unpacks the records of one layout. TLayoutT provides
//   static constexpr TRecordField aFields[];     // in record order, 1 ... 64
//   static constexpr TRecordCheck eCheck;
//   static constexpr char acIdentity[];          // the schema's identity text
//   using CFormatType = ...;                     // the frames' format
// Fields lie from bit 0 on in the library's bit order (bit p is bit p mod 8
// of byte p div 8), each level least significant bit first; the check follows
// as an unsigned value of 8 or 16 bits: the CRC of the identity continued
// over the data bits as whole bytes, the unused top bits of the last one 0.
template <class TLayoutT>
class CRecordCodecT {
public:
    static constexpr std::size_t FieldCount = sizeof(TLayoutT::aFields) / sizeof(TLayoutT::aFields[0]);
    static constexpr TRecordCheck Check = TLayoutT::eCheck;

private:
    // What packing needs of a field at run time, worked out at compile time.
    // Small, as it lies in flash: 16 bytes a field.
    struct TPlan {
        std::int32_t i32Min;
        std::uint32_t u32Span;  // max - min
        std::uint32_t u32Step;
        std::uint16_t u16Offset;
        std::uint8_t u8Width;
    };
    struct TPlans {
        TPlan aPlan[FieldCount];
        std::uint32_t u32DataBits;
    };
    static constexpr TPlans MakePlans() {
        TPlans oPlans{};
        std::uint32_t u32Offset = 0;
        for (std::size_t i = 0; i < FieldCount; ++i) {
            const TRecordField& oField = TLayoutT::aFields[i];
            oPlans.aPlan[i] = {oField.i32Min,
                               static_cast<std::uint32_t>(std::int64_t{oField.i32Max} - oField.i32Min),
                               static_cast<std::uint32_t>(oField.i32Step), static_cast<std::uint16_t>(u32Offset),
                               static_cast<std::uint8_t>(oField.GetWidth())};
            u32Offset += oField.GetWidth();
        }
        oPlans.u32DataBits = u32Offset;
        return oPlans;
    }
    static constexpr bool AreFieldsValid() {
        for (std::size_t i = 0; i < FieldCount; ++i) {
            if (!TLayoutT::aFields[i].IsValid()) {
                return false;
            }
        }
        return true;
    }
    static_assert(AreFieldsValid(), "a field has fewer than 2 levels, a range not a whole number of steps, or "
                                    "bounds its kind does not allow");
    static constexpr TPlans Plans = MakePlans();
    // Pack finds a level by shifting the step up to width - 1 places.
    static constexpr bool DoStepShiftsFit() {
        for (std::size_t i = 0; i < FieldCount; ++i) {
            const TPlan& oPlan = Plans.aPlan[i];
            if ((std::uint64_t{oPlan.u32Step} << (oPlan.u8Width - 1u)) > oPlan.u32Span) {
                return false;
            }
        }
        return true;
    }
    static_assert(DoStepShiftsFit(), "a field's step shifted by its width less one must stay within its span");

public:
    static constexpr std::uint32_t DataBits = Plans.u32DataBits;
    static constexpr std::uint32_t DataBytes = (DataBits + 7) / 8;
    static constexpr std::uint32_t CheckBits = Detail::GetCheckBits(Check);
    static constexpr std::uint32_t Bits = DataBits + CheckBits;
    static constexpr std::size_t Bytes = (Bits + 7) / 8;
    static constexpr std::uint32_t BitsPerFrame = TLayoutT::CFormatType::GetBitSizeFloor();
    static constexpr std::uint32_t Frames = (Bits + BitsPerFrame - 1) / BitsPerFrame;
    static constexpr const char* Identity = TLayoutT::acIdentity;
    static_assert(TLayoutT::acIdentity[sizeof(TLayoutT::acIdentity) - 1] == '\0', "the identity is a text");
    // The check's register after the identity, so that firmware runs the CRC
    // over its data bytes only.
    static constexpr std::uint32_t IdentityRegister =
        Check == TRecordCheck::None ? 0u : Detail::CrcText(Check, Identity);

    static_assert(FieldCount >= 1 && FieldCount <= 64, "a record has 1 to 64 fields: Pack's mask has 64 bits");
    static_assert(Frames <= 8, "a record fits at most 8 frames");

    static constexpr std::uint32_t GetOffset(std::size_t uField) { return Plans.aPlan[uField].u16Offset; }
    static constexpr std::uint32_t GetWidth(std::size_t uField) { return Plans.aPlan[uField].u8Width; }

    // Writes Bytes bytes: the levels of ai32Values (a bool as 0 or 1, an enum
    // as its index) and the check. A value outside its field's range goes to
    // the nearest end, one between steps to the nearest step (a tie towards
    // max). Returns the fields that went to an end: bit i for field i.
    static std::uint64_t Pack(const std::int32_t (&ai32Values)[FieldCount], std::uint8_t* pu8Out) {
        for (std::size_t i = 0; i < Bytes; ++i) {
            pu8Out[i] = 0;
        }
        std::uint64_t u64Saturated = 0;
        std::uint64_t u64Bit = 1;
        for (std::size_t i = 0; i < FieldCount; ++i, u64Bit <<= 1) {
            const TPlan& oPlan = Plans.aPlan[i];
            // The distance from min, exact in 32 bits for a value within the
            // range; one below min wraps to a distance beyond the span.
            std::uint32_t u32Distance =
                static_cast<std::uint32_t>(ai32Values[i]) - static_cast<std::uint32_t>(oPlan.i32Min);
            if (u32Distance > oPlan.u32Span) {
                u32Distance = ai32Values[i] < oPlan.i32Min ? 0u : oPlan.u32Span;
                u64Saturated |= u64Bit;
            }
            const std::uint32_t u32Step = oPlan.u32Step;
            std::uint32_t u32Level = u32Distance;
            if (u32Step != 1) {
                u32Level = 0;
                std::uint32_t u32Rest = u32Distance;
                // Shift and subtract, one bit of the level at a time: small
                // cores have no divide instruction, and a division would link
                // the compiler's helper. The level has u8Width bits, and no
                // shift overflows (DoStepShiftsFit).
                for (unsigned b = oPlan.u8Width; b-- > 0;) {
                    if (u32Rest >= (u32Step << b)) {
                        u32Rest -= u32Step << b;
                        u32Level |= 1u << b;
                    }
                }
                if (u32Rest != 0 && u32Rest >= u32Step - u32Rest) {
                    ++u32Level;
                }
            }
            PutBits(pu8Out, oPlan.u16Offset, oPlan.u8Width, u32Level);
        }
        if constexpr (CheckBits != 0) {
            PutBits(pu8Out, DataBits, CheckBits, DataCrc(pu8Out));
        }
        return u64Saturated;
    }

    // Reads Bytes bytes into ai32Values. False, writing nothing, when a bit
    // beyond the record is set, the check fails or a level lies beyond its
    // field's range.
    static bool Unpack(const std::uint8_t* pu8In, std::int32_t (&ai32Values)[FieldCount]) {
        if constexpr (Bits % 8 != 0) {
            if ((pu8In[Bytes - 1] >> (Bits % 8)) != 0) {
                return false;
            }
        }
        if constexpr (CheckBits != 0) {
            if (GetBits(pu8In, DataBits, CheckBits) != DataCrc(pu8In)) {
                return false;
            }
        }
        for (std::size_t i = 0; i < FieldCount; ++i) {
            const TPlan& oPlan = Plans.aPlan[i];
            if (GetBits(pu8In, oPlan.u16Offset, oPlan.u8Width) > oPlan.u32Span / oPlan.u32Step) {
                return false;
            }
        }
        for (std::size_t i = 0; i < FieldCount; ++i) {
            const TPlan& oPlan = Plans.aPlan[i];
            const std::uint32_t u32Level = GetBits(pu8In, oPlan.u16Offset, oPlan.u8Width);
            ai32Values[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(oPlan.i32Min) + u32Level * oPlan.u32Step);
        }
        return true;
    }

private:
    // Bit by bit: a record is a few dozen bits, and this is the smallest code.
    static void PutBits(std::uint8_t* pu8Out, std::uint32_t u32Offset, std::uint32_t u32Width,
                        std::uint32_t u32Value) {
        for (std::uint32_t b = 0; b < u32Width; ++b) {
            if (((u32Value >> b) & 1u) != 0) {
                const std::uint32_t u32Bit = u32Offset + b;
                pu8Out[u32Bit >> 3] = static_cast<std::uint8_t>(pu8Out[u32Bit >> 3] | (1u << (u32Bit & 7u)));
            }
        }
    }

    static std::uint32_t GetBits(const std::uint8_t* pu8In, std::uint32_t u32Offset, std::uint32_t u32Width) {
        std::uint32_t u32Value = 0;
        for (std::uint32_t b = 0; b < u32Width; ++b) {
            const std::uint32_t u32Bit = u32Offset + b;
            u32Value |= ((std::uint32_t{pu8In[u32Bit >> 3]} >> (u32Bit & 7u)) & 1u) << b;
        }
        return u32Value;
    }

    // The check over the data bytes; bits of the last one from DataBits on
    // count as 0, whatever the check there holds.
    static std::uint32_t DataCrc(const std::uint8_t* pu8Data) {
        std::uint32_t u32Register = IdentityRegister;
        for (std::uint32_t i = 0; i < DataBytes; ++i) {
            std::uint8_t u8Byte = pu8Data[i];
            if (i + 1 == DataBytes && DataBits % 8 != 0) {
                u8Byte = static_cast<std::uint8_t>(u8Byte & ((1u << (DataBits % 8)) - 1u));
            }
            u32Register = Detail::CrcByte(Check, u32Register, u8Byte);
        }
        return u32Register;
    }
};

}  // namespace Protocol::Tolvek
