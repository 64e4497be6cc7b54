/*
 * Checks how mesh events become audit records and what the recorder adds to them on the way to the
 * day's file. The first tests call the conversion functions directly: an event struct is filled by
 * hand and the resulting JSON compared, mostly as a whole object, so a surplus or missing field
 * fails as well as a wrong one. The recorder tests go through a Trail instead, which submits
 * records, flushes the writer and reads them back. The expected names and number formats are what
 * ends up in stored files, so a change to them makes new records differ from older ones.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "app/AuditEventRecords.h"
#include "app/AuditText.h"
#include "app/AuditTrailRecorder.h"
#include "app/AuditTrailWriter.h"
#include "app/UsersManager.h"
#include "support/AuditFolder.h"
#include "support/NoStoredUsers.h"

using audittest::AuditFolder;

namespace {

// A recorder over a store of its own; `stored()` is what reached today's file.
struct Trail {
    AuditFolder folder;
    std::unique_ptr<UsersManager> owned = audittest::makeUsers();
    // Refers into owned and is passed on to the recorder by address, so these members must stay in
    // this order.
    UsersManager& users = *owned;
    AuditTrailRecorder recorder{"palvorin", folder.basePath(), nullptr, &users};

    std::vector<QJsonObject> stored() {
        // The writer stores in the background, so reading without a flush could miss the latest
        // records.
        recorder.writer()->flush();
        std::vector<QJsonObject> out;
        for (const auto& row : folder.rows(QDate::currentDate())) {
            QJsonObject r = row.record();
            // The time differs from run to run and the source is the same for every record of this
            // recorder; without them the tests can compare whole records literally.
            r.remove("ts");
            r.remove("source");
            out.push_back(r);
        }
        return out;
    }
};

}  // namespace

TEST(AuditRecords, configuration_results_use_capital_x_addresses_and_small_x_model_ids) {
    CfgUiEvent e;
    // Operation 4 is model_app_bind and phase 2 is completed. The page is never set, yet appears
    // as 0: configuration details carry their fields even at the default.
    e.op = 4;
    e.phase = 2;
    e.unicast = 0x00A1;
    e.netKeyIndex = 1;
    e.appKeyIndex = 2;
    e.elementAddress = 0x00A2;
    e.modelId = 0x1000;
    e.address = 0xC000;
    e.status = 0;
    EXPECT_EQ(configAuditRecord(e),
              (QJsonObject{{"kind", "mesh_event"},
                           {"event_type", "config_event"},
                           {"action", "model_app_bind"},
                           {"phase", "completed"},
                           {"status", 0},
                           {"src", "0X00A1"},
                           {"details", QJsonObject{{"page", 0},
                                                   {"net_key_index", 1},
                                                   {"app_key_index", 2},
                                                   {"element", "0X00A2"},
                                                   {"model_id", "0x1000"},
                                                   {"addr", "0XC000"}}}}));
    // Numbers without a name still give a record, with "unknown" in place of the name.
    e.op = 14;
    e.phase = 7;
    EXPECT_EQ(configAuditRecord(e).value("action"), "unknown");
    EXPECT_EQ(configAuditRecord(e).value("phase"), "unknown");
    // Phase numbers are per event type: 1 is progress here but completed for the generic events in
    // the next test.
    e.phase = 1;
    EXPECT_EQ(configAuditRecord(e).value("phase"), "progress");
}

TEST(AuditRecords, generic_values_appear_only_when_present) {
    GenericUiEvent e;
    e.op = GenericUiEvent::OnOffSet;
    e.phase = GenericUiEvent::Done;
    e.src = 2;
    e.dst = 1;
    e.tid = 9;
    // No has-flag is set, and the value still holds "on": this field does not depend on one, while
    // the others tested below stay out until theirs is set.
    e.on = 1;
    EXPECT_EQ(genericAuditRecord(e),
              (QJsonObject{{"kind", "mesh_event"}, {"event_type", "generic_event"}, {"action", "onoff_set"},
                           {"phase", "completed"}, {"src", "0X0002"}, {"dst", "0X0001"}, {"app_key_index", 0},
                           {"tid", 9}, {"status", 0}, {"value", QJsonObject{{"on", true}}}}));
    // The present state is written as the number 1, whereas "on" is written as a boolean.
    e.hasOnOff = e.presentOnOff = true;
    e.hasRemainingTime = true;
    e.remainingTime = 5;
    e.hasOnPowerUp = true;
    e.onPowerUp = 2;
    e.phase = 1;  // completed in this numbering; 3 would be unknown
    EXPECT_EQ(genericAuditRecord(e).value("value").toObject(),
              (QJsonObject{{"on", true}, {"presentOnOff", 1}, {"remainingTime", 5}, {"onPowerUpState", 2}}));
    e.phase = 3;
    EXPECT_EQ(genericAuditRecord(e).value("phase"), "unknown");
}

TEST(AuditRecords, lighting_keeps_signed_delta_uv_and_sensor_raw_bytes_as_lower_hex) {
    LightingUiEvent l;
    l.op = LightingUiEvent::CtlSet;
    // A sign lost on the way would show at once: -1 kept in 16 unsigned bits would read 65535.
    l.deltaUv = -1;
    l.hasTarget = true;
    l.targetDeltaUv = -2;
    l.hasPresentDeltaUv = true;
    l.presentDeltaUv = -3;
    const QJsonObject v = lightingAuditRecord(l).value("value").toObject();
    EXPECT_EQ(lightingAuditRecord(l).value("action"), "ctl_set");
    EXPECT_EQ(v.value("deltaUv").toInt(), -1);
    EXPECT_EQ(v.value("targetDeltaUv").toInt(), -2);
    EXPECT_EQ(v.value("presentDeltaUv").toInt(), -3);
    // The range fields were not flagged as present, so the key is absent instead of holding 0.
    EXPECT_FALSE(v.contains("rangeMin"));
    EXPECT_EQ(lightingAuditRecord(l).value("event_type"), "lightctl_event");

    SensorUiEvent s;
    s.op = SensorUiEvent::PropertyGet;
    s.propertyId = 0x0042;
    s.hasValue = true;
    // Each byte gives two digits, so 0x0A keeps its leading zero and the text is "0aff". The
    // scalar is the same two bytes read low byte first, 0xFF0A or 65290, and is stored as a
    // number.
    s.raw = {0x0A, 0xFF};
    s.hasScalar = true;
    s.scalar = 0xFF0A;
    const QJsonObject r = sensorAuditRecord(s);
    // Sensor records leave these keys out altogether; they are not written as 0 or as an empty
    // object.
    EXPECT_FALSE(r.contains("tid"));
    EXPECT_FALSE(r.contains("details"));
    EXPECT_EQ(r.value("value").toObject(),
              (QJsonObject{{"property_id", 0x42}, {"raw_value_hex", "0aff"}, {"scalar_value", 0xFF0A}}));
    // The list was empty in the comparison above and had no key there; it appears once it holds
    // something.
    s.descriptors = {0x42, 0x43};
    EXPECT_EQ(sensorAuditRecord(s).value("value").toObject().value("descriptor_property_ids"),
              (QJsonArray{0x42, 0x43}));
}

TEST(AuditRecords, sniffed_messages_and_bus_events) {
    SniffResp s;
    // The order number becomes the text "12" in the record. The opcode gets a small x, unlike the
    // two addresses, and the action is the opcode's name instead of a fixed word.
    s.orderNo = 12;
    s.timeText = "2025-03-14 09:26:53";
    s.netKeyText = "0X0000";
    s.appKeyText = "DevKey";
    s.macText = "(unknown)";
    s.srcAddr = 0x00A1;
    s.dstAddr = 0xC000;
    s.opcode = 0x8204;
    s.opcodeName = "Generic OnOff Status";
    s.valueHex = "01";
    s.value = QJsonObject{{"on", true}};
    EXPECT_EQ(sniffAuditRecord(s),
              (QJsonObject{{"kind", "mesh_event"}, {"event_type", "sniff_event"}, {"action", "Generic OnOff Status"},
                           {"order_no", "12"}, {"sniff_time", "2025-03-14 09:26:53"}, {"src", "0X00A1"},
                           {"dst", "0XC000"}, {"opcode", "0x8204"}, {"value", QJsonObject{{"on", true}}},
                           {"details", QJsonObject{{"network_key", "0X0000"}, {"app_key", "DevKey"},
                                                   {"mac", "(unknown)"}, {"value_hex", "01"}}}}));

    QJsonObject bus;
    // Log lines on the bus are refused, which the false return tells the caller; the recorder has
    // recordLogLine() for them.
    EXPECT_FALSE(busEventAuditRecord({UiBusEvent::LogLine, {{"text", "x"}}, {}}, bus));
    // The third member, 7 here, leaves no trace in the record, and the bus type is repeated inside
    // the details next to the data.
    ASSERT_TRUE(busEventAuditRecord({UiBusEvent::NetKeyList, {{"indices", QVariantList{0, 1}}}, QVariant(7)}, bus));
    EXPECT_EQ(bus, (QJsonObject{{"kind", "system"}, {"action", "net_keys_snapshot"},
                                {"details", QJsonObject{{"bus_type", "net_keys_snapshot"},
                                                        {"data", QJsonObject{{"indices", QJsonArray{0, 1}}}}}}}));
    // An event kind without a name is still recorded, as "unknown", not refused like a log line.
    ASSERT_TRUE(busEventAuditRecord({42, {}, {}}, bus));
    EXPECT_EQ(bus.value("action"), "unknown");
    // The position in this list is the event's number, from io_opened at 0 to log_line at 18. A
    // kind inserted in the middle would shift all names after it.
    const char* names[] = {"io_opened",     "io_closed",        "backend_started", "backend_stopped",
                           "unprov_upsert", "unprov_remove",    "unprov_cleared",  "prov_progress",
                           "prov_done",     "net_keys_snapshot", "app_keys_snapshot", "nodes_snapshot",
                           "node_remove",   "nodes_snapshot_ready", "nodes_tree_paths", "node_reset_failed",
                           "groups_snapshot", "scan_state",     "log_line"};
    for (int k = 0; k < 19; ++k) EXPECT_EQ(busEventName(k), names[k]);
    EXPECT_EQ(busEventName(-1), "unknown");
}

TEST(AuditTrailRecorder, commands_carry_the_signed_in_user_and_other_records_never_do) {
    Trail t;
    // Nobody is signed in yet, so the stored record has no user key at all, not an empty one.
    t.recorder.submit({{"kind", "command"}, {"action", "scan_start"}});
    t.recorder.recordLogLine("[10:00:00.000] +0ms hello");
    t.users.login("ann@example.test", "pw");
    t.recorder.submit({{"kind", "command"}, {"action", "scan_stop"}});
    // A user already named in the record wins over the one signed in.
    t.recorder.submit({{"kind", "config"}, {"action", "node_reset"}, {"user", "bob"}});
    // The sign-in still holds for this record and the next, yet neither gets the user: only
    // command and config records are user actions. The blank user of the mesh event is stored as
    // it came.
    t.recorder.submit({{"kind", "system"}, {"action", "backend_started"}});
    t.recorder.submit({{"kind", "mesh_event"}, {"action", "x"}, {"user", " "}});
    t.users.logout();
    t.recorder.submit({{"kind", "config"}, {"action", "composition_get"}, {"user", "  "}});

    // Compared as a whole list, so the records must also come back in the order they were
    // submitted, with none added.
    EXPECT_EQ(t.stored(), (std::vector<QJsonObject>{
                              {{"kind", "command"}, {"action", "scan_start"}},
                              {{"kind", "system"}, {"action", "log_line"},
                               {"details", QJsonObject{{"line", "[10:00:00.000] +0ms hello"}}}},
                              {{"kind", "command"}, {"action", "scan_stop"}, {"user", "ann@example.test"}},
                              {{"kind", "config"}, {"action", "node_reset"}, {"user", "bob"}},
                              {{"kind", "system"}, {"action", "backend_started"}},
                              {{"kind", "mesh_event"}, {"action", "x"}, {"user", " "}},
                              // Signed out: nobody is named, not the user of before.
                              {{"kind", "config"}, {"action", "composition_get"}, {"user", "  "}},
                          }));
}

TEST(AuditTrailRecorder, the_start_record_is_written_once) {
    Trail t;
    t.recorder.recordAuditStarted();
    // The second call must add nothing. The path in the record is the base path, not the dated
    // file the record lies in.
    t.recorder.recordAuditStarted();
    EXPECT_EQ(t.stored(), (std::vector<QJsonObject>{{{"kind", "system"}, {"action", "audit_started"},
                                                     {"details", QJsonObject{{"database_path", t.folder.basePath()}}}}}));
}
