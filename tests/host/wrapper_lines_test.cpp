/*
 * Pins down what the free functions behind the wrapper's log lines and argument handling return
 * for given inputs. One group turns provisioning, configuration, generic, sensor, lighting and
 * vendor events into text, compared character by character, including the mixed upper and lower
 * case of the hex digits. Another group checks ranges, builds parameter bytes, picks the next
 * group address and reads a device back from its texts. The last test sorts scanned proxy
 * advertisers and matches them with known nodes. Tests share no state; small builders fill in the
 * events and records.
 */
#include <gtest/gtest.h>

#include "host/WrapperLines.h"
#include "mesh/Formatting.h"

using namespace wrapperlines;

namespace {

TEST(WrapperLines, prov_done_text_names_the_flags_in_a_fixed_order) {
    // Without flags just the bare word is left; a caller waiting for the end of a run has to treat
    // that as no result yet.
    EXPECT_EQ(provDoneText(0), "ProvDone");
    EXPECT_EQ(provDoneText(ProvFlagWait), "ProvDone WAIT");
    // The order in which the flags are combined does not matter; the text goes WAIT, OK, TIMEOUT,
    // ERROR.
    EXPECT_EQ(provDoneText(ProvFlagOk | ProvFlagWait), "ProvDone WAIT OK");
    EXPECT_EQ(provDoneText(ProvFlagError | ProvFlagTimeout), "ProvDone TIMEOUT ERROR");
    EXPECT_EQ(provDoneText(0x0F), "ProvDone WAIT OK TIMEOUT ERROR");
}

TEST(WrapperLines, found_device_mac_is_shown_last_byte_first) {
    EXPECT_EQ(foundDeviceMacText({0x01, 0x02, 0x03, 0x04, 0x05, 0x06}), "06:05:04:03:02:01");
}

TEST(WrapperLines, configuration_line_keeps_the_lower_case_unicast_prefix) {
    CfgUiEvent e;
    e.op = CfgOp::GattProxyGet;
    e.phase = CfgPhase::Done;
    e.unicast = 0x00ab;
    e.status = 1;
    // The case is mixed within one line: the unicast digits are upper case (00AB) while the status
    // digits are lower case (fe in the next check).
    EXPECT_EQ(cfgEventLine(e, "enabled"), "[CFG] DONE op=11 uni=0x00AB st=0x01 enabled");
    e.phase = 1;
    e.status = 0xFE;
    EXPECT_EQ(cfgEventLine(e, "x"), "[CFG] PROG op=11 uni=0x00AB st=0xfe x");
    // A phase without a name prints "?" instead of failing. Eight characters reach just past it
    // and its space.
    e.phase = 7;
    EXPECT_EQ(cfgEventLine(e, "x").left(8), "[CFG] ? ");
    EXPECT_EQ(batchTtlFinishedLine(5, 0, 7), "[CFG] Batch Set TTL finished total=5 success=0 failed=7");
}

TEST(WrapperLines, generic_line_appends_only_what_the_event_carries) {
    GenericUiEvent e;
    e.op = GenericUiEvent::OnOffSet;
    e.dst = 0x0005;
    e.on = 1;
    e.tid = 42;
    // No phase was set, so the default prints START, and src is left out while it is 0.
    EXPECT_EQ(genericEventLine(e), "[GEN] START op=OnOffSet dst=0X0005 appKey=0X0000 on=1 tid=42");
    e.phase = GenericUiEvent::Fail;
    e.src = 0x0005;
    e.hasOnOff = e.hasTargetOnOff = e.hasRemainingTime = e.hasOnPowerUp = true;
    // Whether a field is printed depends on its has-flag, not its value: false still gives
    // present=0.
    e.presentOnOff = false;
    e.targetOnOff = true;
    e.remainingTime = 0x4A;
    e.onPowerUp = 2;
    e.status = 4;
    EXPECT_EQ(genericEventLine(e), "[GEN] FAIL op=OnOffSet dst=0X0005 appKey=0X0000 on=1 tid=42 src=0X0005 present=0 "
                                   "target=1 rem=0x4a on_power_up=2 err=4");
    // The status is still 4 from the step above, but a Done line leaves err out. src stays because
    // it is still set.
    e.op = 9;
    e.phase = GenericUiEvent::Done;
    e.hasOnOff = e.hasTargetOnOff = e.hasRemainingTime = e.hasOnPowerUp = false;
    EXPECT_EQ(genericEventLine(e), "[GEN] DONE op=Unknown dst=0X0005 appKey=0X0000 on=1 tid=42 src=0X0005");
}

TEST(WrapperLines, sensor_line_appends_only_what_the_event_carries) {
    SensorUiEvent e;
    e.op = SensorUiEvent::SettingSet;
    e.phase = SensorUiEvent::Start;
    e.dst = 0x0005;
    e.appKeyIndex = 1;
    e.propertyId = 0x0074;
    EXPECT_EQ(sensorEventLine(e), "[SENSOR] START op=SettingSet dst=0X0005 appKey=0X0001 prop=0X0074");

    e.phase = SensorUiEvent::Fail;
    e.src = 0x0005;
    e.hasValue = true;
    // The raw bytes are printed in their given order, 0A FF. Read low byte first they are 0xFF0A =
    // 65290, the scalar set below, which the function takes from the event.
    e.raw = {0x0a, 0xff};
    e.hasScalar = true;
    e.scalar = 65290;
    e.status = -3;
    EXPECT_EQ(sensorEventLine(e), "[SENSOR] FAIL op=SettingSet dst=0X0005 appKey=0X0001 prop=0X0074 src=0X0005 "
                                  "raw=[0A FF] scalar=65290 err=-3");
    e.op = SensorUiEvent::None;
    e.phase = 9;
    // Neither the unknown phase nor the operation None is an error; 27 characters end at the first
    // digit of dst.
    EXPECT_EQ(sensorEventLine(e).left(27), "[SENSOR] ? op=Unknown dst=0");
}

struct LightCase {
    // Streamed into the failure message, since the cases share one EXPECT in a loop.
    const char* name;
    LightingUiEvent event;
    const char* tail;  // after "[LIGHT] DONE dst=0X0005 appKey=0X0000 tid=7"
};

// Fills in the value fields for every operation, so that each case also proves which of them its
// line leaves out.
LightingUiEvent lightEvent(uint8_t op) {
    LightingUiEvent e;
    e.op = op;
    e.phase = LightingUiEvent::Done;
    e.dst = 5;
    e.tid = 7;
    e.lightness = 1000;
    e.hue = 2000;
    e.saturation = 3000;
    e.temperature = 4000;
    e.deltaUv = -5;
    return e;
}

TEST(WrapperLines, lighting_line_by_operation) {
    std::vector<LightCase> cases;
    cases.push_back({"lightness set", lightEvent(LightingUiEvent::LightnessSet), " lightness=1000"});
    // No has-flag is set and a get has no values to send, so nothing follows tid although
    // lightness, hue and the others are filled in.
    cases.push_back({"range get without range", lightEvent(LightingUiEvent::LightnessRangeGet), ""});
    {
        auto e = lightEvent(LightingUiEvent::CtlTemperatureRangeSet);
        e.hasRange = true;
        e.rangeMin = 800;
        e.rangeMax = 20000;
        e.hasRangeStatus = true;
        e.rangeStatus = 1;
        cases.push_back({"range set", e, " rangeMin=800 rangeMax=20000 status=1"});
    }
    // Lightness 1000 is set here too but belongs to the full CTL set, the next case, not to the
    // temperature set.
    cases.push_back({"ctl temperature set", lightEvent(LightingUiEvent::CtlTemperatureSet),
                     " temperature=4000 deltaUv=-5"});
    cases.push_back({"ctl set", lightEvent(LightingUiEvent::CtlSet), " lightness=1000 temperature=4000 deltaUv=-5"});
    cases.push_back({"hsl set", lightEvent(LightingUiEvent::HslSet), " lightness=1000 hue=2000 saturation=3000"});
    {
        auto e = lightEvent(LightingUiEvent::CtlGet);
        e.src = 0x0005;
        // Hue and saturation are flagged on a CTL get and still printed: status fields follow
        // their flags, not the operation.
        e.hasPresentLightness = e.hasPresentHue = e.hasPresentSaturation = true;
        // The single hasTarget flag brings lightness, temperature and deltaUv targets together.
        e.hasPresentTemperature = e.hasPresentDeltaUv = e.hasTarget = e.hasRemainingTime = true;
        e.presentLightness = 1;
        e.presentHue = 2;
        e.presentSaturation = 3;
        e.presentTemperature = 4;
        e.presentDeltaUv = -6;
        e.targetLightness = 7;
        e.targetTemperature = 8;
        e.targetDeltaUv = -9;
        e.remainingTime = 0x0a;
        cases.push_back({"status fields in order", e,
                         " src=0X0005 presentLightness=1 presentHue=2 presentSaturation=3 presentTemperature=4 "
                         "presentDeltaUv=-6 targetLightness=7 targetTemperature=8 targetDeltaUv=-9 rem=0x0a"});
    }
    {
        auto e = lightEvent(LightingUiEvent::LightnessGet);
        // A status on a Done event is dropped; the failed event after the loop shows the same
        // field as err.
        e.status = 4;
        cases.push_back({"error only on fail (done)", e, ""});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(lightingEventLine(c.event), QStringLiteral("[LIGHT] DONE dst=0X0005 appKey=0X0000 tid=7") + c.tail)
            << c.name;
    }
    auto failed = lightEvent(LightingUiEvent::LightnessGet);
    failed.phase = LightingUiEvent::Fail;
    failed.status = -4;
    EXPECT_EQ(lightingEventLine(failed), "[LIGHT] FAIL dst=0X0005 appKey=0X0000 tid=7 err=-4");
}

TEST(WrapperLines, firmware_update_line_spells_out_the_payload) {
    // Numbers go into the payload as hex with the company low byte first: 0x0166 becomes 6601, 64
    // blocks become 40 and start block 7 becomes 07.
    EXPECT_EQ(firmwareUpdateRequestLine(5, 0, 0x0166, 64, 7),
              "[VENDOR] OTA bootloader request dst=0X0005 appKey=0X0000 company=0X0166 eraseBlocks=40 startBlock=07 "
              "payload=CF6601FF400701");
    // Digits that come from arguments are lower case (b2a1, ff), while the surrounding CF and FF
    // stay upper case.
    EXPECT_TRUE(firmwareUpdateRequestLine(0x7FFF, 0x0ABC, 0xA1B2, 255, 0)
                    .endsWith("company=0XA1B2 eraseBlocks=ff startBlock=00 payload=CFb2a1FFff0001"));
}

TEST(WrapperLines, vendor_argument_ranges) {
    EXPECT_TRUE(vendorAddressArgumentsValid(1, 0, 0));
    EXPECT_TRUE(vendorAddressArgumentsValid(0x7FFF, 0xFFFF, 0xFFFF));
    // Destinations must be unicast addresses, 1 to 0x7FFF. The arguments are wide enough to hold
    // -1 and 0x10000, so they have to be refused before narrowing to 16 bits, where 0x10000 would
    // turn into 0.
    for (int dst : {0, 0x8000, -1}) EXPECT_FALSE(vendorAddressArgumentsValid(dst, 0, 0x0166)) << dst;
    EXPECT_FALSE(vendorAddressArgumentsValid(5, 0x10000, 0x0166));
    EXPECT_FALSE(vendorAddressArgumentsValid(5, -1, 0x0166));
    EXPECT_FALSE(vendorAddressArgumentsValid(5, 0, 0x10000));
}

TEST(WrapperLines, lc_timing_properties_and_their_parameters) {
    for (uint16_t p : {0x0036, 0x0037, 0x0038, 0x003A, 0x003B, 0x003C}) EXPECT_TRUE(isLcTimingProperty(p)) << p;
    // The timing properties are two runs of three with a gap: 0x0039 lies between them and is not
    // one.
    for (uint16_t p : {0x0035, 0x0039, 0x003D}) EXPECT_FALSE(isLcTimingProperty(p)) << p;
    // The property goes first, low byte first (3C 00), and the value bytes follow unchanged. With
    // no value the two ID bytes stand alone.
    EXPECT_EQ(bytesToHex(lcPropertyParameters(0x003C, {0x10, 0x27}), ' '), "3C 00 10 27");
    EXPECT_EQ(bytesToHex(lcPropertyParameters(0x0036, {}), ' '), "36 00");
}

GroupRecord group(uint16_t address, bool isVirtual = false) {
    GroupRecord g;
    g.address = address;
    g.isVirtual = isVirtual;
    return g;
}

TEST(WrapperLines, next_group_address) {
    EXPECT_EQ(nextGroupAddressText({}), "C000");
    // Virtual addresses do not count towards the highest one in use.
    EXPECT_EQ(nextGroupAddressText({group(0x8A3B, true)}), "C000");
    // One above the highest, wherever it stands in the list: C005 + 1 = C006. The gap from C002 to
    // C004 is not filled.
    EXPECT_EQ(nextGroupAddressText({group(0xC005), group(0xC000), group(0xC001)}), "C006");
    // Addresses from FF00 up are the fixed groups of Bluetooth mesh and are ignored, so the result
    // is C000 + 1.
    EXPECT_EQ(nextGroupAddressText({group(0xC000), group(0xFF00), group(0xFFFF)}), "C001");
    // FEFF is the last usable address, so nothing follows it and the text is empty, even though
    // lower addresses are free.
    EXPECT_EQ(nextGroupAddressText({group(0xC00F), group(0xFEFF)}), "");
    EXPECT_EQ(nextGroupAddressText({group(0xFEFE)}), "FEFF");
}

TEST(WrapperLines, picked_device_from_its_texts) {
    // Dashes are accepted in both texts. The MAC is stored reversed, so the FF at its end lands in
    // mac[0].
    auto d = foundDeviceFromTexts("00112233-4455-6677-8899-aabbccddeeff", "AA-BB-CC-DD-EE-FF", QString::fromUtf8("Lümen"),
                                  -300, 0x1'2345'6789LL, 4);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->uuid[0], 0x00);
    EXPECT_EQ(d->uuid[15], 0xff);
    EXPECT_EQ(d->mac[0], 0xFF);
    EXPECT_EQ(d->mac[5], 0xAA);
    // Values too wide for the record keep their low bits: -300 ends up as -44, and the time loses
    // its leading 1.
    EXPECT_EQ(d->rssi, static_cast<int8_t>(-300 & 0xFF));
    EXPECT_EQ(d->rxTime, 0x2345'6789u);
    EXPECT_EQ(d->index, 4);
    EXPECT_EQ(d->name, "L\xC3\xBCmen");

    // Each of these has one defect: 31 hex digits in the UUID, five MAC bytes, and a G that is not
    // a hex digit.
    EXPECT_FALSE(foundDeviceFromTexts("0011223344556677889aabbccddeeff", "AA:BB:CC:DD:EE:FF", "", 0, 0, 1));
    EXPECT_FALSE(foundDeviceFromTexts("00112233445566778899aabbccddeeff", "AA:BB:CC:DD:EE", "", 0, 0, 1));
    EXPECT_FALSE(foundDeviceFromTexts("00112233445566778899aabbccddeeff", "AA:BB:CC:DD:EE:FG", "", 0, 0, 1));
}

TEST(WrapperLines, model_identifiers_without_leading_zeros) {
    EXPECT_EQ(formatHex(0x1000), "0x1000");
    EXPECT_EQ(formatHex(2), "0x2");
    EXPECT_EQ(formatHex(0x0166000A), "0x166000A");
    // Zero keeps one digit when the leading zeros are cut.
    EXPECT_EQ(formatHex(0), "0x0");
}

}  // namespace

namespace {

GattProxyDeviceInfo advertiser(uint64_t address, int16_t rssi, const char* mac, const char* name = "") {
    GattProxyDeviceInfo d;
    d.address = address;
    d.rssi = rssi;
    d.mac = QString::fromLatin1(mac);
    d.name = QString::fromLatin1(name);
    return d;
}

TEST(WrapperLines, proxy_advertisers_strongest_first_then_known_nodes_then_by_address) {
    // Name and MAC differ from the scan in spaces and letter case, so a match proves that both are
    // normalised.
    UiNodeDetails lamp;
    lamp.unicast = 0x0007;
    lamp.name = "  Lamp ";
    lamp.mac = "c2:00:00:00:00:0b";
    const std::vector<GattProxyDeviceInfo> scanned = {
        advertiser(0xC2000000000A, -60, " c2:00:00:00:00:0a ", " one "),
        advertiser(0xC2000000000B, -60, "C2:00:00:00:00:0B"),
        advertiser(0x0080E127F491, -20, "00:80:E1:27:F4:91"),  // never offered
        advertiser(0xC20000000009, -70, ""),
        advertiser(0xC2000000000C, -50, "C2:00:00:00:00:0C"),
        advertiser(0xC20000000009, -90, "C2:00:00:00:00:09", "again"),
    };
    const GattProxyDevices found = gattProxyDeviceList(scanned, {lamp});
    QStringList order;
    for (const UiGattProxyDevice& d : found.list) order << d.addressText;
    // At -60 two devices tie: the one ending in 0B belongs to the lamp and goes before 0A in spite
    // of its higher address. The -20 entry would lead the list if it were offered.
    EXPECT_EQ(order, (QStringList{"C2:00:00:00:00:0C", "C2:00:00:00:00:0B", "C2:00:00:00:00:0A", "C2:00:00:00:00:09",
                                  "C2:00:00:00:00:09"}));
    EXPECT_EQ(found.list[1].unicast, 0x0007);
    EXPECT_EQ(found.list[1].nodeName, "Lamp");
    EXPECT_EQ(found.list[2].name, "one");
    // The list keeps both entries for the address ending in 09, one of which had no MAC text and
    // got it from the number. The map holds one per address, and the later one, "again", wins.
    EXPECT_EQ(found.byAddress.size(), 4);
    EXPECT_EQ(found.byAddress.value(0xC20000000009).name, "again");
    EXPECT_FALSE(found.byAddress.contains(0x0080E127F491));

    // A known node is shown by its address; a device without one is shown by its quoted name.
    EXPECT_EQ(gattProxyCandidateLine(2, found.list[1]),
              "[GATT] scan candidate #2 mac=C2:00:00:00:00:0B rssi=-60 node=0X0007");
    EXPECT_EQ(gattProxyCandidateLine(3, found.list[2]), "[GATT] scan candidate #3 mac=C2:00:00:00:00:0A rssi=-60 name=\"one\"");
}

}  // namespace
