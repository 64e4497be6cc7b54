/*
 * Drives provisioning through the wrapper's public calls, first with the host stopped and then as
 * whole runs against simulated hardware. The first tests set the backend flag or the answers to
 * the ownership check by hand and look at refusals, audit records and the remembered row and link.
 * The run tests scan, take the found row, provision it and wait until a snapshot brings the new
 * node, once over a simulated dongle and once over simulated Bluetooth LE. Results are collected
 * from the wrapper's signals, so the collector is connected before the call under test.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <mutex>

#include "sim/SimBleNode.h"
#include "sim/SimDongle.h"
#include "sim/SimMesh.h"
#include "support/DebugCapture.h"
#include "support/WrapperHarness.h"

using namespace wrappertest;
using namespace std::chrono_literals;
using Peer = MeshHostWrapperTestPeer;

namespace {

const QString kUuidText = QStringLiteral("00112233-4455-6677-8899-aabbccddeeff");

// Builds the record a command is expected to leave. The details key is absent, not empty, when
// there are none, and the comparison depends on that.
QJsonObject audit(const char* action, const QJsonObject& details = {}) {
    QJsonObject r{{"kind", "command"}, {"action", action}};
    if (!details.isEmpty()) r.insert("details", details);
    return r;
}

// The triple carried by the provDoneChanged signal: text, row and unicast, compared as a whole.
struct ProvDone {
    QString text;
    int idx = 0;
    int unicast = 0;
    bool operator==(const ProvDone&) const = default;
};

struct Blocked {
    int idx = 0;
    QString reason;
    int ownerAreaId = 0;
    QString ownerAreaName;
    QString message;
};

// Results as the user interface sees them.
struct Results {
    // The lambdas capture this, so a Results object must stay where it was built while the wrapper
    // can still emit.
    explicit Results(MeshHostWrapper& w) {
        QObject::connect(&w, &MeshHostWrapper::provDoneChanged,
                         [this](const QString& t, int idx, int unicast) { done.push_back({t, idx, unicast}); });
        QObject::connect(&w, &MeshHostWrapper::provisioningBlocked,
                         [this](int idx, const QString& r, int id, const QString& name, const QString& m) {
                             blocked.push_back({idx, r, id, name, m});
                         });
    }
    std::vector<ProvDone> done;
    std::vector<Blocked> blocked;
};


void addRow(WrapperHarness& h) {
    UiEvent e;
    e.kind = UiEventKind::DeviceFound;
    e.device = FoundDevice{};
    // One non-zero byte is enough to give the row a UUID of its own.
    e.device->uuid[0] = 1;
    Peer::provUi(*h.wrapper, e);
}

TEST(WrapperProvisioning, scanning_needs_the_backend_but_clearing_and_stopping_do_not) {
    WrapperHarness h;
    addRow(h);
    // Without a backend the request is dropped before the list is touched: no record, and the old
    // row stays.
    h.wrapper->scanStart();
    EXPECT_TRUE(h.audits.empty());
    EXPECT_EQ(h.wrapper->uiStore()->unprovRows().size(), 1);
    h.wrapper->clearUnprovisionedDevices();
    EXPECT_TRUE(h.wrapper->uiStore()->unprovRows().isEmpty());
    // Stopping and leaving are recorded even though nothing is running.
    h.wrapper->scanStop();
    h.wrapper->provExit();
    EXPECT_EQ(h.actions(), (QStringList{"scan_stop", "provision_exit"}));
    EXPECT_EQ(h.audits[0], audit("scan_stop"));

    // With the backend: the record, then the list is emptied before the host scans.
    h.openArea(0);
    addRow(h);
    h.audits.clear();
    h.wrapper->scanStart();
    EXPECT_EQ(h.audits, std::vector<QJsonObject>{audit("scan_start")});
    EXPECT_TRUE(h.wrapper->uiStore()->unprovRows().isEmpty());
}

TEST(WrapperProvisioning, a_device_text_that_cannot_be_read_fails_the_row_and_changes_nothing) {
    WrapperHarness h;
    Peer::setBackendRunning(*h.wrapper, true);  // the host itself stays stopped
    Peer::setProvisioningRow(*h.wrapper, 2);
    Results r(*h.wrapper);
    // The UUID has 31 hex digits; the second call has a good UUID but a MAC of five bytes. Each
    // fails under its own row number.
    h.wrapper->provisionSelectedDevice("00112233445566778899aabbccddeef", "AA:BB:CC:DD:EE:FF", "x", -50, 1, 4, 0);
    h.wrapper->provisionSelectedDevice(kUuidText, "AA:BB:CC:DD:EE", "x", -50, 1, 5, 0);
    EXPECT_EQ(r.done, (std::vector<ProvDone>{{"ProvDone ERROR", 4, 0}, {"ProvDone ERROR", 5, 0}}));
    EXPECT_TRUE(r.blocked.empty());
    EXPECT_TRUE(h.audits.empty());
    // The texts are read before any state changes, so the run on row 2 is left alone.
    EXPECT_EQ(Peer::provisioningRow(*h.wrapper), 2);
}

TEST(WrapperProvisioning, a_device_of_another_area_is_refused_before_anything_is_sent) {
    WrapperHarness h;
    Peer::setBackendRunning(*h.wrapper, true);
    // The ownership check is made with the SQLite store and skipped with the JSON file, as the
    // next test shows.
    h.answers->useSqlite = true;
    // Status 1 means another area owns the device. The name is empty, so the message has to fall
    // back to "Area 3".
    h.answers->owner = {1, 3, ""};
    currentAreaId.store(-1);
    // Leftovers of an earlier run. A refusal over ownership clears row and link, unlike a text
    // that cannot be read.
    Peer::setProvisioningRow(*h.wrapper, 2);
    Peer::bindProvisioningLink(*h.wrapper, 0, 2);
    Results r(*h.wrapper);
    h.wrapper->provisionSelectedDevice(kUuidText, "AA:BB:CC:DD:EE:FF", "Lamp", -50, 1, 4, 0);
    // No area open: every other area counts, area 0 included only as "this" one.
    EXPECT_EQ(h.answers->ownershipAreas, std::vector<int>{0});
    EXPECT_EQ(r.done, (std::vector<ProvDone>{{"ProvDone ERROR", 4, 0}}));
    ASSERT_EQ(r.blocked.size(), 1u);
    EXPECT_EQ(r.blocked[0].idx, 4);
    EXPECT_EQ(r.blocked[0].reason, "device_owned_by_other_area");
    EXPECT_EQ(r.blocked[0].ownerAreaId, 3);
    EXPECT_EQ(r.blocked[0].ownerAreaName, "Area 3");
    EXPECT_EQ(r.blocked[0].message, QString::fromUtf8("This device is already provisioned in area \u201CArea 3\u201D. "
                                                      "Delete it from \u201CArea 3\u201D before provisioning it in "
                                                      "this area."));
    EXPECT_EQ(Peer::provisioningRow(*h.wrapper), -1);
    EXPECT_TRUE(Peer::provisioningLinks(*h.wrapper).isEmpty());
    EXPECT_TRUE(h.audits.empty());

    // A named owner; the check of the open area.
    currentAreaId.store(5);
    // The name looks like a Qt placeholder. It must appear literally, so the message cannot be
    // built by an arg() call that scans text already inserted.
    h.answers->owner = {1, 7, "Hall %1"};
    h.wrapper->provisionSelectedDevice(kUuidText, "AA:BB:CC:DD:EE:FF", "Lamp", -50, 1, 4, 0);
    EXPECT_EQ(h.answers->ownershipAreas.back(), 5);
    EXPECT_EQ(r.blocked.back().ownerAreaName, "Hall %1");
    EXPECT_TRUE(r.blocked.back().message.contains(QString::fromUtf8("\u201CHall %1\u201D before")));

    // The check itself failed.
    h.answers->owner = {2, -1, ""};
    h.wrapper->provisionSelectedDevice(kUuidText, "AA:BB:CC:DD:EE:FF", "Lamp", -50, 1, 6, 0);
    ASSERT_EQ(r.blocked.size(), 3u);
    EXPECT_EQ(r.blocked[2].reason, "ownership_check_failed");
    EXPECT_EQ(r.blocked[2].ownerAreaId, -1);
    EXPECT_TRUE(r.blocked[2].ownerAreaName.isEmpty());
    EXPECT_EQ(r.blocked[2].message,
              "The device ownership could not be verified. Check the project database and try again.");
    EXPECT_TRUE(h.audits.empty());
}

TEST(WrapperProvisioning, an_accepted_device_is_traced_audited_and_its_row_remembered) {
    WrapperHarness h;
    Peer::setBackendRunning(*h.wrapper, true);
    h.answers->useSqlite = false;  // no ownership check with the JSON file
    hosttest::DebugCapture debug;
    // The time is 4294967297, one more than 32 bits can count, and the trace shows it whole. The
    // MAC is traced and audited as typed, with dashes and in lower case.
    h.wrapper->provisionSelectedDevice(kUuidText, "aa-bb-cc-dd-ee-ff", "Lamp %2", -50, 0x1'0000'0001LL, 4, 1);
    EXPECT_TRUE(h.answers->ownershipAreas.empty());
    EXPECT_TRUE(debug.taken().contains(
        "[PROV][WRAPPER_START] idx=4 uuid=00112233-4455-6677-8899-aabbccddeeff mac=aa-bb-cc-dd-ee-ff "
        "name=\"Lamp %2\" rssi=-50 rxTime=4294967297 netKeyIndex=1 requestLinkId=0"));
    EXPECT_EQ(h.audits, std::vector<QJsonObject>{audit("provision_selected_device", {{"index", 4},
                                                                                     {"uuid", kUuidText},
                                                                                     {"mac", "aa-bb-cc-dd-ee-ff"},
                                                                                     {"name", "Lamp %2"},
                                                                                     {"net_key_index", 1}})});
    EXPECT_EQ(Peer::provisioningRow(*h.wrapper), 4);
    // Link 0 is bound to the row at once, matching requestLinkId=0 in the trace, so results on
    // that link find row 4.
    EXPECT_EQ(Peer::provisioningLinks(*h.wrapper), (QHash<quint8, int>{{0, 4}}));

    h.wrapper->provExit();
    EXPECT_EQ(Peer::provisioningRow(*h.wrapper), -1);
    EXPECT_TRUE(Peer::provisioningLinks(*h.wrapper).isEmpty());

    h.audits.clear();
    // The key index is wider than 16 bits, and the record keeps it as it was passed in.
    h.wrapper->provisionByIndex(2, 0x10003);
    EXPECT_EQ(h.audits, std::vector<QJsonObject>{audit("provision_by_index", {{"index", 2}, {"net_key_index", 0x10003}})});
    EXPECT_EQ(Peer::provisioningRow(*h.wrapper), 2);
    EXPECT_EQ(Peer::provisioningLinks(*h.wrapper), (QHash<quint8, int>{{0, 2}}));
    // A refused area switch shows the run is still on.
    EXPECT_FALSE(h.wrapper->prepareAreaTransition(true));
}

// ---- whole runs through the wrapper ----

const sim::Bytes kDeviceUuid = sim::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

// One unprovisioned light on the simulated air.
struct Air {
    Air() {
        sim::SimNodeOptions o;
        o.uuid = kDeviceUuid;
        // Two elements, which the new node must show as numElements 2 in the snapshot.
        o.composition = sim::SimComposition::light(2);
        mesh.addNode(o, sim::Mac{0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    }
    // Declared before the mesh, which is built on it, and therefore also destroyed after it.
    sim::SimEventLoop loop{sim::SimEventLoop::Mode::Threaded};
    sim::SimMesh mesh{loop};
};

// Provisioning as the add-device workflow does it: scan, pick the row, wait for the end.
void provisionTheFoundDevice(WrapperHarness& h, Results& r, const std::function<void()>& afterStart = {}) {
    h.wrapper->scanStart();
    ASSERT_TRUE(hosttest::pumpUntil([&] { return !h.wrapper->uiStore()->unprovRows().isEmpty(); }, 10s));
    // A copy, because the store's list can change while the device is being provisioned.
    const UiUnprovDevice row = h.wrapper->uiStore()->unprovRows().front();
    EXPECT_EQ(row.uuid, keyHex([] {
                  Key128 k{};
                  std::copy(kDeviceUuid.begin(), kDeviceUuid.end(), k.begin());
                  return k;
              }()));
    EXPECT_FALSE(row.inDb);
    h.wrapper->provisionSelectedDevice(row.uuid, row.mac, row.name, row.rssi, row.rxTime, 0, 0);
    if (afterStart) afterStart();
    // The end is a text that is neither the bare word nor one with WAIT in it. Earlier results are
    // skipped, and the time limit ends a run that hangs.
    ASSERT_TRUE(hosttest::pumpUntil(
        [&] { return !r.done.empty() && !r.done.back().text.contains("WAIT") && r.done.back().text != "ProvDone"; },
        20s));
}

void expectProvisionedNode(WrapperHarness& h, Results& r) {
    // A failed ASSERT in the helper before leaves that helper and not the test, so the count is
    // checked before front() and back() are used.
    ASSERT_GE(r.done.size(), 2u);
    EXPECT_EQ(r.done.front(), (ProvDone{"ProvDone WAIT", 0, 0}));
    EXPECT_EQ(r.done.back(), (ProvDone{"ProvDone OK", 0, 0x0002}));
    EXPECT_EQ(Peer::provisioningRow(*h.wrapper), -1);
    // The final result asks for a snapshot, which brings the new node.
    ASSERT_TRUE(hosttest::pumpUntil([&] {
        for (const UiNodeDetails& n : h.wrapper->nodesSnapshot()) {
            if (n.unicast == 0x0002) return true;
        }
        return false;
    }));
    EXPECT_EQ(h.wrapper->nodesSnapshot().back().numElements, 2);
}

TEST(WrapperProvisioningRun, over_the_dongle_from_scan_row_to_snapshot) {
    sim::SimDongle dongle;
    dongle.setBeaconInterval(50ms);
    Air air;
    air.mesh.connect(dongle);
    {
        // The inner scope destroys the wrapper, and with it the user of the port, before the mesh
        // lets go of the dongle.
        WrapperHarness h;
        // The area stands alone here: no other area's state to look through.
        h.wrapper->meshHost()->provController().deviceOwnedElsewhere = nullptr;
        h.openArea(0);
        Results r(*h.wrapper);
        h.wrapper->openPort(static_cast<int>(dongle.portNumber()));
        ASSERT_TRUE(hosttest::pumpUntil([&] { return h.wrapper->isIoOpen(); }));
        provisionTheFoundDevice(h, r);
        expectProvisionedNode(h, r);
        // The mesh runs on its own thread, so the node is read through invoke and not directly
        // from the test.
        air.mesh.invoke([&] { EXPECT_EQ(air.mesh.node(0).primaryAddress(), 0x0002); });
    }
    air.mesh.disconnect();
}

TEST(WrapperProvisioningRun, over_bluetooth_le_from_scan_row_to_snapshot) {
    Air air;
    WrapperHarness h;
    sim::SimBleBridge bridge(air.mesh, h.ble);
    sim::SimBleNodeOptions device;
    device.mtu = 69;
    device.name = "light";
    bridge.attach(0, device);
    h.ble->setAdvertisingInterval(20ms);
    ProvController& controller = h.wrapper->meshHost()->provController();
    controller.deviceOwnedElsewhere = nullptr;
    // Replaces the controller's blocking waits with nothing, so they cost the test no time.
    controller.sleepFor = [](std::chrono::milliseconds) {};
    h.openArea(0);
    h.wrapper->setUseGatt(true);
    Results r(*h.wrapper);
    // The controller lets the scan settle before the first PB-GATT open.
    provisionTheFoundDevice(h, r, [&] {
        // The drain has to come first: the timer must be set before the clock jumps, or the wait
        // would start at the advanced time and never run out.
        h.drain();  // the run has started and waits on its timer
        h.clock.advance(ProvController::kGattFirstSettleMs * 1ms);
    });
    expectProvisionedNode(h, r);
    // The name is made from the new address; the advertised name "light" is not taken over.
    EXPECT_EQ(h.wrapper->nodesSnapshot().back().name, "Node_0002");
}

}  // namespace
