// The provisioning controller on the real bearers against simulated devices: over
// the serial path (the dongle bearer on the simulated dongle's pseudo-terminal, the
// dongle's PB-ADV run with a simulated node), and over the simulated Bluetooth LE
// backend (the Bluetooth LE scanner and the PB-GATT bearer, our provisioning
// session against a simulated device).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include "bearers/DongleBearerIo.h"
#include "bearers/DongleUnprovScanner.h"
#include "bearers/GattPbGattBearer.h"
#include "bearers/GattUnprovScanner.h"
#include "bearers/ProxyPduSar.h"
#include "mesh/MeshCrypto.h"
#include "mesh/Transport.h"
#include "mesh/support/TempFolder.h"
#include "platform/ExecutableDir.h"
#include "platform/ble/MeshUuids.h"
#include "platform/ble/SimBle.h"
#include "provisioning/ProvController.h"
#include "sim/SimDongle.h"
#include "sim/SimMesh.h"
#include "sim/SimProvisioning.h"
#include "storage/DatabaseConfig.h"
#include "storage/ProjectDatabase.h"
#include "support/ControllerHarness.h"

using namespace std::chrono_literals;

namespace {

const Key128 kNetKey = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18, 0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};
const sim::Bytes kUuid = sim::fromHex("00112233445566778899aabbccddeeff");

// UiEvents as the host hands them on, with a wait for a matching one.
class EventLog {
public:
    void add(const UiEvent& e) {
        std::lock_guard lock(m_);
        events_.push_back(e);
        cv_.notify_all();
    }
    std::optional<UiEvent> waitFor(const std::function<bool(const UiEvent&)>& match,
                                   std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(m_);
        std::optional<UiEvent> found;
        cv_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_)
                if (match(e)) {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<UiEvent> events_;
};

// A JSON-file area model with the local node and NetKey 0, in a fresh folder that
// also holds the storage settings.
struct SimArea {
    testsupport::TempFolder folder;
    std::string statePath = (folder.path() / "state.json").string();
    std::unique_ptr<ProjectDatabase> db;

    SimArea() {
        std::ofstream(folder.path() / "DB_Config.json") << R"({"useSqliteDb": false, "usePlainJsonFileDb": true})";
        platform::setExecutableDirForTesting(folder.path().string());
        reloadDatabaseConfigForTesting();
        db = std::make_unique<ProjectDatabase>(ProjectStoreDescriptor{}, statePath);
        EXPECT_TRUE(db->load());
        db->initLocalNode();
        NetKeyRecord key = deriveNetworkKeys(kNetKey.data());
        key.netKey = kNetKey;
        EXPECT_TRUE(db->addNetKey(key));
    }
    ~SimArea() {
        platform::setExecutableDirForTesting("");
        reloadDatabaseConfigForTesting();
    }
    // The node as the area's stored state holds it.
    std::optional<NodeRecord> storedNode(uint16_t unicast) const {
        ProjectDatabase reread(ProjectStoreDescriptor{}, statePath);
        NodeRecord node;
        if (!reread.load() || !reread.getNode(unicast, node)) return std::nullopt;
        return node;
    }
};

// The device side of PB-GATT behind the simulated Bluetooth LE device: provisioning
// PDUs in proxy PDUs of type 0x03, segmented to the link's MTU both ways.
class PbGattDevice : public platform::ble::SimGattPeer {
public:
    PbGattDevice(sim::SimProvisionee::Options options, int mtu)
        : provisionee_(std::move(options)), chunk_(mtu - 4) {}

    void attach(std::shared_ptr<platform::ble::SimBleDevice> device) {
        device_ = device;
        provisionee_.setSend([this](const sim::Bytes& pdu) {
            auto d = device_.lock();
            if (!d) return;
            for (const auto& segment : proxypdu::segment(proxypdu::kTypeProvisioning, pdu, chunk_))
                d->notify(platform::ble::Uuid::fromShortId(platform::ble::kMeshProvisioningDataOut), segment);
        });
        provisionee_.onComplete = [this](const sim::SimProvisioningInfo& info) { info_ = info; };
    }
    void onWrite(platform::ble::SimBleDevice&, const platform::ble::Uuid& characteristic,
                 const std::vector<uint8_t>& value) override {
        if (characteristic != platform::ble::Uuid::fromShortId(platform::ble::kMeshProvisioningDataIn)) return;
        std::lock_guard lock(m_);
        if (auto pdu = rx_.push(value)) provisionee_.receive(pdu->bytes);
    }
    std::optional<sim::SimProvisioningInfo> provisioned() {
        std::lock_guard lock(m_);
        return info_;
    }

private:
    std::mutex m_;
    sim::SimProvisionee provisionee_;
    const int chunk_;
    proxypdu::Reassembler rx_{proxypdu::Reassembler::Rule::PbGatt};
    std::weak_ptr<platform::ble::SimBleDevice> device_;
    std::optional<sim::SimProvisioningInfo> info_;
};

// Starts scanning as the host's scan task does.
void startScan(provtest::HostQueue& host, ProvController& ctl) {
    host.runAndWait([&] {
        ctl.setScanning(true);
        ctl.syncBearerMode();
        ctl.ensureScanner();
        ctl.clearFoundDevices();
        ctl.scanner()->clearResults();
        ctl.scanner()->startScan();
    });
}

// A PB-GATT run through the Bluetooth LE scanner and bearer with a link of `mtu`.
void runPbGattOverTheSimulatedRadio(uint16_t mtu) {
    SimArea area;
    ProjectDatabase& db = *area.db;

    // One unprovisioned three-element device advertising the provisioning service.
    auto adapter = std::make_shared<platform::ble::SimBleAdapter>();
    adapter->setAdvertisingInterval(20ms);
    platform::ble::SimDeviceConfig config;
    config.address = 0xC21122334455;
    config.name = "lamp";
    config.mtu = mtu;
    config.services = {platform::ble::meshProvisioningService()};
    std::array<uint8_t, 16> uuid;
    std::copy(kUuid.begin(), kUuid.end(), uuid.begin());
    config.advertisements = {platform::ble::unprovisionedBeacon(uuid)};
    auto simDevice = adapter->addDevice(config);
    sim::SimProvisionee::Options deviceOptions;
    deviceOptions.elements = 3;
    auto peer = std::make_shared<PbGattDevice>(deviceOptions, mtu);
    peer->attach(simDevice);
    simDevice->setPeer(peer);

    ManualClock clock;
    Transport transport{Transport::Options{nullptr, nullptr, &clock}};
    transport.timerManager().start();
    provtest::HostQueue host;
    host.startThread();
    EventLog events;
    ProvController::Parts parts;
    GattTimings timings;
    timings.unprovScanStopPauseMs = 0;
    parts.gattScanner = [adapter, timings] { return std::make_unique<GattUnprovScanner>(adapter, timings); };
    parts.gattBearer = [adapter] { return std::make_unique<GattPbGattBearer>(adapter); };
    auto ctl = std::make_unique<ProvController>(db, transport, parts);
    ctl->postTask = [&](std::function<void()> task) { host.post(std::move(task)); };
    ctl->uiCallback = [&](const UiEvent& e) { events.add(e); };
    ctl->isGattMode = [] { return true; };
    ctl->sleepFor = [](std::chrono::milliseconds) {};

    startScan(host, *ctl);
    const auto found = events.waitFor([](const UiEvent& e) { return e.kind == UiEventKind::DeviceFound; });
    ASSERT_TRUE(found);
    host.runAndWait([&] { ctl->provisionByIndex(static_cast<uint64_t>(found->device->index), 0, 0); });
    clock.advance(750ms);  // the settle time before the first open

    const auto done = events.waitFor([](const UiEvent& e) { return e.isFinal(); });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->flags, ProvFlagOk) << done->message;
    EXPECT_EQ(done->unicastAddress, 0x0002);
    EXPECT_EQ(done->numberOfElements, 3);

    const auto info = peer->provisioned();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->unicast, 0x0002);
    const auto stored = area.storedNode(0x0002);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "Node_0002");
    EXPECT_EQ(stored->numElements, 3);
    EXPECT_TRUE(std::equal(stored->devKey.begin(), stored->devKey.end(), info->deviceKey.begin(), info->deviceKey.end()));
    host.runAndWait([&] { EXPECT_FALSE(ctl->isActive()); });
    // The 65-octet public key needs a first segment unless the link takes it whole.
    const auto writes = simDevice->writes();
    const bool segmented =
        std::any_of(writes.begin(), writes.end(), [](const auto& w) { return !w.value.empty() && w.value[0] == 0x43; });
    EXPECT_EQ(segmented, mtu - 4 < 65);

    host.stopThread();
    ctl.reset();
    transport.timerManager().stop();
}

}  // namespace

TEST(ProvControllerOnBle, a_pb_gatt_run_over_the_simulated_radio_stores_the_node) {
    runPbGattOverTheSimulatedRadio(247);  // every PDU in one write
}

TEST(ProvControllerOnBle, a_pb_gatt_run_on_the_default_mtu_segments_both_ways) {
    runPbGattOverTheSimulatedRadio(23);  // the public keys travel in four segments each
}

TEST(ProvControllerOnDongle, a_pb_adv_run_through_the_simulated_dongle_stores_the_node) {
    SimArea area;
    ProjectDatabase& db = *area.db;

    // The air: one unprovisioned two-element light beaconing to the dongle.
    sim::SimDongle dongle;
    dongle.setBeaconInterval(50ms);
    sim::SimEventLoop loop(sim::SimEventLoop::Mode::Threaded);
    sim::SimMesh mesh(loop);
    sim::SimNodeOptions o;
    o.uuid = kUuid;
    o.composition = sim::SimComposition::light(2);
    sim::SimNode& node = mesh.addNode(o, sim::Mac{0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    mesh.connect(dongle);

    // The host: its worker, the dongle bearer feeding it every frame, the controller.
    Transport transport;
    transport.timerManager().start();
    provtest::HostQueue host;
    host.startThread();
    EventLog events;
    ProvController::Parts parts;
    parts.dongleScanner = [](ProvController::DongleCommandSender sender) {
        auto s = std::make_unique<DongleUnprovScanner>(std::move(sender));
        s->setStopWait(20ms);
        return s;
    };
    auto ctl = std::make_unique<ProvController>(db, transport, parts);
    ComPortWin port;
    DongleBearerIo bearer(port);
    ctl->postTask = [&](std::function<void()> task) { host.post(std::move(task)); };
    ctl->uiCallback = [&](const UiEvent& e) { events.add(e); };
    ctl->sendDongleCommand = [&](uint8_t c, const uint8_t* p, std::size_t n) {
        if (bearer.isOpen()) bearer.sendCommand(c, p, n);
    };
    ASSERT_TRUE(ComDongleIo::open(bearer, static_cast<int>(dongle.portNumber()), [&](const uint8_t* d, std::size_t n) {
        std::vector<uint8_t> frame(d, d + n);
        host.post([&ctl, frame] { ctl->onDongleFrame(frame); });
    }));

    // Scan as the host's scan task does, then provision the first device found.
    startScan(host, *ctl);
    const auto found = events.waitFor([](const UiEvent& e) { return e.kind == UiEventKind::DeviceFound; });
    ASSERT_TRUE(found);
    EXPECT_TRUE(std::equal(kUuid.begin(), kUuid.end(), found->device->uuid.begin()));
    host.runAndWait([&] { ctl->provisionByIndex(static_cast<uint64_t>(found->device->index), 0, 0); });

    const auto done = events.waitFor([](const UiEvent& e) { return e.isFinal(); });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->flags, ProvFlagOk);
    EXPECT_EQ(done->unicastAddress, 0x0002);

    NodeRecord stored;
    host.runAndWait([&] { ASSERT_TRUE(db.getNode(0x0002, stored)); });
    EXPECT_EQ(stored.name, "Node_0002");
    EXPECT_EQ(stored.numElements, 2);
    EXPECT_TRUE(std::equal(kUuid.begin(), kUuid.end(), stored.deviceUUID.begin()));
    mesh.invoke([&] {
        EXPECT_TRUE(node.provisioned());
        EXPECT_EQ(node.primaryAddress(), 0x0002);
        EXPECT_TRUE(std::equal(stored.devKey.begin(), stored.devKey.end(), node.deviceKey().begin(),
                               node.deviceKey().end()));
    });
    EXPECT_EQ(db.nextUnicastAddress(), 4u);

    // The area's stored state holds it as well.
    const auto onDisk = area.storedNode(0x0002);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->name, "Node_0002");

    // The dongle goes back to idle once the run is over.
    EXPECT_TRUE(dongle.waitForHostFrames(0x01, 3));
    bearer.close();
    host.stopThread();
    ctl.reset();
    transport.timerManager().stop();
    mesh.disconnect();
}
