/*
 * Pins the wire format of outgoing access messages byte by byte, and the canonical form of model
 * ids. Table rows hold a factory made by config() or model() beside the expected opcode and
 * parameters; a loop builds each message and compares the two separately. The same loops check
 * which key a message asks for: configuration messages must not use an AppKey, while model
 * messages must report the index that model() gave them.
 */
#include "access/AccessMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Sixteen different bytes, so a key written reversed, shifted or cut short cannot pass by chance.
const std::array<uint8_t, 16> kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Builds the expected parameters of a message that ends in the key: `head` is what comes before
// it. `head` is a copy, so the caller's bytes stay as they were.
ByteVector withKey(ByteVector head) {
    head.insert(head.end(), kKey.begin(), kKey.end());
    return head;
}

// `make` defers construction to the loop, so a failure while building a message is reported under
// the row's name.
struct ConfigCase {
    std::string name;
    std::function<std::unique_ptr<IConfigMessageTx>()> make;
    ByteVector opcode;
    ByteVector params;
};

// The arguments are copied into the closure, since the temporaries in the table are gone when it
// runs. Their types are deduced, which is why the rows spell out uint16_t{...} and the like.
template <typename M, typename... Args>
std::function<std::unique_ptr<IConfigMessageTx>()> config(Args... args) {
    return [=] { return std::make_unique<M>(args...); };
}

TEST(ConfigMessages, encode_byte_exact) {
    // Multi-byte values go out low byte first. Two 12-bit key indexes share three bytes: NetKey
    // 0x123 and AppKey 0x456 form 0x456123, sent as 23 61 45. Higher bits are cut, so 0xF001 and
    // 0xFFFF become 0x001 and 0xFFF, sent as 01 F0 FF. A SIG model id takes two bytes, a vendor id
    // four with the company first: 0x01660001 gives 66 01 01 00, and so does its swapped form
    // 0x00010166.
    const ConfigCase cases[] = {
        {"composition_get", config<CompositionDataGetMessage>(uint8_t{0}), {0x80, 0x08}, {0x00}},
        {"appkey_add_packs_indexes", config<AppKeyAddMessage>(uint16_t{0x123}, uint16_t{0x456}, kKey), {0x00},
         withKey({0x23, 0x61, 0x45})},
        {"appkey_add_masks_to_12_bits", config<AppKeyAddMessage>(uint16_t{0xF001}, uint16_t{0xFFFF}, kKey), {0x00},
         withKey({0x01, 0xF0, 0xFF})},
        {"appkey_delete", config<ConfigAppKeyDeleteMessage>(uint16_t{0x123}, uint16_t{0x456}), {0x80, 0x00},
         {0x23, 0x61, 0x45}},
        {"appkey_get", config<ConfigAppKeyGetMessage>(uint16_t{0x0ABC}), {0x80, 0x01}, {0xBC, 0x0A}},
        {"bind_sig_model", config<ConfigModelAppBindMessage>(uint16_t{0x1234}, uint16_t{0x0102}, uint32_t{0x1000}),
         {0x80, 0x3D}, {0x34, 0x12, 0x02, 0x01, 0x00, 0x10}},
        {"bind_own_vendor_model",
         config<ConfigModelAppBindMessage>(uint16_t{0x0002}, uint16_t{0}, uint32_t{0x01660001}), {0x80, 0x3D},
         {0x02, 0x00, 0x00, 0x00, 0x66, 0x01, 0x01, 0x00}},
        {"bind_own_vendor_model_swapped",
         config<ConfigModelAppBindMessage>(uint16_t{0x0002}, uint16_t{0}, uint32_t{0x00010166}), {0x80, 0x3D},
         {0x02, 0x00, 0x00, 0x00, 0x66, 0x01, 0x01, 0x00}},
        {"bind_other_vendor_model",
         config<ConfigModelAppBindMessage>(uint16_t{0x0002}, uint16_t{0}, uint32_t{0x12340005}), {0x80, 0x3D},
         {0x02, 0x00, 0x00, 0x00, 0x34, 0x12, 0x05, 0x00}},
        {"unbind", config<ConfigModelAppUnbindMessage>(uint16_t{0x0010}, uint16_t{0x0FFF}, uint32_t{0x1300}),
         {0x80, 0x3F}, {0x10, 0x00, 0xFF, 0x0F, 0x00, 0x13}},
        {"subscription_add", config<ConfigModelSubscriptionAddMessage>(uint16_t{0x0010}, uint16_t{0xC001}, uint32_t{0x1000}),
         {0x80, 0x1B}, {0x10, 0x00, 0x01, 0xC0, 0x00, 0x10}},
        {"subscription_delete_vendor",
         config<ConfigModelSubscriptionDeleteMessage>(uint16_t{0x0010}, uint16_t{0xC001}, uint32_t{0x01660002}),
         {0x80, 0x1C}, {0x10, 0x00, 0x01, 0xC0, 0x66, 0x01, 0x02, 0x00}},
        {"publication_set",
         config<ConfigModelPublicationSetMessage>(uint16_t{0x0010}, uint16_t{0xC002}, uint16_t{0x0123}, uint8_t{7},
                                                  uint8_t{0x41}, uint8_t{0x2A}, uint32_t{0x1000}),
         {0x03}, {0x10, 0x00, 0x02, 0xC0, 0x23, 0x01, 0x07, 0x41, 0x2A, 0x00, 0x10}},
        {"virtual_publication_set",
         config<PublicationVirtualAddressSetMessage>(uint16_t{0x0010}, uint32_t{0x1000}, kKey, uint16_t{0x0923},
                                                     uint8_t{1}, uint8_t{5}, uint8_t{0x12}, uint8_t{2}, uint8_t{3}),
         {0x80, 0x1A},
         [] {
             // The key takes the place of a two-byte publish address, after the element address.
             ByteVector v{0x10, 0x00};
             v.insert(v.end(), kKey.begin(), kKey.end());
             // AppKey index 0x0923 with the credential flag in bit 12 is 0x1923, sent as 23 19.
             // TTL and period follow as 05 and 12. The retransmit byte holds the count 2 in its
             // low three bits and the steps 3 above them: 3 * 8 + 2 = 0x1A. The model id comes
             // last, although the constructor takes it second.
             v.insert(v.end(), {0x23, 0x19, 0x05, 0x12, 0x1A, 0x00, 0x10});
             return v;
         }()},
        {"gatt_proxy_get", config<ConfigGattProxyGetMessage>(), {0x80, 0x12}, {}},
        {"gatt_proxy_set", config<ConfigGattProxySetMessage>(uint8_t{1}), {0x80, 0x13}, {0x01}},
        {"node_reset", config<ConfigNodeResetMessage>(), {0x80, 0x49}, {}},
    };
    for (const auto& c : cases) {
        // The loop runs many rows in one test, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        auto m = c.make();
        EXPECT_EQ(m->opcodeBytes(), c.opcode);
        EXPECT_EQ(m->paramBytes(), c.params);
        EXPECT_FALSE(m->forceSegmented());
        // Configuration messages are secured with the node's device key, so asking for an AppKey
        // here would make them unreadable to the node.
        EXPECT_FALSE(m->usesAppKey());
    }
}

// Differs from ConfigCase in the interface it builds, which also exposes the AppKey index and the
// extra value checked below.
struct ModelCase {
    std::string name;
    std::function<std::unique_ptr<IAccessMessageTx>()> make;
    ByteVector opcode;
    ByteVector params;
};

// Passes 0x0042 as the first constructor argument of each message, so the rows list only what
// follows the AppKey index. The loop below expects the same number; change both together.
template <typename M, typename... Args>
std::function<std::unique_ptr<IAccessMessageTx>()> model(Args... args) {
    return [=] { return std::make_unique<M>(uint16_t{0x0042}, args...); };
}

TEST(ModelMessages, encode_byte_exact) {
    // A value no other field in the table uses, so a transaction id in the wrong place shows at
    // once.
    const uint8_t tid = 0x7E;
    // The `true` argument appends transition time and delay: on/off 0 gives 00 7E 41 05, and
    // without it the message ends at the transaction id. Signed values are two's complement, so -2
    // is FE FF. A property id is sent even when it is 0 or its value is empty. Vendor opcodes keep
    // the low six bits and set the top two: 0x2F becomes EF and 0x4F becomes CF, followed by the
    // company id, low byte first.
    const ModelCase cases[] = {
        {"onoff_get", model<GenericOnOffGetMessage>(), {0x82, 0x01}, {}},
        {"onoff_set", model<GenericOnOffSetMessage>(uint8_t{1}, tid), {0x82, 0x02}, {0x01, 0x7E}},
        {"onoff_set_transition", model<GenericOnOffSetMessage>(uint8_t{0}, tid, true, uint8_t{0x41}, uint8_t{0x05}),
         {0x82, 0x02}, {0x00, 0x7E, 0x41, 0x05}},
        {"onoff_set_unack", model<GenericOnOffSetUnackMessage>(uint8_t{1}, tid), {0x82, 0x03}, {0x01, 0x7E}},
        {"onpowerup_get", model<GenericOnPowerUpGetMessage>(), {0x82, 0x11}, {}},
        {"onpowerup_set", model<GenericOnPowerUpSetMessage>(uint8_t{2}), {0x82, 0x13}, {0x02}},
        {"onpowerup_set_unack", model<GenericOnPowerUpSetUnackMessage>(uint8_t{1}), {0x82, 0x14}, {0x01}},
        {"lightness_get", model<LightLightnessGetMessage>(), {0x82, 0x4B}, {}},
        {"lightness_set", model<LightLightnessSetMessage>(uint16_t{0xBEEF}, tid), {0x82, 0x4C}, {0xEF, 0xBE, 0x7E}},
        {"lightness_set_transition",
         model<LightLightnessSetMessage>(uint16_t{0x0102}, tid, true, uint8_t{0x0A}, uint8_t{0x00}), {0x82, 0x4C},
         {0x02, 0x01, 0x7E, 0x0A, 0x00}},
        {"lightness_range_get", model<LightLightnessRangeGetMessage>(), {0x82, 0x57}, {}},
        {"lightness_range_set", model<LightLightnessRangeSetMessage>(uint16_t{0x0001}, uint16_t{0xFFFF}),
         {0x82, 0x5B}, {0x01, 0x00, 0xFF, 0xFF}},
        {"ctl_temperature_get", model<LightCtlTemperatureGetMessage>(), {0x82, 0x61}, {}},
        {"ctl_temperature_set", model<LightCtlTemperatureSetMessage>(uint16_t{0x0320}, int16_t{-2}, tid),
         {0x82, 0x64}, {0x20, 0x03, 0xFE, 0xFF, 0x7E}},
        {"ctl_temperature_set_transition",
         model<LightCtlTemperatureSetMessage>(uint16_t{0x4E20}, int16_t{0x0100}, tid, true, uint8_t{1}, uint8_t{2}),
         {0x82, 0x64}, {0x20, 0x4E, 0x00, 0x01, 0x7E, 0x01, 0x02}},
        {"ctl_temperature_range_get", model<LightCtlTemperatureRangeGetMessage>(), {0x82, 0x62}, {}},
        {"ctl_temperature_range_set", model<LightCtlTemperatureRangeSetMessage>(uint16_t{0x0320}, uint16_t{0x4E20}),
         {0x82, 0x6B}, {0x20, 0x03, 0x20, 0x4E}},
        {"ctl_get", model<LightCtlGetMessage>(), {0x82, 0x5D}, {}},
        {"ctl_set", model<LightCtlSetMessage>(uint16_t{0x1234}, uint16_t{0x0320}, int16_t{-1}, tid), {0x82, 0x5E},
         {0x34, 0x12, 0x20, 0x03, 0xFF, 0xFF, 0x7E}},
        {"ctl_set_transition",
         model<LightCtlSetMessage>(uint16_t{0x1234}, uint16_t{0x0320}, int16_t{0}, tid, true, uint8_t{3}, uint8_t{4}),
         {0x82, 0x5E}, {0x34, 0x12, 0x20, 0x03, 0x00, 0x00, 0x7E, 0x03, 0x04}},
        {"hsl_get", model<LightHslGetMessage>(), {0x82, 0x6D}, {}},
        {"hsl_set", model<LightHslSetMessage>(uint16_t{0x0102}, uint16_t{0x0304}, uint16_t{0x0506}, tid),
         {0x82, 0x76}, {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x7E}},
        {"hsl_set_transition",
         model<LightHslSetMessage>(uint16_t{0x0102}, uint16_t{0x0304}, uint16_t{0x0506}, tid, true, uint8_t{9},
                                   uint8_t{8}),
         {0x82, 0x76}, {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x7E, 0x09, 0x08}},
        {"lc_property_get", model<LightLcPropertyGetMessage>(uint16_t{0x002B}), {0x82, 0x9D}, {0x2B, 0x00}},
        {"lc_property_set", model<LightLcPropertySetMessage>(uint16_t{0x002B}, ByteVector{0x10, 0x20, 0x30}), {0x62},
         {0x2B, 0x00, 0x10, 0x20, 0x30}},
        {"lc_property_set_empty_value", model<LightLcPropertySetMessage>(uint16_t{0x002B}, ByteVector{}), {0x62},
         {0x2B, 0x00}},
        {"sensor_descriptor_get", model<SensorDescriptorGetMessage>(), {0x82, 0x30}, {}},
        {"sensor_get_carries_property", model<SensorGetMessage>(uint16_t{0x004D}), {0x82, 0x31}, {0x4D, 0x00}},
        {"sensor_get_property_zero", model<SensorGetMessage>(uint16_t{0}), {0x82, 0x31}, {0x00, 0x00}},
        {"sensor_setting_get", model<SensorSettingGetMessage>(uint16_t{0x004D}, uint16_t{0x0102}), {0x82, 0x36},
         {0x4D, 0x00, 0x02, 0x01}},
        {"sensor_setting_set", model<SensorSettingSetMessage>(ByteVector{0x4D, 0x00, 0x02, 0x01, 0xAA}), {0x59},
         {0x4D, 0x00, 0x02, 0x01, 0xAA}},
        {"vendor_statistics", model<VendorSetMessage>(uint16_t{0x0166}, ByteVector{0x01, 0x02}, uint8_t{0x2F}),
         {0xEF, 0x66, 0x01}, {0x01, 0x02}},
        {"vendor_firmware_update", model<VendorSetMessage>(uint16_t{0x1234}, ByteVector{}, uint8_t{0x0F}),
         {0xCF, 0x34, 0x12}, {}},
        {"vendor_opcode_high_bits_dropped", model<VendorSetMessage>(uint16_t{0x0166}, ByteVector{}, uint8_t{0x4F}),
         {0xCF, 0x66, 0x01}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = c.make();
        // Opcode and parameters are compared apart, so a byte that slips from one into the other
        // fails both checks.
        EXPECT_EQ(m->opcodeBytes(), c.opcode);
        EXPECT_EQ(m->paramBytes(), c.params);
        EXPECT_FALSE(m->forceSegmented());
        EXPECT_TRUE(m->usesAppKey());
        // Shows that the index from model() reaches the message and is not mixed up with the first
        // payload argument.
        EXPECT_EQ(m->appKeyIndexValue(), 0x0042);
        EXPECT_EQ(m->extraValue(), nullptr);
    }
}

// The canonical form of a vendor id has the company in the high half and the model in the low
// half. Input may come either way round, and the hint, a company id, helps to tell which half is
// which.
TEST(ModelIds, canonical_form_with_and_without_hint) {
    struct Case {
        uint32_t id;
        uint16_t hint;
        uint32_t expected;
    };
    // With hint 0x1234, 0x00051234 has the company in its low half and is swapped to 0x12340005.
    // Without a matching hint, 0x0166 in the low half causes the swap instead, as in 0x00010166.
    // The hint is tried first: 0x01660005 with hint 0x0005 turns into 0x00050166, although 0x0166
    // already stood in the high half.
    const Case cases[] = {
        {0x00001000, 0x0166, 0x00001000},  // SIG ids never change
        {0x0000FFFF, 0xFFFF, 0x0000FFFF},
        {0x01660001, 0, 0x01660001},
        {0x00010166, 0, 0x01660001},
        {0x12340005, 0, 0x12340005},  // no clue: as given
        {0x00051234, 0x1234, 0x12340005},
        {0x12340005, 0x1234, 0x12340005},
        {0x01660005, 0x0005, 0x00050166},  // the node's own company id beats ours
        {0x00050166, 0x7777, 0x01660005},  // a hint that matches neither half falls back
    };
    for (const auto& c : cases) {
        // The trace prints the id in decimal: 0x01660001 shows as 23461889.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(canonicalModelId(c.id, c.hint), c.expected);
    }
    // Encoding brings the id into canonical form by itself, without a hint, before writing the
    // company and then the model.
    EXPECT_EQ(encodeModelId(0x00010166), (ByteVector{0x66, 0x01, 0x01, 0x00}));
    // Id 0 is an ordinary SIG id and still takes two bytes; it is not treated as absent.
    EXPECT_EQ(encodeModelId(0x0000), (ByteVector{0x00, 0x00}));
}

}  // namespace
