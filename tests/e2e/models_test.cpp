// Generic OnOff and OnPowerUp, sensors, the vendor model, HSL colour and a switch's publication through the host over the
// simulated dongle, each checked against the node's own state.
#include <gtest/gtest.h>

#include "support/E2eMesh.h"

using namespace e2e;
using sim::SimComposition;
namespace model = sim::model;

namespace {

// Provisions and configures node `index`; its primary address, or 0.
uint16_t commission(E2eMesh& m, size_t index)
{
    std::optional<UiEvent> done = m.provision(index);
    if (!done || !(done->flags & ProvFlagOk))
        return 0;
    return m.configure(done->unicastAddress) ? done->unicastAddress : 0;
}

} // namespace

TEST(E2eModels, GenericOnOffAndOnPowerUp)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::light(1), 7});
    m.startHost();
    const uint16_t unicast = commission(m, light);
    ASSERT_NE(unicast, 0);

    auto on = m.generic(GenericUiEvent::OnOffSet, [&] { m.host->genericOnOffSet(unicast, 0, true); });
    ASSERT_TRUE(on);
    EXPECT_EQ(on->phase, GenericUiEvent::Done);
    EXPECT_EQ(on->src, unicast);
    EXPECT_TRUE(on->hasOnOff && on->presentOnOff);
    m.onNodes([&] { EXPECT_EQ(m.node(light).element(0).onOff, 1); });

    auto get = m.generic(GenericUiEvent::OnOffGet, [&] { m.host->genericOnOffGet(unicast, 0); });
    ASSERT_TRUE(get);
    EXPECT_EQ(get->phase, GenericUiEvent::Done);
    EXPECT_TRUE(get->hasOnOff && get->presentOnOff);

    // Done comes once the message is sent; the node's state shows that it arrived.
    auto off = m.generic(GenericUiEvent::OnOffSetUnack, [&] { m.host->genericOnOffSetUnack(unicast, 0, false); });
    ASSERT_TRUE(off);
    EXPECT_EQ(off->phase, GenericUiEvent::Done);
    EXPECT_TRUE(m.waitNodes([&] { return m.node(light).element(0).onOff == 0; }));
    get = m.generic(GenericUiEvent::OnOffGet, [&] { m.host->genericOnOffGet(unicast, 0); });
    ASSERT_TRUE(get);
    EXPECT_TRUE(get->hasOnOff);
    EXPECT_FALSE(get->presentOnOff);

    auto powerUp = m.generic(GenericUiEvent::OnPowerUpSet,
                             [&] { m.host->genericOnPowerUpSet(unicast, 0, OnPowerUpRestore); });
    ASSERT_TRUE(powerUp);
    EXPECT_EQ(powerUp->phase, GenericUiEvent::Done);
    EXPECT_TRUE(powerUp->hasOnPowerUp);
    EXPECT_EQ(powerUp->onPowerUp, OnPowerUpRestore);
    m.onNodes([&] { EXPECT_EQ(m.node(light).element(0).onPowerUp, OnPowerUpRestore); });
    auto powerUpGet = m.generic(GenericUiEvent::OnPowerUpGet, [&] { m.host->genericOnPowerUpGet(unicast, 0); });
    ASSERT_TRUE(powerUpGet);
    EXPECT_EQ(powerUpGet->phase, GenericUiEvent::Done);
    EXPECT_EQ(powerUpGet->onPowerUp, OnPowerUpRestore);
}

// A light of ours answers Light CTL with its Delta UV (6 octets); another maker's light answers
// in the standard 9-octet form, whose target lightness must not be read as a Delta UV.
TEST(E2eModels, LightCtlStatusInBothForms)
{
    E2eMesh m;
    const size_t ours = m.addNode({SimComposition::ctlLight(2), 8});
    const size_t standard = m.addNode(
        {SimComposition::ctlLight(2), 9, false, 23, [](sim::SimNodeOptions& o) { o.ctlStatusStandardForm = true; }});
    m.startHost();
    for (const size_t light : {ours, standard}) {
        SCOPED_TRACE(light == ours ? "with Delta UV" : "standard form");
        const uint16_t unicast = commission(m, light);
        ASSERT_NE(unicast, 0);
        auto set = m.lighting(LightingUiEvent::CtlSet, [&] { m.host->lightCtlSet(unicast, 0, 0x8000, 3000, -5); });
        ASSERT_TRUE(set);
        EXPECT_EQ(set->phase, LightingUiEvent::Done);
        m.onNodes([&] { EXPECT_EQ(m.node(light).element(1).deltaUv, -5); });
        auto get = m.lighting(LightingUiEvent::CtlGet, [&] { m.host->lightCtlGet(unicast, 0); });
        ASSERT_TRUE(get);
        EXPECT_EQ(get->phase, LightingUiEvent::Done);
        EXPECT_EQ(get->presentLightness, 0x8000);
        EXPECT_EQ(get->presentTemperature, 3000);
        if (light == ours) {
            EXPECT_TRUE(get->hasPresentDeltaUv);
            EXPECT_EQ(get->presentDeltaUv, -5);
            EXPECT_FALSE(get->hasTarget);
        } else {
            EXPECT_FALSE(get->hasPresentDeltaUv);
            EXPECT_EQ(get->presentDeltaUv, 0);
            EXPECT_TRUE(get->hasTarget);
            EXPECT_EQ(get->targetLightness, 0x8000);
            EXPECT_EQ(get->targetTemperature, 3000);
        }
    }
}

TEST(E2eModels, SensorValuesAndGainSetting)
{
    E2eMesh m;
    const size_t sensor = m.addNode({SimComposition::sensor(), 3});
    m.startHost();
    const uint16_t unicast = commission(m, sensor);
    ASSERT_NE(unicast, 0);

    auto descriptors = m.sensor(SensorUiEvent::DescriptorGet, [&] { m.host->sensorDescriptorGet(unicast, 0); });
    ASSERT_TRUE(descriptors);
    EXPECT_EQ(descriptors->phase, SensorUiEvent::Done);
    EXPECT_EQ(descriptors->descriptors, (std::vector<uint16_t>{0x004D, 0x004E}));

    m.onNodes([&] { m.node(sensor).setSensorValue(0, 0x004E, {0x34, 0x12, 0x00}); });
    auto value = m.sensor(SensorUiEvent::PropertyGet, [&] { m.host->sensorPropertyGet(unicast, 0, 0x004E); });
    ASSERT_TRUE(value);
    EXPECT_EQ(value->phase, SensorUiEvent::Done);
    EXPECT_EQ(value->raw, (Bytes{0x34, 0x12, 0x00}));
    EXPECT_EQ(value->scalar, 0x1234u);

    // A property the sensor does not have comes back present without a value.
    auto absent = m.sensor(SensorUiEvent::PropertyGet, [&] { m.host->sensorPropertyGet(unicast, 0, 0x0099); });
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->phase, SensorUiEvent::Done);
    EXPECT_TRUE(absent->hasValue);
    EXPECT_TRUE(absent->raw.empty());
    EXPECT_FALSE(absent->hasScalar);

    const Bytes gain{0x10, 0x27, 0x00, 0x00};
    auto set = m.sensor(SensorUiEvent::SettingSet, [&] { m.host->sensorSettingSet(unicast, 0, 0x004D, 0x0074, gain); });
    ASSERT_TRUE(set);
    EXPECT_EQ(set->phase, SensorUiEvent::Done);
    m.onNodes([&] { EXPECT_EQ(m.node(sensor).element(0).findSensor(0x004D)->settings.at(0x0074).raw, gain); });
    auto get = m.sensor(SensorUiEvent::SettingGet, [&] { m.host->sensorSettingGet(unicast, 0, 0x004D, 0x0074); });
    ASSERT_TRUE(get);
    EXPECT_EQ(get->raw, gain);
}

TEST(E2eModels, VendorStatisticsAndHslColour)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::hslLight(), 4});
    m.startHost();
    const uint16_t unicast = commission(m, light);
    ASSERT_NE(unicast, 0);

    const std::array<uint8_t, 6> mac{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    m.onNodes([&] { m.node(light).element(0).statistics[mac] = {-40, -70, -30, 12}; });
    m.host->vendorRequestStatisticsData(unicast, 0, mac, model::VendorCompany, false);
    auto stats = m.statistics.take([](const auto&) { return true; });
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->status, VendorController::Success);
    EXPECT_EQ(stats->src, unicast);
    EXPECT_EQ(stats->rssiAvg, -40);
    EXPECT_EQ(stats->rssiMin, -70);
    EXPECT_EQ(stats->rssiMax, -30);
    EXPECT_EQ(stats->secondsSinceLastTx, 12u);
    EXPECT_EQ(stats->deviceCount, 1);

    m.host->vendorClearAllStatisticsData(unicast, 0, model::VendorCompany, false);
    auto cleared = m.clearedStatistics.take([](const auto&) { return true; });
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->clearAll);
    EXPECT_EQ(cleared->status, VendorController::Success);
    m.onNodes([&] { EXPECT_TRUE(m.node(light).element(0).statistics.empty()); });

    auto hsl = m.lighting(LightingUiEvent::HslSet, [&] { m.host->lightHslSet(unicast, 0, 0x6000, 0x5555, 0xAAAA); });
    ASSERT_TRUE(hsl);
    EXPECT_EQ(hsl->phase, LightingUiEvent::Done);
    m.onNodes([&] {
        const sim::SimNode& n = m.node(light);
        EXPECT_EQ(n.element(0).lightness, 0x6000);
        EXPECT_EQ(n.element(0).hue, 0x5555);  // the HSL element keeps hue and saturation
        EXPECT_EQ(n.element(0).saturation, 0xAAAA);
    });
}

TEST(E2eModels, SwitchPublishesToTheLightsGroup)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::light(1), 5});
    const size_t wallSwitch = m.addNode({SimComposition::switchNode(1), 6});
    m.startHost();
    const uint16_t lightAddress = commission(m, light);
    ASSERT_NE(lightAddress, 0);
    auto sub = m.cfg(CfgOp::SubAdd, [&] { m.host->cfgModelSubAdd(lightAddress, model::GenericOnOffServer, 0xC010); });
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->phase, CfgPhase::Done);

    const uint16_t switchAddress = commission(m, wallSwitch);
    ASSERT_NE(switchAddress, 0);
    auto pub = m.cfg(CfgOp::PubSet, [&] {
        m.host->cfgModelPublicationSet(switchAddress, 0xC010, 0, 5, 0, 0, model::GenericOnOffClient);
    });
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->phase, CfgPhase::Done);

    m.onNodes([&] { m.node(wallSwitch).pressSwitch(0, true); });
    EXPECT_TRUE(m.waitNodes([&] { return m.node(light).element(0).onOff == 1; }));
    m.onNodes([&] { m.node(wallSwitch).pressSwitch(0, false); });
    EXPECT_TRUE(m.waitNodes([&] { return m.node(light).element(0).onOff == 0; }));
}
