// The workflow over Bluetooth LE: PB-GATT provisioning of a node behind a simulated device, then
// its configuration and control through the Mesh Proxy Service, checked on the node.
#include <gtest/gtest.h>

#include "access/StatusDecoders.h"
#include "support/E2eMesh.h"

using namespace e2e;
using sim::SimComposition;
namespace model = sim::model;

TEST(E2eGatt, ProvisionOverPbGattThenConfigureThroughTheProxy)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::ctlLight(2), 7, true, 69});
    m.startHost(false);
    m.useGatt();

    std::optional<UiEvent> done = m.provision(light);
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->flags & ProvFlagOk) << done->message;
    const uint16_t unicast = done->unicastAddress;
    m.onNodes([&] {
        EXPECT_TRUE(m.node(light).provisioned());
        EXPECT_EQ(m.node(light).primaryAddress(), unicast);
    });
    std::optional<NodeRecord> stored = m.storedNode(unicast);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->mac, m.mesh.mac(light));

    ASSERT_EQ(m.openProxy(unicast), true);
    EXPECT_TRUE(m.waitNodes([&] { return m.node(light).proxyClientConnected(); }));
    ASSERT_TRUE(m.configure(unicast));
    m.onNodes([&] {
        EXPECT_EQ(m.node(light).appKeys().size(), 1u);
        EXPECT_EQ(m.node(light).element(1).findModel(model::LightCtlTemperatureServer)->appKeys,
                  std::vector<uint16_t>{0});
    });

    auto dim = m.lighting(LightingUiEvent::LightnessSet, [&] { m.host->lightLightnessSet(unicast, 0, 0x2000); });
    ASSERT_TRUE(dim);
    EXPECT_EQ(dim->phase, LightingUiEvent::Done);
    m.onNodes([&] { EXPECT_EQ(m.node(light).element(0).lightness, 0x2000); });

    auto reset = m.cfg(CfgOp::NodeReset, [&] { m.host->cfgNodeReset(); });
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->phase, CfgPhase::Done);
    EXPECT_TRUE(m.waitNodes([&] { return !m.node(light).provisioned(); }));
}

TEST(E2eGatt, ANodeWithoutBluetoothIsReachedThroughAnotherNodesProxy)
{
    E2eMesh m;
    const size_t proxy = m.addNode({SimComposition::light(1), 8, true, 69});
    const size_t sensor = m.addNode({SimComposition::sensor(), 9});
    m.startHost();
    std::optional<UiEvent> first = m.provision(proxy);
    std::optional<UiEvent> second = m.provision(sensor);
    ASSERT_TRUE(first && (first->flags & ProvFlagOk));
    ASSERT_TRUE(second && (second->flags & ProvFlagOk));
    const uint16_t sensorAddress = second->unicastAddress;

    m.useGatt();
    ASSERT_EQ(m.openProxy(first->unicastAddress), true);
    ASSERT_TRUE(m.configure(sensorAddress));  // every message relayed by the proxy node
    auto value = m.sensor(SensorUiEvent::PropertyGet, [&] { m.host->sensorPropertyGet(sensorAddress, 0, 0x004E); });
    ASSERT_TRUE(value);
    EXPECT_EQ(value->phase, SensorUiEvent::Done);
    EXPECT_EQ(value->raw, (Bytes{0x10, 0x27, 0x00}));
    m.onNodes([&] {
        EXPECT_EQ(m.node(sensor).appKeys().size(), 1u);
        EXPECT_TRUE(m.node(proxy).proxyFilterIsAcceptList());
        EXPECT_TRUE(m.node(proxy).proxyFilter().count(m.db->primaryAddress()));
    });
}

// Every node's primary element takes messages to all nodes: a sensor's publication to 0xFFFF reaches
// the host over the dongle and through the proxy, whose accept list holds the address.
TEST(E2eGatt, PublicationsToAllNodesReachTheHostOverTheDongleAndThroughTheProxy)
{
    E2eMesh m;
    const size_t sensor = m.addNode({SimComposition::sensor(), 10, true, 69});
    m.startHost();
    std::optional<UiEvent> done = m.provision(sensor);
    ASSERT_TRUE(done && (done->flags & ProvFlagOk));
    const uint16_t unicast = done->unicastAddress;
    ASSERT_TRUE(m.configure(unicast));
    auto pub = m.cfg(CfgOp::PubSet,
                     [&] { m.host->cfgModelPublicationSet(unicast, kAllNodesAddress, 0, 5, 0, 0, model::SensorServer); });
    ASSERT_TRUE(pub);
    ASSERT_EQ(pub->phase, CfgPhase::Done);

    auto published = [&](uint8_t value) {
        m.onNodes([&] { m.node(sensor).setSensorValue(0, 0x004E, {value, 0x00, 0x00}); });
        return m.accessRx.take([&](const AccessRxEvent& e) {
            SensorStatus status;
            if (e.src != unicast || e.dst != kAllNodesAddress || e.opcode != 0x52 ||
                !parseSensorStatus(e.params.data(), e.params.size(), status))
                return false;
            for (const SensorValue& v : status.values)
                if (v.propertyId == 0x004E && v.raw == Bytes{value, 0x00, 0x00})
                    return true;
            return false;
        });
    };
    EXPECT_TRUE(published(0x21)) << "over the dongle";

    m.useGatt();
    ASSERT_EQ(m.openProxy(unicast), true);
    EXPECT_TRUE(m.waitNodes([&] { return m.node(sensor).proxyFilter().count(kAllNodesAddress) == 1; }));
    EXPECT_TRUE(published(0x22)) << "through the proxy";
    EXPECT_EQ(m.db->listenGroups(), std::vector<uint16_t>{});
}
