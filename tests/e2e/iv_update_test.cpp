// An IV Update of the network, end to end: a node's secure network beacons start and end it, the
// host's transport follows over the dongle and through the GATT proxy, configuration and control
// keep working across it, and the new IV index is what the area stores.
#include <gtest/gtest.h>

#include "storage/ProjectDatabase.h"
#include "support/E2eMesh.h"

using namespace e2e;
using sim::SimComposition;
namespace model = sim::model;

TEST(E2eIvUpdate, TheHostFollowsTheNetworksIvUpdateOverBothBearers)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::light(1), 11, true, 69});
    m.startHost();
    std::optional<UiEvent> done = m.provision(light);
    ASSERT_TRUE(done && (done->flags & ProvFlagOk));
    const uint16_t unicast = done->unicastAddress;
    ASSERT_TRUE(m.configure(unicast));

    InMemoryDb& store = m.host->runtimeDb();
    const uint32_t before = store.ivIndex();
    ASSERT_EQ(store.ivUpdateFlag(), 0);
    auto ivIs = [&](uint32_t iv, uint8_t flag) {
        return pumpUntil([&] { return store.ivIndex() == iv && store.ivUpdateFlag() == flag; });
    };
    auto onOff = [&](bool on) {
        auto set = m.generic(GenericUiEvent::OnOffSet, [&] { m.host->genericOnOffSet(unicast, 0, on); });
        return set && set->phase == GenericUiEvent::Done &&
               m.waitNodes([&] { return m.node(light).element(0).onOff == (on ? 1 : 0); });
    };
    auto configured = [&](uint16_t group) {
        auto sub = m.cfg(CfgOp::SubAdd, [&] { m.host->cfgModelSubAdd(unicast, model::GenericOnOffServer, group); });
        return sub && sub->phase == CfgPhase::Done;
    };

    EXPECT_TRUE(onOff(false)) << "before the IV Update";

    // The network starts an IV Update: the node beacons the next index with the flag set.
    Bytes beacon;
    m.onNodes([&] {
        m.node(light).setIvIndex(before + 1);
        m.node(light).setIvUpdateFlag(true);
        beacon = m.node(light).secureNetworkBeacon();
    });
    m.dongle.reportBeacon(m.mesh.mac(light), beacon, -50);
    ASSERT_TRUE(ivIs(before + 1, 1)) << "over the dongle";
    EXPECT_TRUE(onOff(true));
    EXPECT_TRUE(configured(0xC001));

    // It ends: the proxy's beacon at connection carries the index without the flag.
    m.onNodes([&] { m.node(light).setIvUpdateFlag(false); });
    m.useGatt();
    ASSERT_EQ(m.openProxy(unicast), true);
    ASSERT_TRUE(ivIs(before + 1, 0)) << "through the proxy";
    EXPECT_TRUE(onOff(false));
    EXPECT_TRUE(configured(0xC002));
    m.onNodes([&] {
        EXPECT_EQ(m.node(light).element(0).findModel(model::GenericOnOffServer)->subscriptions,
                  (std::vector<uint16_t>{0xC001, 0xC002}));
    });

    // After a restart the area holds the new index.
    m.host->stop();
    ProjectDatabase stored(ProjectStoreDescriptor{}, (m.folder.path() / "mesh.json").string());
    ASSERT_TRUE(stored.load());
    EXPECT_EQ(stored.ivIndex(), before + 1);
    EXPECT_FALSE(stored.ivUpdateFlag());
}
