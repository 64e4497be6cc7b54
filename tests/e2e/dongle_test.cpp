// The commissioning workflow over the simulated dongle on its pseudo-terminal: scan, PB-ADV,
// composition, AppKey, binds, subscription, publication and the light's controls, each checked on
// the node itself.
#include <gtest/gtest.h>

#include "support/E2eMesh.h"

using namespace e2e;
using sim::SimComposition;
namespace model = sim::model;

TEST(E2eDongle, CommissionAndControlACtlLight)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::ctlLight(2), 1});
    m.startHost();

    std::optional<UiEvent> done = m.provision(light);
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->flags & ProvFlagOk) << done->message;
    const uint16_t unicast = done->unicastAddress;
    EXPECT_EQ(done->numberOfElements, 2);
    m.onNodes([&] {
        EXPECT_TRUE(m.node(light).provisioned());
        EXPECT_EQ(m.node(light).primaryAddress(), unicast);
        EXPECT_EQ(m.node(light).deviceKey(), Bytes(done->deviceKey.begin(), done->deviceKey.end()));
    });
    std::optional<NodeRecord> stored = m.storedNode(unicast);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->deviceUUID, m.uuidOf(light));

    ASSERT_TRUE(m.configure(unicast));
    stored = m.storedNode(unicast);
    ASSERT_EQ(stored->elements.size(), 2u);
    EXPECT_EQ(stored->companyId, model::VendorCompany);
    m.onNodes([&] {
        sim::SimNode& n = m.node(light);
        ASSERT_EQ(n.appKeys().size(), 1u);
        EXPECT_EQ(n.appKeys()[0].key, Bytes(sampleAppKey().begin(), sampleAppKey().end()));
        EXPECT_EQ(n.element(0).findModel(model::LightCtlServer)->appKeys, std::vector<uint16_t>{0});
        EXPECT_EQ(n.element(1).findModel(model::LightCtlTemperatureServer)->appKeys, std::vector<uint16_t>{0});
    });

    auto sub = m.cfg(CfgOp::SubAdd, [&] { m.host->cfgModelSubAdd(unicast, model::LightLightnessServer, 0xC001); });
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->phase, CfgPhase::Done);
    auto pub = m.cfg(CfgOp::PubSet,
                     [&] { m.host->cfgModelPublicationSet(unicast, 0xC002, 0, 5, 0, 0, model::GenericOnOffServer); });
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->phase, CfgPhase::Done);
    m.onNodes([&] {
        EXPECT_EQ(m.node(light).element(0).findModel(model::LightLightnessServer)->subscriptions,
                  std::vector<uint16_t>{0xC001});
        EXPECT_EQ(m.node(light).element(0).findModel(model::GenericOnOffServer)->publication.address, 0xC002);
    });

    auto dim = m.lighting(LightingUiEvent::LightnessSet, [&] { m.host->lightLightnessSet(unicast, 0, 0x4000); });
    ASSERT_TRUE(dim);
    EXPECT_EQ(dim->phase, LightingUiEvent::Done);
    m.onNodes([&] {
        EXPECT_EQ(m.node(light).element(0).lightness, 0x4000);
        EXPECT_EQ(m.node(light).element(0).onOff, 1);
    });
    auto off = m.lighting(LightingUiEvent::LightnessSet, [&] { m.host->lightLightnessSet(unicast, 0, 0); });
    ASSERT_TRUE(off);
    m.onNodes([&] { EXPECT_EQ(m.node(light).element(0).onOff, 0); });

    auto ctl = m.lighting(LightingUiEvent::CtlSet, [&] { m.host->lightCtlSet(unicast, 0, 0x8000, 3000, 0); });
    ASSERT_TRUE(ctl);
    EXPECT_EQ(ctl->phase, LightingUiEvent::Done);
    auto temperature = m.lighting(LightingUiEvent::CtlTemperatureSet,
                                  [&] { m.host->lightCtlTemperatureSet(uint16_t(unicast + 1), 0, 6500, 0); });
    ASSERT_TRUE(temperature);
    EXPECT_EQ(temperature->phase, LightingUiEvent::Done);
    m.onNodes([&] {
        EXPECT_EQ(m.node(light).element(0).lightness, 0x8000);
        EXPECT_EQ(m.node(light).element(1).temperature, 6500);
    });

    auto reset = m.cfg(CfgOp::NodeReset, [&] { m.host->cfgNodeReset(); });
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->phase, CfgPhase::Done);
    EXPECT_TRUE(m.waitNodes([&] { return !m.node(light).provisioned(); }));
}
