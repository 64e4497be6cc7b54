// Each request slot: its audit record, then the request on air with the
// arguments in the order the slot was given them, as the lamp behind the
// simulated dongle decrypts it.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QMetaObject>

#include <mutex>

#include "support/DebugCapture.h"
#include "support/WrapperRig.h"

using namespace wrappertest;

namespace {

using Bytes = std::vector<uint8_t>;

// One row of a test table. expectSent runs the call on a fresh wrapper, then compares the audit
// object with the newest record and sent with the first message the lamp got. In sent, the flag
// after the bytes is true in the configuration rows and false in the other rows that give it. The
// number after the flag is the index of the 0 that ends the bytes, where Mesh set messages carry
// their transaction number, as 2 in {0x34, 0x12, 0}; the vendor rows pass -1.
struct SlotCase {
    const char* name;
    std::function<void(MeshHostWrapper&)> call;
    // Earlier records are not compared, so a call may write some first, as the configuration rows
    // do when they select the node.
    QJsonObject audit;  // the last audit record of the call
    hosttest::Sent sent;
};

using hosttest::vendorOpcode;

// Builds an expected audit record. The details key is left out when there is nothing to put in it,
// because records are compared as whole JSON texts and an empty details object would make them
// differ.
QJsonObject audit(const char* kind, const char* action, const QJsonObject& details = {}) {
    QJsonObject r{{"kind", kind}, {"action", action}};
    if (!details.isEmpty()) r.insert("details", details);
    return r;
}

// Expected record of a command to the lamp with application key index 0; more adds the fields of
// the slot under test. A key in more that repeats dst or app_key_index would replace it, as
// QJsonObject keeps one value per key. A row with another destination has to build its record with
// audit directly, as genericOnOffSetUnack does for the group 0XC005.
QJsonObject command(const char* action, const QJsonObject& more = {}) {
    QJsonObject d{{"dst", "0X0100"}, {"app_key_index", 0}};
    for (auto it = more.begin(); it != more.end(); ++it) d.insert(it.key(), it.value());
    return audit("command", action, d);
}

// Records are compared as compact strings so that a failed check prints both in full. QJsonObject
// keeps its keys sorted, so the order in which a test inserts them has no effect on the text.
std::string text(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// Takes one row from the call to the reception by the lamp. A failing ASSERT returns from this
// function alone, so the loop in the test goes on with the next row, and the trace tells which row
// failed.
void expectSent(const SlotCase& c) {
    SCOPED_TRACE(c.name);
    // A rig per row keeps the audit records, the selected node and the received messages of one
    // row out of the next.
    WrapperRig rig;
    c.call(*rig.h.wrapper);
    // Must stop here when nothing was recorded: back() on an empty vector is undefined. The same
    // holds for front() and the second ASSERT below.
    ASSERT_FALSE(rig.h.audits.empty());
    EXPECT_EQ(text(rig.h.audits.back()), text(c.audit));
    const std::vector<AccessRxEvent> got = rig.lampGot(1);
    ASSERT_FALSE(got.empty());
    // Looks at the first message alone; how many arrived is not checked here, unlike in the test
    // of bad arguments, which demands exactly one.
    hosttest::expectReceived(got.front(), c.sent);
}

// Gives the raw-value slots their Qt list; received params are compared as Bytes, the standard
// vector.
QList<quint8> bytes(std::initializer_list<quint8> b) { return QList<quint8>(b); }

// The value given to a set slot becomes the first payload byte: true gives 0x01, false gives 0x00
// and power-up state 2 gives 0x02. The OnOff set messages have a second byte for the transaction
// number, the OnPowerUp ones do not. The unacknowledged OnOff row uses the group address, so the
// table covers a destination other than the lamp's own address too.
TEST(WrapperCommands, generic_slots_pass_the_state_they_are_given) {
    const SlotCase cases[] = {
        {"genericOnOffGet", [](MeshHostWrapper& w) { w.genericOnOffGet(kLamp, 0); }, command("generic_onoff_get"),
         {kLamp, 0x8201, {}}},
        {"genericOnOffSet", [](MeshHostWrapper& w) { w.genericOnOffSet(kLamp, 0, true); },
         command("generic_onoff_set", {{"on", true}}), {kLamp, 0x8202, {0x01, 0}, false, 1}},
        {"genericOnOffSetUnack", [](MeshHostWrapper& w) { w.genericOnOffSetUnack(kLampGroup, 0, false); },
         audit("command", "generic_onoff_set_unack", {{"dst", "0XC005"}, {"app_key_index", 0}, {"on", false}}),
         {kLampGroup, 0x8203, {0x00, 0}, false, 1}},
        {"genericOnPowerUpGet", [](MeshHostWrapper& w) { w.genericOnPowerUpGet(kLamp, 0); },
         command("generic_onpowerup_get"), {kLamp, 0x8211, {}}},
        {"genericOnPowerUpSet", [](MeshHostWrapper& w) { w.genericOnPowerUpSet(kLamp, 0, 2); },
         command("generic_onpowerup_set", {{"on_power_up_state", 2}}), {kLamp, 0x8213, {0x02}}},
        {"genericOnPowerUpSetUnack", [](MeshHostWrapper& w) { w.genericOnPowerUpSetUnack(kLamp, 0, 1); },
         command("generic_onpowerup_set_unack", {{"on_power_up_state", 1}}), {kLamp, 0x8214, {0x01}}},
    };
    for (const auto& c : cases) expectSent(c);
}

// Numbers go on air as 16 bits, low byte first. In the lightLightnessSet row the lightness 0x11234
// loses its top bit and becomes 0x1234, sent as 34 12, while the audit still holds 0x11234. The
// destination 0x10000 + kLamp shrinks to 0x0100, and there the audit shows the narrowed address.
// Negative deltas go out in two's complement: -7 is 0xFFF9, sent as F9 FF.
TEST(WrapperCommands, lighting_slots_narrow_and_pass_their_arguments_in_order) {
    // Arguments of one call differ from each other, so two that change places show up in the
    // bytes. With minimum 0x0102 and maximum 0xF0F1 the lamp must get 02 01 F1 F0; swapped, it
    // would get F1 F0 02 01. When adding a row, avoid equal or zero arguments for the same reason.
    const SlotCase cases[] = {
        {"lightLightnessGet", [](MeshHostWrapper& w) { w.lightLightnessGet(kLamp, 0); }, command("light_lightness_get"),
         {kLamp, 0x824B, {}}},
        // The audit keeps the number received; the host gets its low 16 bits.
        {"lightLightnessSet", [](MeshHostWrapper& w) { w.lightLightnessSet(0x10000 + kLamp, 0, 0x11234); },
         command("light_lightness_set", {{"lightness", 0x11234}}), {kLamp, 0x824C, {0x34, 0x12, 0}, false, 2}},
        {"lightLightnessRangeGet", [](MeshHostWrapper& w) { w.lightLightnessRangeGet(kLamp, 0); },
         command("light_lightness_range_get"), {kLamp, 0x8257, {}}},
        {"lightLightnessRangeSet", [](MeshHostWrapper& w) { w.lightLightnessRangeSet(kLamp, 0, 0x0102, 0xF0F1); },
         command("light_lightness_range_set", {{"min", 0x0102}, {"max", 0xF0F1}}), {kLamp, 0x825B, {0x02, 0x01, 0xF1, 0xF0}}},
        {"lightCtlTemperatureGet", [](MeshHostWrapper& w) { w.lightCtlTemperatureGet(kLamp, 0); },
         command("light_ctl_temperature_get"), {kLamp, 0x8261, {}}},
        {"lightCtlTemperatureSet", [](MeshHostWrapper& w) { w.lightCtlTemperatureSet(kLamp, 0, 0x1388, -7); },
         command("light_ctl_temperature_set", {{"temperature", 0x1388}, {"delta_uv", -7}}),
         {kLamp, 0x8264, {0x88, 0x13, 0xF9, 0xFF, 0}, false, 4}},
        {"lightCtlTemperatureRangeGet", [](MeshHostWrapper& w) { w.lightCtlTemperatureRangeGet(kLamp, 0); },
         command("light_ctl_temperature_range_get"), {kLamp, 0x8262, {}}},
        {"lightCtlTemperatureRangeSet",
         [](MeshHostWrapper& w) { w.lightCtlTemperatureRangeSet(kLamp, 0, 0x0320, 0x4E20); },
         command("light_ctl_temperature_range_set", {{"min", 0x0320}, {"max", 0x4E20}}),
         {kLamp, 0x826B, {0x20, 0x03, 0x20, 0x4E}}},
        {"lightCtlGet", [](MeshHostWrapper& w) { w.lightCtlGet(kLamp, 0); }, command("light_ctl_get"), {kLamp, 0x825D, {}}},
        {"lightCtlSet", [](MeshHostWrapper& w) { w.lightCtlSet(kLamp, 0, 0x1111, 0x0C80, -2); },
         command("light_ctl_set", {{"lightness", 0x1111}, {"temperature", 0x0C80}, {"delta_uv", -2}}),
         {kLamp, 0x825E, {0x11, 0x11, 0x80, 0x0C, 0xFE, 0xFF, 0}, false, 6}},
        {"lightHslGet", [](MeshHostWrapper& w) { w.lightHslGet(kLamp, 0); }, command("light_hsl_get"), {kLamp, 0x826D, {}}},
        {"lightHslSet", [](MeshHostWrapper& w) { w.lightHslSet(kLamp, 0, 0x0A0B, 0x0C0D, 0x0E0F); },
         command("light_hsl_set", {{"lightness", 0x0A0B}, {"hue", 0x0C0D}, {"saturation", 0x0E0F}}),
         {kLamp, 0x8276, {0x0B, 0x0A, 0x0D, 0x0C, 0x0F, 0x0E, 0}, false, 6}},
    };
    for (const auto& c : cases) expectSent(c);
}

// Property identifiers go out low byte first, ahead of the value, whose bytes keep the order they
// were given in: 0x004D with 05 06 follows the setting identifier as 4D 00 0B 0A 05 06. The
// voltage and current slots take no identifier; they share opcode 0x8231 with sensorPropertyGet
// and fill in 0x005D and 0x005C themselves.
TEST(WrapperCommands, sensor_and_light_lc_slots_pass_property_ids_and_values) {
    // The two slots with raw values are audited differently: sensorSettingSet records just the
    // length, raw_len 2, whereas lightLcPropertySet records the bytes as spaced hex, "10 27 00".
    const SlotCase cases[] = {
        {"sensorDescriptorGet", [](MeshHostWrapper& w) { w.sensorDescriptorGet(kLamp, 0); },
         command("sensor_descriptor_get"), {kLamp, 0x8230, {}}},
        {"sensorPresentOutputVoltageGet", [](MeshHostWrapper& w) { w.sensorPresentOutputVoltageGet(kLamp, 0); },
         command("sensor_present_output_voltage_get"), {kLamp, 0x8231, {0x5D, 0x00}}},
        {"sensorPresentOutputCurrentGet", [](MeshHostWrapper& w) { w.sensorPresentOutputCurrentGet(kLamp, 0); },
         command("sensor_present_output_current_get"), {kLamp, 0x8231, {0x5C, 0x00}}},
        {"sensorPropertyGet", [](MeshHostWrapper& w) { w.sensorPropertyGet(kLamp, 0, 0x004D); },
         command("sensor_property_get", {{"property_id", "0X004D"}}), {kLamp, 0x8231, {0x4D, 0x00}}},
        {"sensorSettingGet", [](MeshHostWrapper& w) { w.sensorSettingGet(kLamp, 0, 0x004D, 0x0A0B); },
         command("sensor_setting_get", {{"sensor_property_id", "0X004D"}, {"setting_property_id", "0X0A0B"}}),
         {kLamp, 0x8236, {0x4D, 0x00, 0x0B, 0x0A}}},
        {"sensorSettingSet", [](MeshHostWrapper& w) { w.sensorSettingSet(kLamp, 0, 0x004D, 0x0A0B, bytes({0x05, 0x06})); },
         command("sensor_setting_set",
                 {{"sensor_property_id", "0X004D"}, {"setting_property_id", "0X0A0B"}, {"raw_len", 2}}),
         {kLamp, 0x59, {0x4D, 0x00, 0x0B, 0x0A, 0x05, 0x06}}},
        {"lightLcPropertyGet", [](MeshHostWrapper& w) { w.lightLcPropertyGet(kLamp, 0, 0x002B); },
         command("light_lc_property_get", {{"property_id", "0X002B"}}), {kLamp, 0x829D, {0x2B, 0x00}}},
        {"lightLcPropertySet", [](MeshHostWrapper& w) { w.lightLcPropertySet(kLamp, 0, 0x003C, bytes({0x10, 0x27, 0x00})); },
         command("light_lc_property_set", {{"property_id", "0X003C"}, {"value", "10 27 00"}}),
         {kLamp, 0x62, {0x3C, 0x00, 0x10, 0x27, 0x00}}},
    };
    for (const auto& c : cases) expectSent(c);
}

// The MAC is accepted with colons, with spaces or with no separators, and the audit shows it with
// colons in each case. On air its bytes are reversed, so 11:22:33:44:55:66 follows the leading
// bytes as 66 55 44 33 22 11. A company identifier that is left out becomes 0x0166.
TEST(WrapperCommands, vendor_slots_send_the_parsed_mac_and_the_company_id) {
    // The flag picks the first argument of vendorOpcode, and its default is opposite for the two
    // kinds of request. Statistics requests use 0x3F and change to 0x2F when the flag is true;
    // clear requests use 0x2F and change to 0x3F. The byte after 0x11 tells the clears apart: 0x00
    // is followed by a MAC, 0x01 stands alone and clears everything. For the firmware row, 64
    // blocks and start block 7 appear as 0x40 and 0x07.
    const SlotCase cases[] = {
        {"vendorRequestStatisticsData", [](MeshHostWrapper& w) { w.vendorRequestStatisticsData(kLamp, 0, "11:22:33:44:55:66"); },
         command("vendor_request_statistics_data", {{"vendor_company_id", "0X0166"},
                                                    {"mac", "11:22:33:44:55:66"},
                                                    {"use_set_data_start_byte", false}}),
         {kLamp, vendorOpcode(0x3F, 0x0166), {0x10, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, false, -1, 0x0166}},
        {"vendorRequestStatisticsData with the set-data start byte",
         [](MeshHostWrapper& w) { w.vendorRequestStatisticsData(kLamp, 0, "112233445566", 0x0ABC, true); },
         command("vendor_request_statistics_data", {{"vendor_company_id", "0X0ABC"},
                                                    {"mac", "11:22:33:44:55:66"},
                                                    {"use_set_data_start_byte", true}}),
         {kLamp, vendorOpcode(0x2F, 0x0ABC), {0x10, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, false, -1, 0x0ABC}},
        {"vendorClearStatisticsData",
         [](MeshHostWrapper& w) { w.vendorClearStatisticsData(kLamp, 0, "11 22 33 44 55 66"); },
         command("vendor_clear_statistics_data", {{"vendor_company_id", "0X0166"},
                                                  {"mac", "11:22:33:44:55:66"},
                                                  {"use_get_data_start_byte", false}}),
         {kLamp, vendorOpcode(0x2F, 0x0166), {0x11, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, false, -1, 0x0166}},
        {"vendorClearAllStatisticsData with the get-data start byte",
         [](MeshHostWrapper& w) { w.vendorClearAllStatisticsData(kLamp, 0, 0x0166, true); },
         command("vendor_clear_all_statistics_data",
                 {{"vendor_company_id", "0X0166"}, {"use_get_data_start_byte", true}}),
         {kLamp, vendorOpcode(0x3F, 0x0166), {0x11, 0x01}, false, -1, 0x0166}},
        {"vendorEnterFirmwareUpdateMode", [](MeshHostWrapper& w) { w.vendorEnterFirmwareUpdateMode(kLamp, 0); },
         command("vendor_enter_firmware_update_mode",
                 {{"vendor_company_id", "0X0166"}, {"erase_blocks", 64}, {"start_block", 7}}),
         {kLamp, vendorOpcode(0x0F, 0x0166), {0xFF, 0x40, 0x07, 0x01}, false, -1, 0x0166}},
    };
    for (const auto& c : cases) expectSent(c);
}

// Apart from the batch slot, these slots take no node address: the message goes to the node chosen
// with cfgSelectNode. The element is a separate argument that travels in the payload, which is why
// rows for element 0x0101 still expect kLamp as the destination and 01 01 as the first two bytes.
TEST(WrapperCommands, configuration_slots_reach_the_selected_node) {
    // Puts the node selection in front of a configuration call, since the rig of each row starts
    // anew. The selection writes its own audit record first, leaving the record of the call as the
    // newest.
    auto selected = [](std::function<void(MeshHostWrapper&)> call) {
        // The call is captured by value because the returned function is stored in the table and
        // runs after the parameter of this lambda is gone.
        return [call](MeshHostWrapper& w) {
            w.cfgSelectNode(kLamp);
            call(w);
        };
    };
    auto config = [](const char* action, const QJsonObject& details = {}) { return audit("config", action, details); };
    // Shared by the bind and unbind rows, which differ in action and opcode but not in details.
    // Note the two spellings: addresses are written with 0X, the model identifier with 0x.
    const QJsonObject bind{{"element", "0X0101"}, {"model_id", "0x1300"}, {"app_key_index", 1}};
    const QJsonObject sub{{"element", "0X0101"}, {"model_id", "0x1300"}, {"addr", "0XC005"}};
    // Two key indexes of 12 bits share three bytes: network key 0 and application key 1 make 1 <<
    // 12 = 0x001000, sent as 00 10 00. Out-of-range numbers stay in the audit as received, so
    // proxy 257 is recorded as 257 but sent as its low byte 0x01, and a delay of -5 is recorded as
    // -5 with the request still going out. Clearing a publication is the 0x03 message with
    // address, key, TTL, period and retransmit all zero.
    const SlotCase cases[] = {
        {"cfgCompositionGet", selected([](MeshHostWrapper& w) { w.cfgCompositionGet(); }), config("composition_get"),
         {kLamp, 0x8008, {0x00}, true}},
        {"cfgCompositionGetAfterDelay", selected([](MeshHostWrapper& w) { w.cfgCompositionGetAfterDelay(-5); }),
         config("composition_get_delayed", {{"delay_ms", -5}}), {kLamp, 0x8008, {0x00}, true}},
        {"cfgAppKeyAdd", selected([](MeshHostWrapper& w) { w.cfgAppKeyAdd(0, 1); }),
         config("app_key_add", {{"net_key_index", 0}, {"app_key_index", 1}}),
         {kLamp, 0x00, {0x00, 0x10, 0x00, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1,
                 0xA1, 0xA1},
          true}},
        {"cfgAppKeyDelete", selected([](MeshHostWrapper& w) { w.cfgAppKeyDelete(0, 1); }),
         config("app_key_delete", {{"net_key_index", 0}, {"app_key_index", 1}}), {kLamp, 0x8000, {0x00, 0x10, 0x00}, true}},
        {"cfgGattProxyGet", selected([](MeshHostWrapper& w) { w.cfgGattProxyGet(); }), config("gatt_proxy_get"),
         {kLamp, 0x8012, {}, true}},
        {"cfgGattProxySet", selected([](MeshHostWrapper& w) { w.cfgGattProxySet(257); }),
         config("gatt_proxy_set", {{"proxy", 257}}), {kLamp, 0x8013, {0x01}, true}},
        {"cfgModelAppBind", selected([](MeshHostWrapper& w) { w.cfgModelAppBind(kLamp + 1, 0x1300, 1); }),
         config("model_app_bind", bind), {kLamp, 0x803D, {0x01, 0x01, 0x01, 0x00, 0x00, 0x13}, true}},
        {"cfgModelAppUnbind", selected([](MeshHostWrapper& w) { w.cfgModelAppUnbind(kLamp + 1, 0x1300, 1); }),
         config("model_app_unbind", bind), {kLamp, 0x803F, {0x01, 0x01, 0x01, 0x00, 0x00, 0x13}, true}},
        {"cfgNodeReset", selected([](MeshHostWrapper& w) { w.cfgNodeReset(); }), config("node_reset"),
         {kLamp, 0x8049, {}, true}},
        {"cfgModelSubAdd", selected([](MeshHostWrapper& w) { w.cfgModelSubAdd(kLamp + 1, 0x1300, kLampGroup); }),
         config("model_subscription_add", sub), {kLamp, 0x801B, {0x01, 0x01, 0x05, 0xC0, 0x00, 0x13}, true}},
        {"cfgModelSubDel", selected([](MeshHostWrapper& w) { w.cfgModelSubDel(kLamp + 1, 0x1300, kLampGroup); }),
         config("model_subscription_delete", sub), {kLamp, 0x801C, {0x01, 0x01, 0x05, 0xC0, 0x00, 0x13}, true}},
        // The model identifier goes to the host last.
        {"cfgModelPubSet",
         selected([](MeshHostWrapper& w) { w.cfgModelPubSet(kLamp + 1, 0x1300, kLampGroup, 1, 5, 0x29, 0x15); }),
         config("model_publication_set", {{"element", "0X0101"},
                                          {"model_id", "0x1300"},
                                          {"pub_addr", "0XC005"},
                                          {"app_key_index", 1},
                                          {"ttl", 5},
                                          {"period", 0x29},
                                          {"retransmit", 0x15}}),
         {kLamp, 0x03, {0x01, 0x01, 0x05, 0xC0, 0x01, 0x00, 0x05, 0x29, 0x15, 0x00, 0x13}, true}},
        {"cfgModelPubClear", selected([](MeshHostWrapper& w) { w.cfgModelPubClear(kLamp + 1, 0x1300); }),
         config("model_publication_clear", {{"element", "0X0101"}, {"model_id", "0x1300"}}),
         {kLamp, 0x03, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13}, true}},
        // The lamp's one publication, with the new TTL.
        {"batchSetPublicationTtl", [](MeshHostWrapper& w) { w.batchSetPublicationTtl(9); },
         config("batch_set_publication_ttl", {{"ttl", 9}}),
         {kLamp, 0x03, {0x00, 0x01, 0x05, 0xC0, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x10}, true}},
    };
    for (const auto& c : cases) expectSent(c);
}

// The first four slots write one audit record each, in call order, so the records can be checked
// by index. The second half then looks at the log line and the event it raises.
TEST(WrapperCommands, record_only_slots_and_the_order_of_record_line_and_request) {
    WrapperRig rig;
    MeshHostWrapper& w = *rig.h.wrapper;
    w.cfgSelectNode(0x1234);
    w.cancelDelayedCfgCompositionGet();
    w.cancelLiveControlRequests();
    w.cancelVendorRequests();
    ASSERT_EQ(rig.h.audits.size(), 4u);
    EXPECT_EQ(text(rig.h.audits[0]), text(audit("config", "select_node", {{"unicast", "0X1234"}})));
    EXPECT_EQ(text(rig.h.audits[1]), text(audit("config", "composition_get_delayed_cancel")));
    EXPECT_EQ(text(rig.h.audits[2]), text(audit("command", "cancel_live_control_requests")));
    EXPECT_EQ(text(rig.h.audits[3]), text(audit("command", "cancel_vendor_requests")));
    // Of the four calls, cancelVendorRequests alone adds a log line.
    EXPECT_EQ(rig.h.logTexts, QStringList{"[VENDOR] cancel pending statistics requests"});

    // Without this the list compared below would still begin with the line of the vendor cancel.
    rig.clearRecords();
    w.batchSetPublicationTtl(7);
    // The log line has to be the last store event the call has raised by the time it returns.
    EXPECT_EQ(rig.h.kinds.back(), UiBusEvent::LogLine);
    EXPECT_EQ(rig.h.logTexts, QStringList{"[CFG] Batch Set TTL requested ttl=7"});
}

// Checks the text form of requests whose bytes are covered by the vendor table. A MAC with hyphens
// and small letters must come out in capitals with colons, in the audit and in the log alike.
// Calling by name works with fewer arguments because moc registers a shorter signature for each
// defaulted one; invokeMethod returns false when no signature matches, hence the ASSERT.
TEST(WrapperCommands, vendor_requests_log_what_they_send) {
    WrapperRig rig;
    MeshHostWrapper& w = *rig.h.wrapper;
    // By name with the defaulted arguments left out, as the panels call it.
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "vendorRequestStatisticsData", Q_ARG(int, kLamp), Q_ARG(int, 0),
                                          Q_ARG(QString, "aa-bb-cc-dd-ee-ff")));
    // The same flag value reads differently in the log: true gives start=set for a statistics
    // request but start=get for a clear. The clear-all call below leaves the flag out and so logs
    // start=set.
    w.vendorRequestStatisticsData(kLamp, 0, "aa-bb-cc-dd-ee-ff", 0x0166, true);
    w.vendorClearStatisticsData(kLamp, 0, "aa-bb-cc-dd-ee-ff", 0x0166, true);
    w.vendorClearAllStatisticsData(kLamp, 0);
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "vendorEnterFirmwareUpdateMode", Q_ARG(int, 5), Q_ARG(int, 0)));
    EXPECT_EQ(text(rig.h.audits.at(0)), text(command("vendor_request_statistics_data",
                                                      {{"vendor_company_id", "0X0166"},
                                                       {"mac", "AA:BB:CC:DD:EE:FF"},
                                                       {"use_set_data_start_byte", false}})));
    // The firmware line prints its numbers in hex, so 64 blocks read as 40. Its payload is the
    // whole access message: opcode 0x0F with the two vendor bits set is CF, the company 0x0166
    // follows low byte first as 66 01, and the parameters FF 40 07 01 end it.
    EXPECT_EQ(rig.h.logTexts,
              (QStringList{
                  "[VENDOR] request statistics dst=0X0100 appKey=0X0000 company=0X0166 mac=AA:BB:CC:DD:EE:FF start=get",
                  "[VENDOR] request statistics dst=0X0100 appKey=0X0000 company=0X0166 mac=AA:BB:CC:DD:EE:FF start=set",
                  "[VENDOR] clear statistics dst=0X0100 appKey=0X0000 company=0X0166 mac=AA:BB:CC:DD:EE:FF start=get",
                  "[VENDOR] clear all statistics dst=0X0100 appKey=0X0000 company=0X0166 start=set",
                  "[VENDOR] OTA bootloader request dst=0X0005 appKey=0X0000 company=0X0166 eraseBlocks=40 "
                  "startBlock=07 payload=CF6601FF400701"}));
}

// Each call breaks one rule. Destinations must be unicast, 0x0001 to 0x7FFF, so 0, 0x8000 and -1
// are refused. The MAC needs six hex pairs: one text has five, the other ends in 6G. An
// application key index or a company of 0x10000 does not fit 16 bits, and 256 erase blocks do not
// fit the single payload byte.
TEST(WrapperCommands, vendor_requests_with_bad_arguments_are_recorded_as_errors_and_not_sent) {
    WrapperRig rig;
    MeshHostWrapper& w = *rig.h.wrapper;
    w.vendorRequestStatisticsData(0, 0, "11:22:33:44:55:66");
    w.vendorRequestStatisticsData(0x8000, 0, "11:22:33:44:55:66");
    w.vendorRequestStatisticsData(-1, 0, "11:22:33:44:55:66");
    w.vendorRequestStatisticsData(kLamp, 0, "11:22:33:44:55");
    w.vendorClearStatisticsData(kLamp, 0, "11:22:33:44:55:6G");
    w.vendorClearAllStatisticsData(kLamp, 0x10000);
    w.vendorEnterFirmwareUpdateMode(kLamp, 0, 0x0166, 256);
    w.vendorEnterFirmwareUpdateMode(kLamp, 0, 0x10000);
    // Eight calls, eight records: a refused request leaves its error record and no ordinary
    // command record beside it.
    ASSERT_EQ(rig.h.audits.size(), 8u);
    for (const QJsonObject& a : rig.h.audits) EXPECT_EQ(a.value("kind").toString(), "error");
    // Numbers as received, the MAC text unparsed.
    EXPECT_EQ(text(rig.h.audits[2]), text(audit("error", "vendor_request_statistics_data_rejected",
                                                 {{"dst", -1},
                                                  {"app_key_index", 0},
                                                  {"vendor_company_id", 358},
                                                  {"mac", "11:22:33:44:55:66"},
                                                  {"use_set_data_start_byte", false}})));
    // Refused arguments are recorded as plain numbers, so the company is 358 and not "0X0166", and
    // the destination is a number as well. Accepted requests use the hex text instead.
    EXPECT_EQ(text(rig.h.audits[4]), text(audit("error", "vendor_clear_statistics_data_rejected",
                                                 {{"dst", kLamp},
                                                  {"app_key_index", 0},
                                                  {"vendor_company_id", 358},
                                                  {"mac", "11:22:33:44:55:6G"},
                                                  {"use_get_data_start_byte", false}})));
    EXPECT_EQ(rig.h.audits[5].value("action").toString(), "vendor_clear_all_statistics_data_rejected");
    EXPECT_EQ(text(rig.h.audits[6]), text(audit("error", "vendor_enter_firmware_update_mode_rejected",
                                                 {{"dst", kLamp},
                                                  {"app_key_index", 0},
                                                  {"vendor_company_id", 358},
                                                  {"erase_blocks", 256},
                                                  {"start_block", 7}})));
    EXPECT_EQ(rig.h.logTexts, (QStringList{"[VENDOR] statistics request rejected: invalid arguments",
                                           "[VENDOR] statistics request rejected: invalid arguments",
                                           "[VENDOR] statistics request rejected: invalid arguments",
                                           "[VENDOR] statistics request rejected: invalid arguments",
                                           "[VENDOR] clear statistics request rejected: invalid arguments",
                                           "[VENDOR] clear-all statistics request rejected: invalid arguments",
                                           "[VENDOR] OTA bootloader request rejected: invalid arguments",
                                           "[VENDOR] OTA bootloader request rejected: invalid arguments"}));
    // Nothing went out before the one request that is accepted.
    w.vendorClearAllStatisticsData(kLamp, 0);
    const std::vector<AccessRxEvent> got = rig.lampGot(1);
    // The count matters as well as the bytes, because one of the refused calls was also a
    // clear-all and would have carried the same 11 01.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].params, (Bytes{0x11, 0x01}));
}


// Tracing depends on the property: the get of 0x0039 is audited like the others but leaves no
// trace line, while 0x0036 and 0x003C do. The traced bytes are the message parameters, the
// identifier low byte first and then the value, so setting 0x003C to 10 27 reads 3C 00 10 27.
TEST(WrapperCommands, light_lc_timing_properties_are_traced_before_they_are_sent) {
    WrapperRig rig;
    MeshHostWrapper& w = *rig.h.wrapper;
    // Has to exist before the calls, since it collects the debug output they write.
    hosttest::DebugCapture debug;
    w.lightLcPropertyGet(kLamp, 0, 0x0039);
    w.lightLcPropertyGet(kLamp, 0, 0x0036);
    w.lightLcPropertySet(kLamp, 0, 0x003C, bytes({0x10, 0x27}));
    EXPECT_EQ(debug.startingWith("[LC_TIMING_TX]"),
              (QStringList{"[LC_TIMING_TX] op=GET dst=0X0100 appKey=0X0000 prop=0X0036 (Time Fade) bytes=[36 00]",
                           "[LC_TIMING_TX] op=SET dst=0X0100 appKey=0X0000 prop=0X003C (Time Run On) bytes=[3C 00 10 27]"}));
    EXPECT_EQ(rig.h.actions(),
              (QStringList{"light_lc_property_get", "light_lc_property_get", "light_lc_property_set"}));
    EXPECT_EQ(rig.h.audits[2].value("details").toObject().value("value").toString(), "10 27");
}

}  // namespace
