// The workflow over the computer's own Bluetooth LE through the BlueZ backend: the host speaks
// BlueZ's D-Bus API to a stand-in on a bus of the test's own, whose devices are simulated nodes.
#include <gtest/gtest.h>

#include "platform/ble/BluezBle.h"
#include "sim/SimBluez.h"
#include "support/E2eMesh.h"

using namespace e2e;
using sim::SimComposition;

namespace {

// The private bus, the stand-in on it and the host's BlueZ backend; made when the mesh asks.
struct BluezAir {
    E2eMesh::HostBle hook()
    {
        return [this](std::shared_ptr<platform::ble::SimBleAdapter> air) {
            bluez = std::make_unique<sim::SimBluez>(bus.address(), std::move(air));
            adapter = std::make_shared<platform::ble::BluezBleAdapter>(bus.address());
            return adapter;
        };
    }

    sim::PrivateBus bus;
    std::unique_ptr<sim::SimBluez> bluez;
    std::shared_ptr<platform::ble::BluezBleAdapter> adapter;
};

// A started host on the BlueZ backend with one light on the simulated air, over GATT.
class E2eBluez : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(air.bus.address().empty()) << air.bus.error();
        m.startHost(false);
        m.useGatt();
    }

    BluezAir air;
    E2eMesh m{air.hook()};
    const size_t light = m.addNode({SimComposition::light(1), 7, true, 69});
};

} // namespace

TEST_F(E2eBluez, ProvisionsOverPbGattAndSwitchesALightThroughTheProxyOnTheBluezBackend)
{
    ASSERT_TRUE(air.bluez->registered());
    ASSERT_EQ(air.adapter->radioState(), platform::ble::RadioState::On);

    std::optional<UiEvent> done = m.provision(light);
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->flags & ProvFlagOk) << done->message;
    const uint16_t unicast = done->unicastAddress;
    m.onNodes([&] { EXPECT_EQ(m.node(light).primaryAddress(), unicast); });
    std::optional<NodeRecord> stored = m.storedNode(unicast);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->mac, m.mesh.mac(light));

    ASSERT_EQ(m.openProxy(unicast), true) << m.logText();
    EXPECT_TRUE(m.waitNodes([&] { return m.node(light).proxyClientConnected(); }));
    ASSERT_TRUE(m.configure(unicast));
    m.onNodes([&] {
        EXPECT_TRUE(m.node(light).proxyFilterIsAcceptList());
        EXPECT_TRUE(m.node(light).proxyFilter().count(m.db->primaryAddress()));
    });

    for (const bool on : {true, false}) {
        auto set = m.generic(GenericUiEvent::OnOffSet, [&] { m.host->genericOnOffSet(unicast, 0, on); });
        ASSERT_TRUE(set);
        EXPECT_EQ(set->phase, GenericUiEvent::Done);
        EXPECT_EQ(set->presentOnOff, on);
        m.onNodes([&] { EXPECT_EQ(m.node(light).element(0).onOff, on ? 1 : 0); });
    }
    EXPECT_GE(air.bluez->connectCalls(), 2);  // PB-GATT, then the proxy
}

// The proxy's node does not answer BlueZ's Connect for twenty seconds: stopping the host (a network
// switch, an export, quitting) lets go of the attempt instead of waiting for it.
TEST_F(E2eBluez, StoppingTheHostDoesNotWaitForAConnectThatBluezHolds)
{
    std::optional<UiEvent> done = m.provision(light);
    ASSERT_TRUE(done && (done->flags & ProvFlagOk));
    const uint16_t unicast = done->unicastAddress;

    air.bluez->delayConnects(20000);
    auto reported = std::make_shared<std::atomic<int>>(0);
    m.host->openGattProxyAsync(unicast, [reported](bool) { ++*reported; });
    ASSERT_TRUE(pumpUntil([&] { return air.bluez->heldConnects() > 0; })) << m.logText();

    const auto before = std::chrono::steady_clock::now();
    m.host->stop();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::seconds(2)) << m.logText();
    pumpUntil([] { return false; }, std::chrono::milliseconds(50));  // a late result would arrive now
    EXPECT_EQ(reported->load(), 0);  // a cancelled open never reports
}

// BlueZ's reason for a Connect that fails reaches the provisioning result the device's row shows.
TEST_F(E2eBluez, AFailedConnectEndsPbGattProvisioningWithBluezReason)
{
    air.bluez->failConnects("le-connection-abort-by-local");
    std::optional<UiEvent> done = m.provision(light);
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->flags & ProvFlagOk);
    EXPECT_EQ(done->message, "The PB-GATT connection could not be opened: le-connection-abort-by-local");
}

// A write BlueZ refuses ends the PB-GATT run at once with its reason, not with a step's time-out;
// a write to a characteristic that is gone ends it as a lost link.
TEST_F(E2eBluez, ARefusedWriteEndsPbGattProvisioningAtOnce)
{
    air.bluez->refuseWrites(true);
    std::optional<UiEvent> done = m.provision(light);
    ASSERT_TRUE(done) << "no result within the wait: the run waited for its time-out";
    EXPECT_FALSE(done->flags & ProvFlagOk);
    EXPECT_EQ(done->message, "PB-GATT write failed: Operation failed with ATT error: 0x0e");

    air.bluez->refuseWrites(false);
    air.bluez->failWrites("org.freedesktop.DBus.Error.UnknownObject");
    done = m.provision(light);
    ASSERT_TRUE(done) << "no result within the wait: the run waited for its time-out";
    EXPECT_FALSE(done->flags & ProvFlagOk);
    EXPECT_EQ(done->message, "PB-GATT disconnected.");
}

// An open let go while BlueZ holds its Connect (a close, a stop, a network switch) cancels that
// Connect in BlueZ at once, so the next open is not kept waiting behind it.
TEST_F(E2eBluez, AClosedOpenCancelsItsConnectInBluezAndTheNextOpenConnects)
{
    std::optional<UiEvent> done = m.provision(light);
    ASSERT_TRUE(done && (done->flags & ProvFlagOk));
    const uint16_t unicast = done->unicastAddress;

    air.bluez->delayConnects(-1);  // held until cancelled or released
    auto reported = std::make_shared<std::atomic<int>>(0);
    m.host->openGattProxyAsync(unicast, [reported](bool) { ++*reported; });
    ASSERT_TRUE(pumpUntil([&] { return air.bluez->heldConnects() > 0; })) << m.logText();
    const int disconnects = air.bluez->disconnectCalls();
    m.host->closeIoAsync({});
    EXPECT_TRUE(pumpUntil([&] { return air.bluez->heldConnects() == 0; }))
        << "BlueZ still holds the Connect of the closed open";
    EXPECT_GT(air.bluez->disconnectCalls(), disconnects);

    air.bluez->delayConnects(0);
    EXPECT_EQ(m.openProxy(unicast), true) << m.logText();
    EXPECT_EQ(reported->load(), 0);  // the cancelled open never reports
    if (air.bluez->heldConnects() > 0)
        air.bluez->releaseConnects();
}

// A write to a characteristic that BlueZ no longer has (the link went before its signals came)
// is the proxy's disconnection, not a refused write.
TEST_F(E2eBluez, AWriteToAGoneCharacteristicReadsAsADisconnectedProxy)
{
    std::optional<UiEvent> done = m.provision(light);
    ASSERT_TRUE(done && (done->flags & ProvFlagOk));
    const uint16_t unicast = done->unicastAddress;
    for (const char* error : {"org.freedesktop.DBus.Error.UnknownObject", "org.bluez.Error.NotConnected"}) {
        SCOPED_TRACE(error);
        ASSERT_EQ(m.openProxy(unicast), true) << m.logText();
        air.bluez->failWrites(error);
        m.host->genericOnOffSet(unicast, 0, true);
        ASSERT_TRUE(pumpUntil([&] { return !m.host->gattBearer().isOpen(); }));
        EXPECT_EQ(m.host->gattBearer().proxy().lastError().toStdString(), "BLE proxy disconnected.");
        air.bluez->failWrites("");
    }
}
