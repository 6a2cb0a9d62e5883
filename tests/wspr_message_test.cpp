// SPDX-License-Identifier: MIT
#include <tolvek/Tolvek.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace Protocol::Tolvek;


TEST(WsprMessage, FieldsOfTheWorkedFrame) {
    TWsprMessage oMessage{};
    ASSERT_TRUE(GetWsprMessage("018SVH HK68 D", oMessage));
    EXPECT_STREQ(oMessage.acCallsign, "018SVH");
    EXPECT_STREQ(oMessage.acLocator, "HK68");
    EXPECT_EQ(oMessage.u8PowerDbm, 10);  // D, the fourth level
}

TEST(WsprMessage, EveryPowerLevelRoundTrips) {
    for (std::size_t k = 0; k < 19; ++k) {
        const int iDbm = WsprPowerLevels[k];
        char acFrame[14];
        ASSERT_EQ(MakeWsprFrame("102PAP", "ON94", iDbm, acFrame), TWsprField::None) << iDbm;
        EXPECT_EQ(std::string(acFrame), std::string("102PAP ON94 ") + static_cast<char>('A' + k));
        TWsprMessage oMessage{};
        ASSERT_TRUE(GetWsprMessage(acFrame, oMessage));
        EXPECT_STREQ(oMessage.acCallsign, "102PAP");
        EXPECT_STREQ(oMessage.acLocator, "ON94");
        EXPECT_EQ(oMessage.u8PowerDbm, iDbm);
        char acAgain[14];
        ASSERT_EQ(MakeWsprFrame(oMessage, acAgain), TWsprField::None);
        EXPECT_STREQ(acAgain, acFrame);
    }
}

TEST(WsprMessage, RefusalsWriteNothing) {
    const struct {
        const char* pcCallsign;
        const char* pcLocator;
        int iDbm;
        TWsprField eField;
    } aCases[] = {
        // Powers between, above and below the levels are never rounded.
        {"018SVH", "HK68", 1, TWsprField::Power},
        {"018SVH", "HK68", 35, TWsprField::Power},
        {"018SVH", "HK68", 61, TWsprField::Power},
        {"018SVH", "HK68", 255, TWsprField::Power},
        {"018SVH", "HK68", -3, TWsprField::Power},
        {"18SVH", "HK68", 10, TWsprField::Callsign},
        {"018SVHX", "HK68", 10, TWsprField::Callsign},
        {"218SVH", "HK68", 10, TWsprField::Callsign},   // not a sequence character
        {"018sVH", "HK68", 10, TWsprField::Callsign},   // lower case
        {"018SVH", "HK6", 10, TWsprField::Locator},
        {"018SVH", "SK68", 10, TWsprField::Locator},    // locator letters end at R
        {"018SVH", "HK68 ", 10, TWsprField::Locator},
        // Fields that are each well formed but together exceed 39 bits; the
        // largest 39-bit frame is 050VBS LH20 H.
        {"060AAA", "AA00", 0, TWsprField::Callsign},
        {"050VBS", "LH21", 0, TWsprField::Locator},
        {"050VBS", "LH20", 27, TWsprField::Power},
    };
    for (const auto& oCase : aCases) {
        char acFrame[14];
        std::memset(acFrame, '#', sizeof(acFrame));
        EXPECT_EQ(MakeWsprFrame(oCase.pcCallsign, oCase.pcLocator, oCase.iDbm, acFrame), oCase.eField)
            << oCase.pcCallsign << " " << oCase.pcLocator << " " << oCase.iDbm;
        EXPECT_EQ(std::string(acFrame, sizeof(acFrame)), std::string(14, '#')) << "written";
    }
    char acLargest[14];
    EXPECT_EQ(MakeWsprFrame("050VBS", "LH20", 23, acLargest), TWsprField::None);
}

TEST(WsprMessage, NoMessageFromANonFrame) {
    TWsprMessage oMessage{{'x'}, {'y'}, 99};
    for (const char* pcText : {"018SVH HK68 T", "018SVH HK68", "050VBS LH20 I", ""}) {
        EXPECT_FALSE(GetWsprMessage(pcText, oMessage)) << pcText;
        EXPECT_EQ(oMessage.acCallsign[0], 'x');
        EXPECT_EQ(oMessage.u8PowerDbm, 99);
    }
}

}  // namespace
