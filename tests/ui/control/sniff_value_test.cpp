// The decoded values, names and hex texts of observed access messages.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/control/AccessNames.h"
#include "ui/control/SniffValue.h"

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list) { return {list.begin(), list.end()}; }

QString decoded(quint32 opcode, std::initializer_list<int> params) {
    return jsonValueText(decodeSniffValue(opcode, bytes(params)));
}

struct DecodeCase {
    const char* what;
    quint32 opcode;
    std::initializer_list<int> params;
    const char* expected;  // jsonValueText of the value
};

TEST(SniffValue, decodes_the_known_statuses_and_falls_back_to_hex) {
    const DecodeCase cases[] = {
        {"onoff with target and time", 0x8204, {0x01, 0x00, 0x0A},
         R"({"presentOnOff":"ON","remainingTime":10,"targetOnOff":"OFF"})"},
        {"onoff bit 0 only", 0x8204, {0x03}, R"({"presentOnOff":"ON"})"},
        {"onoff of 4 bytes", 0x8204, {0x01, 0x00, 0x0A, 0x00}, "01 00 0A 00"},
        {"lightness full", 0x824E, {0xFF, 0xFF}, R"({"presentIntensityPercent":"100","presentLightness":65535})"},
        {"lightness half", 0x824E, {0x00, 0x80}, R"({"presentIntensityPercent":"50","presentLightness":32768})"},
        {"lightness with target", 0x8252, {0x00, 0x80, 0xFF, 0xFF, 0x05},
         R"({"presentIntensityPercent":"50","presentLightness":32768,"remainingTime":5,)"
         R"("targetIntensityPercent":"100","targetLightness":65535})"},
        {"lightness of 1 byte", 0x824E, {0x01}, "01"},
        {"level negative", 0x8208, {0x00, 0x80}, R"({"presentLevel":-32768})"},
        {"lc light onoff", 0x829C, {0x02, 0x00}, R"({"presentOnOff":"ON"})"},
        {"lc light onoff off", 0x829C, {0x00}, R"({"presentOnOff":"OFF"})"},
        {"ctl status present only", 0x8260, {0x00, 0x80, 0xA0, 0x0F},
         R"({"presentDeltaUv":0,"presentIntensityPercent":"50","presentKelvin":4000})"},
        {"ctl status too short", 0x8260, {0x00, 0x80, 0xA0}, "00 80 A0"},
        {"ctl temperature of 5 bytes", 0x8266, {0xA0, 0x0F, 0xFF, 0xFF, 0x01},
         R"({"presentDeltaUv":-1,"presentKelvin":4000})"},
        {"ctl temperature full", 0x8266, {0xA0, 0x0F, 0x00, 0x00, 0x20, 0x03, 0x01, 0x00, 0x07},
         R"({"presentDeltaUv":0,"presentKelvin":4000,"remainingTime":7,"targetDeltaUv":1,"targetKelvin":800})"},
        {"ctl set of 7 bytes", 0x825E, {0xFF, 0xFF, 0xA0, 0x0F, 0x00, 0x00, 0x09},
         R"({"targetDeltaUv":0,"targetIntensityPercent":"100","targetKelvin":4000,"tid":9})"},
        {"ctl set unack of 9 bytes", 0x825F, {0xFF, 0xFF, 0xA0, 0x0F, 0x00, 0x00, 0x09, 0x41, 0x02},
         R"({"delay":2,"targetDeltaUv":0,"targetIntensityPercent":"100","targetKelvin":4000,"tid":9,)"
         R"("transitionTime":65})"},
        {"ctl set of 6 bytes", 0x825E, {0xFF, 0xFF, 0xA0, 0x0F, 0x00, 0x00}, "FF FF A0 0F 00 00"},
        {"sensor status empty", 0x52, {}, "[]"},
        {"sensor status cut short", 0x52, {0xE2}, "E2"},
        {"unknown opcode without parameters", 0x8F00, {}, ""},
        {"vendor opcode", 0xC00166, {0x01, 0x02}, "01 02"},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(decoded(c.opcode, c.params), QString::fromUtf8(c.expected)) << c.what;
}

TEST(SniffValue, sensor_status_entries_carry_id_name_raw_value_and_scale) {
    // Present Ambient Temperature (0x004F, 1 byte, signed, 0.5 °C) in the short
    // header form: length 1 -> bits 1-4 = 0, id in bits 5-15.
    const uint16_t header = uint16_t(0x004F << 5);
    const QJsonValue value = decodeSniffValue(0x52, bytes({header & 0xFF, header >> 8, 0xF6}));
    ASSERT_TRUE(value.isArray());
    const QJsonObject entry = value.toArray().first().toObject();
    EXPECT_EQ(entry["propId"].toString(), "0X004F");
    EXPECT_EQ(entry["propName"].toString(), "present_ambient_temperature");
    EXPECT_EQ(entry["propVal"].toString(), "-10");  // raw, sign-extended, not scaled
    EXPECT_EQ(entry["propValHex"].toString(), "F6");
    EXPECT_DOUBLE_EQ(entry["propResolution"].toDouble(), 0.5);
    EXPECT_EQ(entry["propUnit"].toString(), QString::fromUtf8("°C"));

    // The long header form: an unnamed id with 6 value bytes gives each byte's
    // number as one decimal text.
    const QJsonObject wide =
        decodeSniffValue(0x52, bytes({(6 << 1) | 1, 0x34, 0x12, 1, 2, 3, 4, 5, 6})).toArray().first().toObject();
    EXPECT_EQ(wide["propId"].toString(), "0X1234");
    EXPECT_EQ(wide["propName"].toString(), "unknown");
    EXPECT_EQ(wide["propVal"].toString(), "6618611909121");
    EXPECT_EQ(wide["propResolution"].toDouble(), 1.0);
    EXPECT_EQ(wide["propUnit"].toString(), "");
}

TEST(SniffValue, ctl_set_value_needs_seven_bytes) {
    EXPECT_TRUE(decodeCtlSetValue(bytes({1, 2, 3, 4, 5, 6})).isEmpty());
    EXPECT_FALSE(decodeCtlSetValue(bytes({1, 2, 3, 4, 5, 6, 7})).contains("transitionTime"));
}

TEST(SniffValue, json_value_text_forms) {
    EXPECT_EQ(jsonValueText(QJsonValue(5)), "[5]");
    EXPECT_EQ(jsonValueText(QJsonValue(true)), "[true]");
    EXPECT_EQ(jsonValueText(QJsonValue(QStringLiteral("01 02"))), "01 02");
    EXPECT_EQ(jsonValueText(QJsonValue(QJsonValue::Undefined)), "null");
    EXPECT_EQ(jsonValueText(QJsonValue()), "null");
    EXPECT_EQ(jsonValueText(QJsonArray{1, "a"}), R"([1,"a"])");
}

TEST(SniffValue, hex_text_to_bytes) {
    EXPECT_EQ(hexTextToBytes("0A  ff 1"), bytes({0x0A, 0xFF, 0x01}));
    EXPECT_TRUE(hexTextToBytes("0A 100").empty());
    EXPECT_TRUE(hexTextToBytes("0A ZZ 01").empty());
    EXPECT_TRUE(hexTextToBytes("0A -1").empty());
    EXPECT_TRUE(hexTextToBytes("").empty());
    EXPECT_TRUE(hexTextToBytes("   ").empty());
}

TEST(AccessNames, opcode_names_with_the_standard_power_level_names) {
    const std::pair<quint32, const char*> cases[] = {
        {0x52, "SENSOR_STATUS"},
        {0x8204, "GENERIC_ONOFF_STATUS"},
        {0x8260, "LIGHT_CTL_STATUS"},
        {0x64, "LIGHT_LC_PROPERTY_STATUS"},
        {0x8215, "GENERIC_POWER_LEVEL_GET"},
        {0x8218, "GENERIC_POWER_LEVEL_STATUS"},
        {0x8219, "GENERIC_POWER_LAST_GET"},
        {0x821A, "GENERIC_POWER_LAST_STATUS"},
        {0x821B, "GENERIC_POWER_DEFAULT_GET"},
        {0x821C, "GENERIC_POWER_DEFAULT_STATUS"},
        {0x821D, "GENERIC_POWER_RANGE_GET"},
        {0x821E, "GENERIC_POWER_RANGE_STATUS"},
        {0x821F, "GENERIC_POWER_DEFAULT_SET"},
        {0x8220, "GENERIC_POWER_DEFAULT_SET_UNACK"},
        {0x8221, "GENERIC_POWER_RANGE_SET"},
        {0x8222, "GENERIC_POWER_RANGE_SET_UNACK"},
        {0x68, "BLOB_PARTIAL_BLOCK_REPORT"},
        {0xC00166, "Unknown"},
        {0x8F00, "Unknown"},
    };
    for (const auto& [opcode, name] : cases) EXPECT_EQ(opcodeNameText(opcode), QString::fromLatin1(name)) << opcode;

    std::set<quint32> seen;
    for (const OpcodeName& row : opcodeNameTable()) EXPECT_TRUE(seen.insert(row.opcode).second) << row.opcode;
}

TEST(AccessNames, device_property_names) {
    EXPECT_EQ(devicePropertyName(0x0000), "prohibited");
    EXPECT_EQ(devicePropertyName(0x0036), "light_control_time_fade");
    EXPECT_EQ(devicePropertyName(0x0042), "motion_sensed");
    EXPECT_EQ(devicePropertyName(0x004D), "presence_detected");
    EXPECT_EQ(devicePropertyName(0x005C), "present_output_current");
    EXPECT_EQ(devicePropertyName(0x005D), "present_output_voltage");
    EXPECT_EQ(devicePropertyName(0x0074), "sensor_gain");
    EXPECT_EQ(devicePropertyName(0x00B8), "motion_threshold_steps");
    EXPECT_EQ(devicePropertyName(0x00CC), "3d_acceleration_sensor_status");
    // Sensors of the newer properties show their names, not "unknown".
    EXPECT_EQ(devicePropertyName(0x00B9), "building_floor");
    EXPECT_EQ(devicePropertyName(0x00C3), "subsensor_weights_1");
    EXPECT_EQ(devicePropertyName(0x00CA), "subsensor_weights_8");
    EXPECT_EQ(devicePropertyName(0x00CF), "door_window_status");
    EXPECT_EQ(devicePropertyName(0x0100), "present_ambient_pm1_0");
    EXPECT_EQ(devicePropertyName(0x0105), "present_ambient_nox");
    EXPECT_FALSE(devicePropertyName(0x007A).has_value());
    EXPECT_FALSE(devicePropertyName(0x0104).has_value());

    const auto rows = devicePropertyNameTable();
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].id, rows[i].id);
}

TEST(AccessNames, device_property_table_holds_exactly_the_assigned_ranges) {
    // Assigned ids whose names we have no authoritative source for yet; they
    // show as "unknown" until added, and leave this list when they are.
    const std::set<quint16> unconfirmed = {0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
                                           0x00C0, 0x00C1, 0x00C2, 0x00CB, 0x00CD, 0x00CE};
    std::vector<quint16> assigned;
    const auto addRange = [&](quint16 first, quint16 last) {
        for (int id = first; id <= last; ++id) assigned.push_back(static_cast<quint16>(id));
    };
    addRange(0x0000, 0x0079);
    addRange(0x0080, 0x00D1);
    addRange(0x0100, 0x0103);
    addRange(0x0105, 0x0105);
    ASSERT_EQ(assigned.size(), 209u);

    std::vector<quint16> expected;
    for (quint16 id : assigned) {
        if (!unconfirmed.contains(id)) expected.push_back(id);
    }
    std::vector<quint16> ids;
    std::set<std::string> names;
    for (const DevicePropertyName& row : devicePropertyNameTable()) {
        ids.push_back(row.id);
        const std::string name = row.name;
        EXPECT_FALSE(name.empty()) << row.id;
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << name;
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
    }
    EXPECT_EQ(ids, expected);

    const std::pair<quint16, const char*> examples[] = {
        {0x0000, "prohibited"},
        {0x0042, "motion_sensed"},
        {0x004D, "presence_detected"},
        {0x004E, "present_ambient_light_level"},
        {0x005C, "present_output_current"},
        {0x005D, "present_output_voltage"},
        {0x0036, "light_control_time_fade"},
        {0x00CC, "3d_acceleration_sensor_status"},
        {0x0100, "present_ambient_pm1_0"},
    };
    for (const auto& [id, name] : examples) EXPECT_EQ(devicePropertyName(id), QString::fromLatin1(name)) << id;
    for (int id : {0x007A, 0x007F, 0x00D2, 0x00FF, 0x0104, 0x0106}) {
        EXPECT_FALSE(devicePropertyName(static_cast<quint16>(id)).has_value()) << id;
    }
}

}  // namespace
