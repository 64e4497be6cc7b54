/*
 * Feeds hand-written octets to the mesh status decoders and checks both the accept-or-refuse
 * result and the fields of the record that comes out. One table covers lengths around the
 * decoders' limits; the tests after it look at field positions, byte order and the flags that tell
 * an absent field from a zero one. Input normally goes through decode, which picks the decoder by
 * the type of the record, while the null-pointer test calls the parse functions directly. Several
 * tests decode into the same record again, so contents left over from an earlier decode would
 * show.
 */
#include "access/StatusDecoders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Every decoder gets its octets in a buffer of exactly that size, so that the
// sanitizer catches any read past the end.
template <typename Record>
bool decode(const Bytes& in, Record& out) {
    std::vector<uint8_t> exact(in);
    // An empty vector may still return a non-null data pointer, so null is passed explicitly and
    // the empty cases test null with length 0.
    return decodeStatus(exact.empty() ? nullptr : exact.data(), exact.size(), out);
}

// One row of the length table. The record type is hidden behind run, which lets rows for different
// decoders share one array.
struct AcceptCase {
    std::string name;
    std::function<bool(const Bytes&)> run;
    Bytes in;
    bool accepted;
};

// Binds a record type to a plain function of octets. The lambda makes a new record on each call
// and drops it, so only the accept result gets out and rows cannot affect one another.
template <typename Record>
std::function<bool(const Bytes&)> with() {
    return [](const Bytes& in) {
        Record r;
        return decode(in, r);
    };
}

TEST(StatusDecoders, accept_and_refuse_by_length) {
    // Rows mostly come in pairs on both sides of a limit. Some decoders take a minimum and ignore
    // the rest, others want exact sizes: a model-app status has five fixed octets plus a model id
    // of two or four, so 7 and 9 pass but 8 does not. Sensor lists may be empty, but one cut-off
    // entry refuses the whole list. In 22 00 2A the header 0x0022 announces two value octets and
    // only one follows. The last composition row has three of the four octets of a vendor model.
    const AcceptCase cases[] = {
        {"onoff_empty", with<GenericOnOffStatus>(), {}, false},
        {"onoff_1", with<GenericOnOffStatus>(), {1}, true},
        {"onoff_3", with<GenericOnOffStatus>(), {1, 0, 5}, true},
        {"onoff_4", with<GenericOnOffStatus>(), {1, 0, 5, 0}, false},
        {"onpowerup_empty", with<GenericOnPowerUpStatus>(), {}, false},
        {"onpowerup_2", with<GenericOnPowerUpStatus>(), {2}, true},
        {"onpowerup_3", with<GenericOnPowerUpStatus>(), {3}, false},
        {"onpowerup_trailing", with<GenericOnPowerUpStatus>(), {1, 9, 9}, true},
        {"lightness_1", with<LightLightnessStatus>(), {1}, false},
        {"lightness_2", with<LightLightnessStatus>(), {1, 2}, true},
        {"range_4", with<LightRangeStatus>(), {0, 1, 2, 3}, false},
        {"range_5", with<LightRangeStatus>(), {0, 1, 2, 3, 4}, true},
        {"ctl_temperature_3", with<LightCtlTemperatureStatus>(), {1, 2, 3}, false},
        {"ctl_temperature_4", with<LightCtlTemperatureStatus>(), {1, 2, 3, 4}, true},
        {"ctl_3", with<LightCtlStatus>(), {1, 2, 3}, false},
        {"ctl_4", with<LightCtlStatus>(), {1, 2, 3, 4}, true},
        {"hsl_5", with<LightHslStatus>(), {1, 2, 3, 4, 5}, false},
        {"hsl_6", with<LightHslStatus>(), {1, 2, 3, 4, 5, 6}, true},
        {"lc_property_1", with<LightLcPropertyStatus>(), {1}, false},
        {"lc_property_2", with<LightLcPropertyStatus>(), {1, 0}, true},
        {"sensor_empty", with<SensorStatus>(), {}, true},
        {"sensor_format_a_short_value", with<SensorStatus>(), {0x22, 0x00, 0x2A}, false},
        {"sensor_format_a_half_header", with<SensorStatus>(), {0x22}, false},
        {"sensor_format_b_short_header", with<SensorStatus>(), {0x05, 0x4D}, false},
        {"sensor_second_entry_truncated", with<SensorStatus>(), {0x20, 0x00, 0x7F, 0x05, 0x4D, 0x00, 0x01}, false},
        {"descriptor_empty", with<SensorDescriptorStatus>(), {}, true},
        {"descriptor_10", with<SensorDescriptorStatus>(), Bytes(10, 0), false},
        {"descriptor_16", with<SensorDescriptorStatus>(), Bytes(16, 0), true},
        {"setting_4", with<SensorSettingStatus>(), {1, 0, 2, 0}, false},
        {"setting_5", with<SensorSettingStatus>(), {1, 0, 2, 0, 1}, true},
        {"model_app_6", with<ModelAppStatus>(), Bytes(6, 0), false},
        {"model_app_7", with<ModelAppStatus>(), Bytes(7, 0), true},
        {"model_app_8", with<ModelAppStatus>(), Bytes(8, 0), false},
        {"model_app_9", with<ModelAppStatus>(), Bytes(9, 0), true},
        {"model_app_10", with<ModelAppStatus>(), Bytes(10, 0), false},
        {"subscription_8", with<ModelSubscriptionStatus>(), Bytes(8, 0), false},
        {"subscription_9", with<ModelSubscriptionStatus>(), Bytes(9, 0), true},
        {"composition_10", with<CompositionPage0>(), Bytes(10, 0), false},
        {"composition_11", with<CompositionPage0>(), Bytes(11, 0), true},
        {"composition_page_1", with<CompositionPage0>(), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        // Element header says one SIG model but only one octet of it is there.
        {"composition_model_truncated", with<CompositionPage0>(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
         false},
        {"composition_vendor_truncated", with<CompositionPage0>(),
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x66, 0x01, 0x01}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(c.in), c.accepted);
    }
}

// The decode helper cannot produce a null pointer with a length, so the parse functions are called
// directly. Null with length 0 is a valid empty sensor list, which shows that it is the length
// that makes null an error.
TEST(StatusDecoders, null_pointer_with_length_is_refused) {
    LightCtlStatus ctl;
    SensorStatus sensor;
    GenericOnOffStatus onOff;
    EXPECT_FALSE(parseLightCtlStatus(nullptr, 4, ctl));
    EXPECT_FALSE(parseSensorStatus(nullptr, 3, sensor));
    EXPECT_TRUE(parseSensorStatus(nullptr, 0, sensor));
    EXPECT_FALSE(parseGenericOnOffStatus(nullptr, 1, onOff));
}

TEST(StatusDecoders, generic_onoff_parts) {
    GenericOnOffStatus s;
    ASSERT_TRUE(decode({0x01}, s));
    EXPECT_TRUE(s.presentOnOff);
    EXPECT_FALSE(s.hasTargetOnOff);
    EXPECT_FALSE(s.hasRemainingTime);

    ASSERT_TRUE(decode({0x00, 0x03}, s));  // only bit 0 counts
    EXPECT_FALSE(s.presentOnOff);
    EXPECT_TRUE(s.hasTargetOnOff);
    EXPECT_TRUE(s.targetOnOff);
    EXPECT_FALSE(s.hasRemainingTime);

    // The record is reused, so targetOnOff has to go from true back to false here. The time octet
    // 0x4A is kept as it came, not converted to a duration.
    ASSERT_TRUE(decode({0x01, 0x00, 0x4A}, s));
    EXPECT_TRUE(s.hasRemainingTime);
    EXPECT_EQ(s.remainingTime, 0x4A);
    EXPECT_FALSE(s.targetOnOff);
}

// Target and remaining time only count together. With four octets the target's two are present,
// yet hasTarget stays false; the fifth octet makes both valid.
TEST(StatusDecoders, light_lightness_target_only_with_five_octets) {
    LightLightnessStatus s;
    ASSERT_TRUE(decode({0x34, 0x12, 0x78, 0x56}, s));
    EXPECT_EQ(s.presentLightness, 0x1234);
    EXPECT_FALSE(s.hasTarget);
    ASSERT_TRUE(decode({0x34, 0x12, 0x78, 0x56, 0x09}, s));
    EXPECT_TRUE(s.hasTarget);
    EXPECT_EQ(s.targetLightness, 0x5678);
    EXPECT_TRUE(s.hasRemainingTime);
    EXPECT_EQ(s.remainingTime, 0x09);
}

TEST(StatusDecoders, light_range_and_temperature) {
    LightRangeStatus r;
    // After the status octet come the minimum, 20 03 = 0x0320, and the maximum, 20 4E = 0x4E20.
    // The sixth octet is extra and must not change the result.
    ASSERT_TRUE(decode({0x01, 0x20, 0x03, 0x20, 0x4E, 0xEE}, r));
    EXPECT_EQ(r.statusCode, 1);
    EXPECT_EQ(r.rangeMin, 0x0320);
    EXPECT_EQ(r.rangeMax, 0x4E20);

    LightCtlTemperatureStatus t;
    ASSERT_TRUE(decode({0x20, 0x03, 0xFE, 0xFF, 0x20, 0x4E, 0x02, 0x00}, t));  // 8: present only
    EXPECT_EQ(t.presentTemperature, 0x0320);
    // Delta UV is signed: FE FF is 0xFFFE, which reads as -2 in 16 bits.
    EXPECT_EQ(t.presentDeltaUv, -2);
    EXPECT_FALSE(t.hasTarget);
    ASSERT_TRUE(decode({0x20, 0x03, 0xFE, 0xFF, 0x20, 0x4E, 0x02, 0x00, 0x05}, t));
    EXPECT_TRUE(t.hasTarget);
    EXPECT_EQ(t.targetTemperature, 0x4E20);
    EXPECT_EQ(t.targetDeltaUv, 2);
    EXPECT_TRUE(t.hasRemainingTime);
    EXPECT_EQ(t.remainingTime, 5);
}

// The length alone selects the form. Inputs of 4, 5, 6, 7 and 12 octets give the present values
// only, and 13 octets give Delta UV, targets and remaining time. The nine-octet form has another
// layout and a test of its own.
TEST(StatusDecoders, light_ctl_forms_with_delta_uv) {
    struct Case {
        Bytes in;
        int16_t presentDeltaUv;
        bool hasTarget;
    };
    const Bytes present = {0x34, 0x12, 0x20, 0x03};
    // Appends to a copy, so the four present octets stay the same for every row.
    auto plus = [&](Bytes tail) {
        Bytes b = present;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const Case cases[] = {
        {present, 0, false},
        {plus({0xFF}), 0, false},  // 5 octets: the lone octet is ignored
        {plus({0xFE, 0xFF}), -2, false},
        {plus({0xFE, 0xFF, 0x01}), -2, false},              // 7
        {plus({0xFE, 0xFF, 0, 0, 0, 0, 0, 0}), -2, false},  // 12
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.size());
        LightCtlStatus s;
        ASSERT_TRUE(decode(c.in, s));
        EXPECT_EQ(s.presentLightness, 0x1234);
        EXPECT_EQ(s.presentTemperature, 0x0320);
        // The flag is also set for 4 and 5 octets, where no Delta UV was received and the value is
        // 0. It tells this family of forms from the nine-octet one, not whether the octets were
        // there.
        EXPECT_TRUE(s.hasPresentDeltaUv);
        EXPECT_EQ(s.presentDeltaUv, c.presentDeltaUv);
        EXPECT_EQ(s.hasTarget, c.hasTarget);
        EXPECT_FALSE(s.hasRemainingTime);
    }

    LightCtlStatus s;
    // Four present octets and this tail of nine make 13. Target Delta UV, 05 00, sits between the
    // target temperature and the time.
    ASSERT_TRUE(decode(plus({0xFE, 0xFF, 0x78, 0x56, 0x20, 0x4E, 0x05, 0x00, 0x0A}), s));
    EXPECT_TRUE(s.hasTarget);
    EXPECT_EQ(s.targetLightness, 0x5678);
    EXPECT_EQ(s.targetTemperature, 0x4E20);
    EXPECT_EQ(s.targetDeltaUv, 5);
    EXPECT_TRUE(s.hasRemainingTime);
    EXPECT_EQ(s.remainingTime, 0x0A);
}

// Nine octets are the standard form: present and target lightness and
// temperature and the remaining time, no Delta UV.
TEST(StatusDecoders, light_ctl_standard_form_has_targets_and_no_delta_uv) {
    LightCtlStatus s;
    // Octets 4 and 5 are the target lightness here, while the 13-octet form has Delta UV in that
    // place. Read with the wrong layout, 78 56 would turn up as a Delta UV of 0x5678.
    ASSERT_TRUE(decode({0x34, 0x12, 0x20, 0x03, 0x78, 0x56, 0x20, 0x4E, 0x0A}, s));
    EXPECT_EQ(s.presentLightness, 0x1234);
    EXPECT_EQ(s.presentTemperature, 0x0320);
    EXPECT_FALSE(s.hasPresentDeltaUv);
    EXPECT_EQ(s.presentDeltaUv, 0);
    EXPECT_TRUE(s.hasTarget);
    EXPECT_EQ(s.targetLightness, 0x5678);
    EXPECT_EQ(s.targetTemperature, 0x4E20);
    EXPECT_EQ(s.targetDeltaUv, 0);
    EXPECT_TRUE(s.hasRemainingTime);
    EXPECT_EQ(s.remainingTime, 0x0A);
}

// A seventh octet adds the remaining time to the HSL status. In the LC property status everything
// behind the two id octets is the value, so two octets alone mean an empty value and not an error.
TEST(StatusDecoders, light_hsl_and_lc_property) {
    LightHslStatus h;
    ASSERT_TRUE(decode({1, 0, 2, 0, 3, 0}, h));
    EXPECT_EQ(h.lightness, 1);
    EXPECT_EQ(h.hue, 2);
    EXPECT_EQ(h.saturation, 3);
    EXPECT_FALSE(h.hasRemainingTime);
    ASSERT_TRUE(decode({1, 0, 2, 0, 3, 0, 0x40}, h));
    EXPECT_TRUE(h.hasRemainingTime);
    EXPECT_EQ(h.remainingTime, 0x40);

    LightLcPropertyStatus p;
    ASSERT_TRUE(decode({0x2B, 0x00}, p));
    EXPECT_EQ(p.propertyId, 0x002B);
    EXPECT_TRUE(p.value.empty());
    ASSERT_TRUE(decode({0x2B, 0x00, 0x01, 0x02}, p));
    EXPECT_EQ(p.value, (Bytes{0x01, 0x02}));
}

// Bit 0 of an entry's first octet selects the format, and both may be mixed in one list. Format A
// packs the length minus one into bits 1 to 4 and the id above them: E0 FF is 0xFFE0, giving
// length field 0, thus one octet, and id 0xFFE0 >> 5 = 0x7FF.
TEST(StatusDecoders, sensor_status_both_marshalled_formats) {
    SensorStatus s;
    // Format B: length 2, property 0x004D.
    ASSERT_TRUE(decode({0x05, 0x4D, 0x00, 0xAA, 0xBB}, s));
    ASSERT_EQ(s.values.size(), 1u);
    EXPECT_EQ(s.values[0].propertyId, 0x004D);
    EXPECT_EQ(s.values[0].raw, (Bytes{0xAA, 0xBB}));

    // Format A (length 1, property 0x7FF: the largest 11-bit id), then format B with an empty value.
    ASSERT_TRUE(decode({0xE0, 0xFF, 0x11, 0x01, 0x34, 0x12}, s));
    ASSERT_EQ(s.values.size(), 2u);
    EXPECT_EQ(s.values[0].propertyId, 0x07FF);
    EXPECT_EQ(s.values[0].raw, (Bytes{0x11}));
    EXPECT_EQ(s.values[1].propertyId, 0x1234);
    EXPECT_TRUE(s.values[1].raw.empty());

    // A standard sensor's property without a value (format B, length field 0x7F), then a
    // format-B value: the first entry has no octets, the second reads on behind it.
    ASSERT_TRUE(decode({0xFF, 0x4D, 0x00, 0x05, 0x4E, 0x00, 0xAA, 0xBB}, s));
    ASSERT_EQ(s.values.size(), 2u);
    EXPECT_EQ(s.values[0].propertyId, 0x004D);
    EXPECT_TRUE(s.values[0].raw.empty());
    EXPECT_EQ(s.values[1].propertyId, 0x004E);
    EXPECT_EQ(s.values[1].raw, (Bytes{0xAA, 0xBB}));

    // Format A with the longest value (16 octets).
    Bytes longest = {0x3E, 0x00};
    // The header 0x003E has length field 15, which stands for 16 octets, and id 1.
    longest.insert(longest.end(), 16, 0x5A);
    ASSERT_TRUE(decode(longest, s));
    ASSERT_EQ(s.values.size(), 1u);
    EXPECT_EQ(s.values[0].propertyId, 0x0001);
    EXPECT_EQ(s.values[0].raw.size(), 16u);

    // Every decode starts from an empty list.
    ASSERT_FALSE(decode({0x05, 0x4D, 0x00, 0xAA}, s));
    // The decode just before was refused, and what it left in the record is not checked. Empty
    // input is accepted and must leave no entries.
    ASSERT_TRUE(decode({}, s));
    EXPECT_TRUE(s.values.empty());
}

TEST(StatusDecoders, sensor_descriptor_bit_fields) {
    // property 0x004D, positive tolerance 0xABC, negative tolerance 0x123,
    // sampling 0x01, period 0x40, interval 0x50.
    const uint64_t v = 0x004DULL | (0xABCULL << 16) | (0x123ULL << 28) | (0x01ULL << 40) | (0x40ULL << 48) |
                       (0x50ULL << 56);
    Bytes in;
    // Writes v low octet first, giving 4D 00 BC 3A 12 01 40 50. Octet 3 is shared: its low nibble
    // A is the top of the positive tolerance and its high nibble 3 the bottom of the negative one.
    for (int i = 0; i < 8; ++i) in.push_back(static_cast<uint8_t>(v >> (8 * i)));
    // A second descriptor proves that the decoder moves on by exactly eight octets.
    in.insert(in.end(), {0x01, 0x00, 0, 0, 0, 0, 0, 0});
    SensorDescriptorStatus s;
    ASSERT_TRUE(decode(in, s));
    ASSERT_EQ(s.descriptors.size(), 2u);
    const SensorDescriptor& d = s.descriptors[0];
    EXPECT_EQ(d.propertyId, 0x004D);
    EXPECT_EQ(d.positiveTolerance, 0xABC);
    EXPECT_EQ(d.negativeTolerance, 0x123);
    EXPECT_EQ(d.samplingFunction, 0x01);
    EXPECT_EQ(d.measurementPeriod, 0x40);
    EXPECT_EQ(d.updateInterval, 0x50);
    EXPECT_EQ(s.descriptors[1].propertyId, 0x0001);
}

TEST(StatusDecoders, sensor_setting) {
    SensorSettingStatus s;
    // The order is sensor id, setting id, access octet, and whatever remains is the raw value.
    ASSERT_TRUE(decode({0x4D, 0x00, 0x02, 0x01, 0x03, 0xAA, 0xBB}, s));
    EXPECT_EQ(s.sensorPropertyId, 0x004D);
    EXPECT_EQ(s.settingPropertyId, 0x0102);
    EXPECT_EQ(s.access, 0x03);
    EXPECT_EQ(s.raw, (Bytes{0xAA, 0xBB}));
}

// Vendor ids come out with the company in the upper half, so 66 01 01 00 gives 0x01660001. Some
// nodes send the halves the other way round, and for a company the decoder recognises both orders
// lead to the same id. The isVendor flag follows from the number of octets, not from the value.
TEST(StatusDecoders, model_app_status_vendor_ids) {
    struct Case {
        Bytes modelOctets;
        uint32_t modelId;
        bool isVendor;
    };
    const Case cases[] = {
        {{0x00, 0x10}, 0x1000, false},
        {{0x66, 0x01, 0x01, 0x00}, 0x01660001, true},
        {{0x01, 0x00, 0x66, 0x01}, 0x01660001, true},  // halves swapped by the node
        {{0x34, 0x12, 0x05, 0x00}, 0x00051234, true},  // unknown company: the raw little-endian value
        {{0x34, 0x12, 0x00, 0x00}, 0x12340000, true},  // model number 0 stays a vendor id
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modelId);
        // Status, element address 0x0102, then the key index: 23 F1 is 0xF123, and the lower 12
        // bits are 0x0123.
        Bytes in = {0x00, 0x02, 0x01, 0x23, 0xF1};
        in.insert(in.end(), c.modelOctets.begin(), c.modelOctets.end());
        ModelAppStatus s;
        ASSERT_TRUE(decode(in, s));
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.elementAddress, 0x0102);
        EXPECT_EQ(s.appKeyIndex, 0x0123);  // the top nibble of octet 4 is not part of the index
        EXPECT_EQ(s.modelId, c.modelId);
        EXPECT_EQ(s.isVendor, c.isVendor);
    }
}

// The same octets 66 01 01 00 become 0x00010166 here but 0x01660001 in a model-app status, so
// vendor ids from the two records cannot be compared directly. A status code other than 0 does not
// stop the remaining fields from being decoded.
TEST(StatusDecoders, model_subscription_status) {
    ModelSubscriptionStatus s;
    ASSERT_TRUE(decode({0x00, 0x02, 0x01, 0x01, 0xC0, 0x00, 0x13}, s));
    EXPECT_EQ(s.elementAddress, 0x0102);
    EXPECT_EQ(s.address, 0xC001);
    EXPECT_EQ(s.modelId, 0x1300u);
    ASSERT_TRUE(decode({0x05, 0x02, 0x01, 0x01, 0xC0, 0x66, 0x01, 0x01, 0x00}, s));
    EXPECT_EQ(s.status, 5);
    EXPECT_EQ(s.modelId, 0x00010166u);  // raw little-endian, no reordering
}

// Eleven fixed octets are followed by elements of varying size, whose two count octets tell how
// many model ids to read before the next element starts. The lone octet at the end is too short
// for an element header and is ignored, whereas an element cut off inside its model list is
// refused in the length table.
TEST(StatusDecoders, composition_page0) {
    const Bytes in = {
        0x00,                    // page
        0x66, 0x01,              // company
        0x02, 0x00,              // product
        0x03, 0x00,              // version (not kept)
        0x0A, 0x00,              // crpl
        0x07, 0x00,              // features
        0x00, 0x00, 0x02, 0x01,  // element 0: location 0, 2 SIG, 1 vendor
        0x00, 0x00, 0x00, 0x10,  //   0x0000, 0x1000
        0x01, 0x00, 0x66, 0x01,  //   vendor, halves swapped
        0x01, 0x01, 0x01, 0x00,  // element 1: location 0x0101, 1 SIG
        0x00, 0x13,              //   0x1300
        0xEE,                    // trailing octet
    };
    CompositionPage0 c;
    ASSERT_TRUE(decode(in, c));
    EXPECT_EQ(c.companyId, 0x0166);
    EXPECT_EQ(c.productId, 0x0002);
    EXPECT_EQ(c.crpl, 0x000A);
    EXPECT_EQ(c.features, 0x0007);
    ASSERT_EQ(c.elements.size(), 2u);
    EXPECT_EQ(c.elements[0].location, 0);
    // SIG and vendor models share one list, SIG ids first, and the vendor id has the same
    // company-high form as in a model-app status.
    EXPECT_EQ(c.elements[0].models, (std::vector<uint32_t>{0x0000, 0x1000, 0x01660001}));
    EXPECT_EQ(c.elements[1].location, 0x0101);
    EXPECT_EQ(c.elements[1].models, (std::vector<uint32_t>{0x1300}));
}

}  // namespace
