/*
 * Feeds controller events straight into a MeshHostWrapper through its test peer and checks what
 * leaves it: rows in the UI store, bus events, log lines, audit records, relayed signals and
 * snapshot requests. A fresh fixture per test holds the harness, which records that output, and
 * adds its own list of ProvDone events. Most results are there when the fed call returns, but
 * snapshots are counted after a drain. The recordings keep growing, so a test that checks several
 * steps empties them in between, while the wrapper's own state carries over.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "support/WrapperHarness.h"

using namespace wrappertest;
using Peer = MeshHostWrapperTestPeer;

namespace {

// An unset unicast stays 0, and the ProvDone event then reports 0 as well.
UiEvent provStatus(uint8_t link, uint8_t flags, uint16_t unicast = 0) {
    UiEvent e;
    e.kind = UiEventKind::ProvStatus;
    e.linkId = link;
    e.flags = flags;
    e.unicastAddress = unicast;
    return e;
}

UiEvent ofKind(UiEventKind kind) {
    UiEvent e;
    e.kind = kind;
    return e;
}

// The ProvDone events raised, with their row and unicast.
struct ProvDone {
    QString text;
    // The row the result belongs to, or -1 when neither a bound link nor a current row supplies
    // one.
    int idx = 0;
    int unicast = 0;
    // Lets EXPECT_EQ compare whole vectors, so a missing, extra or reordered event fails the test.
    bool operator==(const ProvDone&) const = default;
};

class WrapperEvents : public ::testing::Test {
protected:
    WrapperEvents() {
        // Without a context object Qt calls the lambda directly in the emitting thread, so done is
        // filled before the peer call returns.
        QObject::connect(h.wrapper.get(), &MeshHostWrapper::event, [this](const UiBusEvent& e) {
            if (e.kind == UiBusEvent::ProvDone) {
                done.push_back({e.payload.value("resultText").toString(), e.payload.value("idx").toInt(),
                                e.payload.value("unicast").toInt()});
            }
        });
    }
    // Empties the recordings alone. Rows, link bindings and hidden nodes stay in the wrapper, so
    // the next step continues from the state the previous one left.
    void clear() {
        h.kinds.clear();
        h.logTexts.clear();
        h.lines.clear();
        h.audits.clear();
        done.clear();
    }
    // Counts from the last clear(), not from the last call: a second call in the same step
    // includes the snapshots the first one saw.
    int snapshotsAfterDrain() {
        h.drain();
        return static_cast<int>(std::count(h.kinds.begin(), h.kinds.end(), int(UiBusEvent::NodesSnapshot)));
    }

    WrapperHarness h;
    std::vector<ProvDone> done;
};

TEST_F(WrapperEvents, scan_start_logs_the_store_state_then_the_line_and_clears_the_list_last) {
    Peer::provUi(*h.wrapper, ofKind(UiEventKind::ScanStarted));
    EXPECT_EQ(h.kinds, (std::vector<int>{UiBusEvent::ScanState, UiBusEvent::LogLine, UiBusEvent::UnprovClear}));
    // Two lines for a single LogLine event: the [STORE] line is not raised as a log event on the
    // bus.
    ASSERT_EQ(h.lines.size(), 2);
    EXPECT_EQ(h.lines[0], "[STORE] scanning=1");
    // The full line has a bracketed prefix before the tag, so just its end is compared; logTexts
    // holds the bare text.
    EXPECT_TRUE(h.lines[1].endsWith("] [SCAN] started"));

    clear();
    Peer::provUi(*h.wrapper, ofKind(UiEventKind::ScanStopped));
    EXPECT_EQ(h.kinds, (std::vector<int>{UiBusEvent::ScanState, UiBusEvent::LogLine}));
    EXPECT_EQ(h.logTexts, QStringList{"[SCAN] stopped"});

    clear();  // the stop of a scan that is over already
    Peer::provUi(*h.wrapper, ofKind(UiEventKind::ScanStopped));
    EXPECT_TRUE(h.kinds.empty());
}

TEST_F(WrapperEvents, a_found_device_becomes_a_row_marked_when_the_area_holds_it) {
    const NodeRecord stored = makeNode(0x0007);
    h.storeNodes({stored});
    UiEvent e = ofKind(UiEventKind::DeviceFound);
    Peer::provUi(*h.wrapper, e);  // no device: nothing
    EXPECT_TRUE(h.kinds.empty());

    FoundDevice d;
    d.uuid = stored.deviceUUID;
    // Held last byte first, so the row has to show 06:05:04:03:02:01.
    d.mac = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    d.rssi = -71;
    // Does not fit a signed 32-bit integer: the row must hold 4294967280, where a conversion
    // through int would give -16.
    d.rxTime = 0xFFFFFFF0;
    d.index = 4;
    // UTF-8 bytes, in which C3 BC is one character. Decoded correctly the six bytes give five
    // characters; read as Latin-1 they would give six.
    d.name = "L\xC3\xBCmen";
    e.device = d;
    Peer::provUi(*h.wrapper, e);
    // XOR with FF changes the byte whatever its value, so this UUID cannot equal the stored node's
    // and the second row must come out with inDb false.
    d.uuid[15] ^= 0xFF;
    d.uuid[0] = 0xAB;
    // An update for a UUID that has no row yet adds one, just as a find does; that is where the
    // second row comes from.
    e.kind = UiEventKind::DeviceUpdated;
    e.device = d;
    Peer::provUi(*h.wrapper, e);

    const QList<UiUnprovDevice>& rows = h.wrapper->uiStore()->unprovRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].uuid, keyHex(stored.deviceUUID));
    EXPECT_EQ(rows[0].uuid, rows[0].uuid.toLower());
    EXPECT_EQ(rows[0].mac, "06:05:04:03:02:01");
    EXPECT_EQ(rows[0].name, QString::fromUtf8("L\xC3\xBCmen"));
    EXPECT_EQ(rows[0].rssi, -71);
    EXPECT_EQ(rows[0].rxTime, 0xFFFFFFF0LL);
    EXPECT_EQ(rows[0].index, 4);
    EXPECT_TRUE(rows[0].inDb);
    EXPECT_FALSE(rows[1].inDb);
}

TEST_F(WrapperEvents, a_waiting_run_keeps_its_row_until_the_final_result) {
    h.openArea(0);
    clear();
    Peer::setProvisioningRow(*h.wrapper, 3);
    // The dongle's link comes up: bound to the row being provisioned.
    UiEvent opened = ofKind(UiEventKind::LinkOpened);
    opened.linkId = 9;
    Peer::provUi(*h.wrapper, opened);
    EXPECT_EQ(Peer::provisioningLinks(*h.wrapper).value(9, -1), 3);

    // Capabilities on a link not yet bound: bound to the row too.
    Peer::provUi(*h.wrapper, provStatus(5, ProvFlagWait));
    EXPECT_EQ(Peer::provisioningLinks(*h.wrapper).value(5, -1), 3);
    // With the current row gone, the binding of link 5 is the one source left for row 3 in the
    // final result.
    Peer::setProvisioningRow(*h.wrapper, -1);
    // The Ok flag makes the result final even though the Wait flag is still set.
    Peer::provUi(*h.wrapper, provStatus(5, ProvFlagWait | ProvFlagOk, 0x0010));
    EXPECT_EQ(done, (std::vector<ProvDone>{{"ProvDone WAIT", 3, 0}, {"ProvDone WAIT OK", 3, 0x0010}}));
    // The final result came on link 5, yet the binding of link 9 is dropped too: the end of a run
    // clears the whole table.
    EXPECT_TRUE(Peer::provisioningLinks(*h.wrapper).isEmpty());
    EXPECT_EQ(Peer::provisioningRow(*h.wrapper), -1);
    EXPECT_EQ(snapshotsAfterDrain(), 1);
    EXPECT_TRUE(h.hasLineEndingWith("[PROV] ProvDone WAIT OK uni=0x0010"));

    // Nothing bound and no row: -1.
    clear();
    Peer::provUi(*h.wrapper, provStatus(6, ProvFlagTimeout));
    EXPECT_EQ(done, (std::vector<ProvDone>{{"ProvDone TIMEOUT", -1, 0}}));
}

TEST_F(WrapperEvents, a_final_result_for_a_hidden_node_asks_for_no_snapshot) {
    h.openArea(0);
    h.wrapper->setNodeHiddenInSnapshots(0x0020, true);
    clear();
    Peer::setProvisioningRow(*h.wrapper, 1);
    Peer::provUi(*h.wrapper, provStatus(0, ProvFlagWait));
    EXPECT_EQ(snapshotsAfterDrain(), 0);  // not final: no exit, no snapshot
    // The address is 0x0020, which is hidden, so a new snapshot would show no change and none is
    // requested.
    Peer::provUi(*h.wrapper, provStatus(0, ProvFlagOk, 0x0020));
    EXPECT_EQ(done.back(), (ProvDone{"ProvDone OK", 1, 0x0020}));
    EXPECT_EQ(snapshotsAfterDrain(), 0);
    // A failure carries unicast 0, which is not a hidden address, so this final result does ask.
    // The count runs from the clear() above, so 1 means this event alone brought a snapshot.
    Peer::provUi(*h.wrapper, provStatus(0, ProvFlagError));
    EXPECT_EQ(snapshotsAfterDrain(), 1);
}

// The unicast is fixed at 0x0005, which is the 5 that nodeResetFailed later reports.
CfgUiEvent cfg(uint8_t op, uint8_t phase, uint8_t status = 0) {
    CfgUiEvent e;
    e.op = op;
    e.phase = phase;
    e.unicast = 0x0005;
    e.status = status;
    return e;
}

TEST_F(WrapperEvents, configuration_results_log_and_ask_for_a_snapshot_when_done_or_failed) {
    h.openArea(0);
    std::vector<CfgUiEvent> relayed;
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::cfgUiEventReceived,
                     [&](const CfgUiEvent& e) { relayed.push_back(e); });
    clear();
    // On a finished GATT proxy query the status is the proxy state, so 1 reads as "enabled" in the
    // line.
    Peer::cfgUi(*h.wrapper, cfg(CfgOp::GattProxyGet, CfgPhase::Done, 1));
    EXPECT_EQ(h.logTexts, QStringList{"[CFG] DONE op=11 uni=0x0005 st=0x01 enabled"});
    EXPECT_EQ(relayed.size(), 1u);
    EXPECT_EQ(snapshotsAfterDrain(), 1);

    clear();
    // Same operation and same status 1, but failed: now the number is an error and must not be
    // described as the proxy state.
    Peer::cfgUi(*h.wrapper, cfg(CfgOp::GattProxyGet, CfgPhase::Fail, 1));
    Peer::cfgUi(*h.wrapper, cfg(CfgOp::AppKeyAdd, CfgPhase::Progress));
    Peer::cfgUi(*h.wrapper, cfg(CfgOp::AppKeyAdd, CfgPhase::Start, 0xFF));
    EXPECT_EQ(h.logTexts.size(), 3);
    EXPECT_TRUE(h.logTexts[0].startsWith("[CFG] FAIL op=11 uni=0x0005 st=0x01 ")) << h.logTexts[0].toStdString();
    EXPECT_FALSE(h.logTexts[0].endsWith("enabled"));
    // Three events, one snapshot: Done and Fail ask for it, Progress and Start are logged without
    // asking.
    EXPECT_EQ(snapshotsAfterDrain(), 1);

    // Node Reset: a failure tells the store and asks for nothing; success asks for a snapshot.
    clear();
    std::vector<int> resetFailed;
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::nodeResetFailed, [&](int u) { resetFailed.push_back(u); });
    Peer::cfgUi(*h.wrapper, cfg(CfgOp::NodeReset, CfgPhase::Fail, 0xFF));
    EXPECT_EQ(resetFailed, std::vector<int>{5});
    EXPECT_EQ(snapshotsAfterDrain(), 0);
    Peer::cfgUi(*h.wrapper, cfg(CfgOp::NodeReset, CfgPhase::Done));
    EXPECT_EQ(snapshotsAfterDrain(), 1);
    EXPECT_EQ(resetFailed.size(), 1u);
}

TEST_F(WrapperEvents, batch_progress_and_its_end) {
    std::vector<std::array<int, 3>> progress, finished;
    // The two signals order their numbers differently: progress gives completed, total, failed,
    // and the end gives total, success, failed.
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::batchSetTtlProgress,
                     [&](int c, int t, int f) { progress.push_back({c, t, f}); });
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::batchSetTtlFinished,
                     [&](int t, int s, int f) { finished.push_back({t, s, f}); });
    Peer::batchTtl(*h.wrapper, 2, 5, 1, false);
    EXPECT_TRUE(h.logTexts.isEmpty());
    // Successes are total minus failed, held at 0: 5 - 7 would be -2, and 0 is reported. The next
    // call gives 5 - 1 = 4.
    Peer::batchTtl(*h.wrapper, 5, 5, 7, true);
    Peer::batchTtl(*h.wrapper, 5, 5, 1, true);
    // The two finishing calls raise no progress signal, so the one entry is from the unfinished
    // call, which in turn logged nothing.
    EXPECT_EQ(progress, (std::vector<std::array<int, 3>>{{2, 5, 1}}));
    EXPECT_EQ(finished, (std::vector<std::array<int, 3>>{{5, 0, 7}, {5, 4, 1}}));
    EXPECT_EQ(h.logTexts, (QStringList{"[CFG] Batch Set TTL finished total=5 success=0 failed=7",
                                       "[CFG] Batch Set TTL finished total=5 success=4 failed=1"}));
}

TEST_F(WrapperEvents, generic_sensor_and_lighting_results_are_relayed_and_logged) {
    int generics = 0, sensors = 0, lights = 0;
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::genericUiEventReceived,
                     [&](const GenericUiEvent&) { ++generics; });
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::sensorUiEventReceived, [&](const SensorUiEvent&) { ++sensors; });
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::lightingUiEventReceived,
                     [&](const LightingUiEvent&) { ++lights; });
    GenericUiEvent g;
    g.op = GenericUiEvent::OnOffGet;
    g.phase = GenericUiEvent::Done;
    g.dst = 5;
    g.src = 5;
    g.hasOnOff = true;
    g.presentOnOff = true;
    Peer::genericUi(*h.wrapper, g);
    SensorUiEvent s;
    // The phase is left at its default, which the log line prints as START; the lighting event
    // below does the same.
    s.op = SensorUiEvent::PropertyGet;
    s.dst = 5;
    s.propertyId = 0x004D;
    Peer::sensorUi(*h.wrapper, s);
    LightingUiEvent l;
    l.op = LightingUiEvent::LightnessRangeGet;
    l.dst = 5;
    Peer::lightingUi(*h.wrapper, l);
    EXPECT_EQ(generics, 1);
    EXPECT_EQ(sensors, 1);
    EXPECT_EQ(lights, 1);
    // These lines write the address prefix as 0X, unlike the 0x of the configuration lines. The
    // range query carries no range, so its line ends after tid.
    EXPECT_EQ(h.logTexts, (QStringList{"[GEN] DONE op=OnOffGet dst=0X0005 appKey=0X0000 on=0 tid=0 src=0X0005 present=1",
                                       "[SENSOR] START op=PropertyGet dst=0X0005 appKey=0X0000 prop=0X004D",
                                       "[LIGHT] START dst=0X0005 appKey=0X0000 tid=0"}));
}

TEST_F(WrapperEvents, vendor_results_are_relayed_audited_and_logged) {
    std::vector<QJsonObject> received, cleared;
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::vendorStatisticsDataReceived,
                     [&](const QJsonObject& o) { received.push_back(o); });
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::vendorStatisticsDataCleared,
                     [&](const QJsonObject& o) { cleared.push_back(o); });
    VendorController::StatisticsDataResult r;
    r.src = 0x0005;
    r.dst = 0x0005;
    r.mac = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};
    r.rssiAvg = -60;
    r.rssiMin = -80;
    r.rssiMax = -40;
    // Above the signed 32-bit limit of 2147483647, so it has to be printed as an unsigned number
    // in the log.
    r.secondsSinceLastTx = 4000000000u;
    r.deviceCount = 3;
    Peer::vendorStatistics(*h.wrapper, r);
    // The measurements from the first result are still in r, yet the timed-out line stops after
    // the mac: readings are logged on success alone.
    r.status = 2;
    Peer::vendorStatistics(*h.wrapper, r);
    ASSERT_EQ(received.size(), 2u);
    // The relayed object keeps its ten fields even for a timeout, so a receiver has to look at the
    // status before using the readings.
    EXPECT_EQ(received[1].size(), 10);
    EXPECT_EQ(received[1].value("status_text").toString(), "Timeout");
    ASSERT_EQ(h.audits.size(), 2u);
    // The audit details are compared with the very object the signal carried, so the two cannot
    // drift apart unnoticed.
    EXPECT_EQ(h.audits[0], (QJsonObject{{"kind", "result"},
                                        {"action", "vendor_request_statistics_data"},
                                        {"details", received[0]}}));
    EXPECT_EQ(h.logTexts,
              (QStringList{"[VENDOR] statistics status=Success dst=0X0005 mac=AA:BB:CC:DD:EE:01 src=0X0005 "
                           "rssiAvg=-60 rssiMin=-80 rssiMax=-40 seconds=4000000000 count=3",
                           "[VENDOR] statistics status=Timeout dst=0X0005 mac=AA:BB:CC:DD:EE:01"}));

    clear();
    VendorController::ClearStatisticsDataResult c;
    c.dst = 0x0006;
    c.mac = r.mac;
    c.deviceStatus = 0;
    Peer::vendorCleared(*h.wrapper, c);
    // The mac is still set, but clearAll takes its place in the line.
    c.clearAll = true;
    // The device's own status is logged as it came: the line says status=Success and
    // deviceStatus=255 side by side.
    c.deviceStatus = 255;
    Peer::vendorCleared(*h.wrapper, c);
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_EQ(cleared[0].size(), 7);
    EXPECT_EQ(h.audits.at(1).value("action").toString(), "vendor_clear_statistics_data");
    EXPECT_EQ(h.audits.at(1).value("kind").toString(), "result");
    EXPECT_EQ(h.logTexts,
              (QStringList{"[VENDOR] clear statistics status=Success dst=0X0006 mac=AA:BB:CC:DD:EE:01 deviceStatus=0",
                           "[VENDOR] clear statistics status=Success dst=0X0006 clearAll=1 deviceStatus=255"}));
}

}  // namespace
