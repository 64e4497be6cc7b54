#include <gtest/gtest.h>

#include <QLocale>
#include <QString>

#include <array>
#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "mesh/Formatting.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the fixture's tests under a German numeric locale (decimal comma), both Qt's
// default and the C library's where the machine has it.
struct GermanLocale : ::testing::Test {
    std::string oldC = std::setlocale(LC_ALL, nullptr);
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    void TearDown() override {
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_ALL, oldC.c_str());
    }
};

}  // namespace

TEST_F(GermanLocale, hex_texts_are_upper_case_with_the_prefix_included) {
    EXPECT_EQ(formatHex16Text(0x00ab), "0X00AB");
    EXPECT_EQ(formatHex16Text(0x0001), "0X0001");
    EXPECT_EQ(formatHex16Text(0xFFFF), "0XFFFF");
    EXPECT_EQ(formatHexAuto(0x1F), "0X1F");
    EXPECT_EQ(formatHexAuto(0xFF), "0XFF");
    EXPECT_EQ(formatHexAuto(0x100), "0X0100");
    EXPECT_EQ(formatHexAuto(0x1234), "0X1234");
    EXPECT_EQ(formatHexAuto(0x10000), "0X00010000");
    EXPECT_EQ(formatHexAuto(0xDEADBEEF), "0XDEADBEEF");
    EXPECT_EQ(formatHexByte(0x0A), "0a");
    EXPECT_EQ(formatHexByte(0x0A, true), "0A");
    EXPECT_EQ(bytesToHex(Bytes{0x0A, 0x1B, 0x2C}), "0A 1B 2C");
    EXPECT_EQ(bytesToHex(Bytes{0xFF}, ':'), "FF");
    EXPECT_EQ(bytesToHex(Bytes{}), "");
}

TEST_F(GermanLocale, decimal_texts_use_a_point_and_drop_trailing_zeros) {
    EXPECT_EQ(formatScaledValue(1, 64), "0.016");
    EXPECT_EQ(formatScaledValue(200, 100), "2");
    EXPECT_EQ(formatScaledValue(250, 100), "2.5");
    EXPECT_EQ(formatScaledValue(0, 100), "0");
    EXPECT_EQ(formatScaledValue(1000, 1), "1000");  // zeros before the point stay
    EXPECT_EQ(formatLevelPercent(0), "0");
    EXPECT_EQ(formatLevelPercent(65535), "100");
    EXPECT_EQ(formatLevelPercent(32768), "50");
    EXPECT_EQ(formatLevelPercent(8061), "12.3");
}

TEST(Formatting, bytes_as_decimal_numbers) {
    EXPECT_EQ(bytesToDecimalText(Bytes{}), "");
    EXPECT_EQ(bytesToDecimalText(Bytes{0x01, 0x02}), "513");
    EXPECT_EQ(bytesToDecimalText(Bytes(8, 0xFF)), "18446744073709551615");
    EXPECT_EQ(bytesToDecimalText(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}), "1 2 3 4 5 6 7 8 9");
}

TEST(Formatting, mac_texts_in_stored_and_reversed_order) {
    const std::array<uint8_t, 6> mac{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(macToString(mac), "11:22:33:44:55:66");
    EXPECT_EQ(macToStringReversed(mac), "66:55:44:33:22:11");
    EXPECT_EQ(macToString({0xAB, 0, 0, 0, 0, 0x0C}), "AB:00:00:00:00:0C");
    EXPECT_EQ(macToStringReversed({}), "");
    EXPECT_EQ(macToString({}), "00:00:00:00:00:00");
}

TEST(Formatting, parse_mac_accepts_separators_and_either_case) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"aa-bb-cc-dd-ee-ff", true},   {"AABBCCDDEEFF", true},
        {" AA:bb:CC dd-EE:ff \n", true}, {"AA:BB:CC:DD:EE", false},
        {"AA:BB:CC:DD:EE:FG", false},  {"AA:BB:CC:DD:EE:FF:00", false},
        {"AA.BB.CC.DD.EE.FF", false},  {"", false},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 6> out{1, 2, 3, 4, 5, 6};
        EXPECT_EQ(parseMac(QString::fromUtf8(c.text), out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, (std::array<uint8_t, 6>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF})) << c.text;
        } else {
            EXPECT_EQ(out, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6})) << c.text;
        }
    }
}

TEST(Formatting, hex_keys_need_exactly_32_digits) {
    const std::array<uint8_t, 16> expected{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const char* good[] = {
        "00112233445566778899aabbccddeeff",
        "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF",
        "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff",
    };
    for (const char* text : good) {
        std::array<uint8_t, 16> out{};
        EXPECT_TRUE(hexToBytes(QString::fromUtf8(text), out)) << text;
        EXPECT_EQ(out, expected) << text;
    }
    const char* bad[] = {"112233445566778899aabbccddeeff", "0011223344556677889900aabbccddeeff", ""};
    for (const char* text : bad) {
        std::array<uint8_t, 16> out{};
        out.fill(7);
        EXPECT_FALSE(hexToBytes(QString::fromUtf8(text), out)) << text;
        EXPECT_EQ(out[0], 7) << text;
    }
}

TEST(Formatting, random_keys_are_32_upper_case_digits_and_differ) {
    const QString a = randomKeyHex();
    const QString b = randomKeyHex();
    EXPECT_EQ(a.size(), 32);
    EXPECT_EQ(a, a.toUpper());
    std::array<uint8_t, 16> bytes{};
    EXPECT_TRUE(hexToBytes(a, bytes));
    EXPECT_NE(a, b);
}

TEST(SensorValues, scale_and_sign_follow_the_property) {
    struct Case {
        uint16_t property;
        std::vector<uint8_t> raw;
        bool valid;
        int64_t number;
        double scaled;
        const char* unit;
    };
    const Case cases[] = {
        {0x004F, {0xF6}, true, -10, -5.0, "°C"},
        {0x004F, {0x0A}, true, 10, 5.0, "°C"},
        {0x005B, {0x00, 0x80}, true, -32768, -16384.0, "°C"},
        {0x0056, Bytes(8, 0xFF), true, -1, -0.5, "°C"},  // 64-bit signed: as it stands
        {0x004E, {0x10, 0x27, 0x00}, true, 10000, 100.0, "lux"},
        {0x0042, {0xC8}, true, 200, 100.0, "%"},
        {0x005D, {0x40, 0x00}, true, 64, 1.0, "volt"},
        {0x005C, {0xF4, 0x01}, true, 500, 5.0, "ampere"},
        {0x0077, {0xFF, 0xFF}, true, 65535, 65535.0, "ppm"},
        {0x0101, {0x07}, true, 7, 7.0, "μg/m³"},
        {0x1234, {0xFF, 0xFF}, true, 65535, 65535.0, ""},
        {0x1234, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, true, INT64_MAX, 9223372036854775807.0, ""},
        {0x1234, Bytes(8, 0xFF), false, 0, 0.0, ""},  // unsigned, does not fit
        {0x004E, {}, false, 0, 0.0, "lux"},
        {0x004E, Bytes(9, 0x01), false, 0, 0.0, "lux"},
    };
    for (const Case& c : cases) {
        const DecodedSensorValue v = decodeSensorValue(c.property, c.raw);
        const std::string what = std::to_string(c.property) + " " + ::testing::PrintToString(c.raw);
        EXPECT_EQ(v.valid, c.valid) << what;
        EXPECT_EQ(v.raw, c.number) << what;
        EXPECT_DOUBLE_EQ(v.scaled, c.scaled) << what;
        EXPECT_EQ(sensorPropertyScale(c.property).unit, c.unit) << what;
    }
    EXPECT_TRUE(sensorPropertyScale(0x004F).isSigned);
    EXPECT_FALSE(sensorPropertyScale(0x004E).isSigned);
    EXPECT_DOUBLE_EQ(sensorPropertyScale(0x005D).scale, 0.015625);
}
