// The provisioning controller on the real serial path: the dongle bearer opened on
// the simulated dongle's pseudo-terminal, the dongle scanner finding a simulated
// node's beacons, and the dongle's PB-ADV run provisioning that node.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include "bearers/DongleBearerIo.h"
#include "bearers/DongleUnprovScanner.h"
#include "mesh/MeshCrypto.h"
#include "mesh/Transport.h"
#include "mesh/support/TempFolder.h"
#include "platform/ExecutableDir.h"
#include "provisioning/ProvController.h"
#include "sim/SimDongle.h"
#include "sim/SimMesh.h"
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
    // Searches all events so far, then again after each new one, so an event that came before the
    // call is found too. Events are not removed, and the earliest match is returned, or nothing
    // when the time runs out. `match` runs with the lock held and must not call back into this
    // log.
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

}  // namespace

TEST(ProvControllerOnDongle, a_pb_adv_run_through_the_simulated_dongle_stores_the_node) {
    testsupport::TempFolder folder;
    // The file has to be in place before the settings are reloaded from the folder set on the next
    // line. Both the folder and the settings are global, so the end of the test resets them.
    std::ofstream(folder.path() / "DB_Config.json") << R"({"useSqliteDb": false, "usePlainJsonFileDb": true})";
    platform::setExecutableDirForTesting(folder.path().string());
    reloadDatabaseConfigForTesting();

    // The air: one unprovisioned two-element light beaconing to the dongle.
    sim::SimDongle dongle;
    dongle.setBeaconInterval(50ms);
    // The simulated mesh runs on its own thread, which is why the node is inspected through
    // mesh.invoke further down.
    sim::SimEventLoop loop(sim::SimEventLoop::Mode::Threaded);
    sim::SimMesh mesh(loop);
    sim::SimNodeOptions o;
    o.uuid = kUuid;
    o.composition = sim::SimComposition::light(2);
    sim::SimNode& node = mesh.addNode(o, sim::Mac{0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    mesh.connect(dongle);

    // The area's model.
    const std::string statePath = (folder.path() / "state.json").string();
    ProjectDatabase db(ProjectStoreDescriptor{}, statePath);
    ASSERT_TRUE(db.load());
    db.initLocalNode();
    NetKeyRecord key = deriveNetworkKeys(kNetKey.data());
    // The record holds the values derived from the key; the key itself is filled in here before
    // the record is added.
    key.netKey = kNetKey;
    ASSERT_TRUE(db.addNetKey(key));

    // The host: its worker, the dongle bearer feeding it every frame, the controller.
    Transport transport;
    transport.timerManager().start();
    provtest::HostQueue host;
    host.startThread();
    EventLog events;
    ProvController::Parts parts;
    parts.dongleScanner = [](ProvController::DongleCommandSender sender) {
        auto s = std::make_unique<DongleUnprovScanner>(std::move(sender));
        // A short wait on stopping the scan keeps the test quick.
        s->setStopWait(20ms);
        return s;
    };
    auto ctl = std::make_unique<ProvController>(db, transport, parts);
    ComPortWin port;
    DongleBearerIo bearer(port);
    // Tasks of the controller go to the host's worker, the same thread that handles the dongle's
    // frames, so the two do not run at the same time.
    ctl->postTask = [&](std::function<void()> task) { host.post(std::move(task)); };
    ctl->uiCallback = [&](const UiEvent& e) { events.add(e); };
    ctl->sendDongleCommand = [&](uint8_t c, const uint8_t* p, std::size_t n) {
        // Commands are dropped while the port is closed, before it is opened below and again
        // during the teardown.
        if (bearer.isOpen()) bearer.sendCommand(c, p, n);
    };
    ASSERT_TRUE(ComDongleIo::open(bearer, static_cast<int>(dongle.portNumber()), [&](const uint8_t* d, std::size_t n) {
        // The worker handles the frame after this callback has returned, so the bytes are copied
        // and the task owns its copy.
        std::vector<uint8_t> frame(d, d + n);
        host.post([&ctl, frame] { ctl->onDongleFrame(frame); });
    }));

    // Scan as the host's scan task does, then provision the first device found.
    host.runAndWait([&] {
        // The scanner has to exist before scanner() is used, and old results are cleared before
        // the scan starts so that they cannot hide or mix with new ones.
        ctl->setScanning(true);
        ctl->syncBearerMode();
        ctl->ensureScanner();
        ctl->clearFoundDevices();
        ctl->scanner()->clearResults();
        ctl->scanner()->startScan();
    });
    // The test thread does the waiting. Waiting inside a host task would block the worker that has
    // to handle the frames leading to this event.
    const auto found = events.waitFor([](const UiEvent& e) { return e.kind == UiEventKind::DeviceFound; });
    ASSERT_TRUE(found);
    EXPECT_TRUE(std::equal(kUuid.begin(), kUuid.end(), found->device->uuid.begin()));
    host.runAndWait([&] { ctl->provisionByIndex(static_cast<uint64_t>(found->device->index), 0, 0); });

    const auto done = events.waitFor([](const UiEvent& e) { return e.isFinal(); });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->flags, ProvFlagOk);
    EXPECT_EQ(done->unicastAddress, 0x0002);

    NodeRecord stored;
    // The model is read on the worker because the controller works on it there.
    host.runAndWait([&] { ASSERT_TRUE(db.getNode(0x0002, stored)); });
    EXPECT_EQ(stored.name, "Node_0002");
    EXPECT_EQ(stored.numElements, 2);
    EXPECT_TRUE(std::equal(kUuid.begin(), kUuid.end(), stored.deviceUUID.begin()));
    mesh.invoke([&] {
        EXPECT_TRUE(node.provisioned());
        EXPECT_EQ(node.primaryAddress(), 0x0002);
        // Both ends must hold the same device key: the node its own, the model the one it stored
        // from the run.
        EXPECT_TRUE(std::equal(stored.devKey.begin(), stored.devKey.end(), node.deviceKey().begin(),
                               node.deviceKey().end()));
    });
    // The node's two elements take the addresses 2 and 3, so 4 is the next free one.
    EXPECT_EQ(db.nextUnicastAddress(), 4u);

    // The area's stored state holds it as well.
    ProjectDatabase reread(ProjectStoreDescriptor{}, statePath);
    ASSERT_TRUE(reread.load());
    ASSERT_TRUE(reread.getNode(0x0002, stored));
    EXPECT_EQ(stored.name, "Node_0002");

    // The dongle goes back to idle once the run is over.
    EXPECT_TRUE(dongle.waitForHostFrames(0x01, 3));
    // The order matters: with the port closed no new frames are posted, and with the worker
    // stopped no task can still use the controller through the captured `ctl` when it is
    // destroyed.
    bearer.close();
    host.stopThread();
    ctl.reset();
    transport.timerManager().stop();
    mesh.disconnect();
    platform::setExecutableDirForTesting("");
    reloadDatabaseConfigForTesting();
}
