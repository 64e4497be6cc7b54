// The controllers through the real wrapper over the simulated mesh: each
// request goes out over the simulated dongle, and the simulated node's own
// state shows that it arrived.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include <algorithm>

#include "sim/SimComposition.h"
#include "support/ControlMeshRig.h"
#include "ui/common/ComPortController.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"
#include "ui/control/UISensorController.h"
#include "uisupport/WrapperMesh.h"

namespace model = sim::model;
using sim::SimComposition;
using uitest::pumpUntil;

namespace {

constexpr quint16 kGroup = 0xC000;

// A spy's count reaching `n`.
bool waitFor(const QSignalSpy& spy, int n = 1) {
    return pumpUntil([&] { return spy.count() >= n; });
}

class ControlMesh : public ::testing::Test, protected controltest::ControlMeshRig {
protected:
    // Provisions and configures the node through the wrapper, subscribes its
    // primary OnOff Server to the group and has it publish there, and starts
    // observing the group.
    uint16_t commission(const SimComposition& composition) {
        node = m.addNode({.composition = composition, .uuidTag = 9});
        if (!m.openDongle()) return 0;
        const uint16_t unicast = m.commission(node);
        if (unicast == 0) return 0;
        m.wrapper().scanStop();
        const std::vector<uint32_t>& primary = composition.elements.front().models;
        const bool switches = std::find(primary.begin(), primary.end(), model::GenericOnOffServer) != primary.end();
        if (switches && !joinGroup(unicast)) return 0;
        m.wrapper().dbAddGroup(kGroup, "Hall");
        m.drain();
        connection.setStateForTesting(ComPortController::Open, true);
        sniffer.startSniffing();
        m.drain();
        return unicast;
    }

    bool joinGroup(uint16_t unicast) {
        const auto done = [](const std::optional<CfgUiEvent>& e) { return e && e->phase == CfgPhase::Done; };
        const uint32_t onOff = model::GenericOnOffServer;
        return done(m.cfg(unicast, CfgOp::SubAdd, [&] { m.wrapper().cfgModelSubAdd(unicast, onOff, kGroup); })) &&
               done(m.cfg(unicast, CfgOp::PubSet,
                          [&] { m.wrapper().cfgModelPubSet(unicast, onOff, kGroup, 0, 5, 0, 0); }));
    }

};

TEST_F(ControlMesh, switches_a_light_and_reads_it_back) {
    const uint16_t light = commission(SimComposition::light(1));
    ASSERT_NE(light, 0);
    QSignalSpy setDone(&generic, &UIGenericController::onOffSetRequestFinished);
    QSignalSpy state(&generic, &UIGenericController::onOffStateUpdated);

    ASSERT_TRUE(generic.setOnOff(light, 0, true));
    ASSERT_TRUE(waitFor(setDone));
    EXPECT_TRUE(setDone[0][1].toBool());
    EXPECT_TRUE(m.waitNodes([&] { return m.node(node).element(0).onOff == 1; }));

    m.onNodes([&] { m.node(node).element(0).onOff = 0; });  // switched off at the light
    state.clear();
    QSignalSpy getDone(&generic, &UIGenericController::onOffRequestFinished);
    ASSERT_TRUE(generic.requestOnOffState(light, 0));
    ASSERT_TRUE(waitFor(getDone));
    ASSERT_FALSE(state.isEmpty());
    EXPECT_FALSE(state.last()[1].toBool());
    EXPECT_FALSE(generic.cachedOnOffState(light));
}

TEST_F(ControlMesh, a_switched_group_is_learnt_from_the_status_published_to_it) {
    const uint16_t light = commission(SimComposition::light(1));
    ASSERT_NE(light, 0);
    ASSERT_TRUE(sniffer.knownGroups().contains(kGroup));
    QSignalSpy state(&generic, &UIGenericController::onOffStateUpdated);
    QSignalSpy setDone(&generic, &UIGenericController::onOffSetRequestFinished);

    // An acknowledged set to a group is handed on, and the host turns it down.
    ASSERT_TRUE(generic.setOnOff(kGroup, 0, true));
    ASSERT_TRUE(waitFor(setDone));
    EXPECT_EQ(setDone[0][0].value<ushort>(), kGroup);
    EXPECT_FALSE(setDone[0][1].toBool());

    // Switched as a wall switch would: the light publishes its new state to the
    // group, and the controller learns it from the observed traffic.
    m.wrapper().genericOnOffSetUnack(kGroup, 0, true);
    EXPECT_TRUE(m.waitNodes([&] { return m.node(node).element(0).onOff == 1; }));
    ASSERT_TRUE(pumpUntil([&] {
        for (const QList<QVariant>& args : state) {
            if (args[0].value<ushort>() == light && args[1].toBool()) return true;
        }
        return false;
    }));
    EXPECT_TRUE(generic.cachedOnOffState(light));
}

TEST_F(ControlMesh, sets_and_reads_lightness) {
    const uint16_t light = commission(SimComposition::light(1));
    ASSERT_NE(light, 0);
    QSignalSpy done(&lighting, &UILightingController::brightnessRequestFinished);
    QSignalSpy state(&lighting, &UILightingController::brightnessStateUpdated);

    ASSERT_TRUE(lighting.setLightness(light, 0, 20000));
    ASSERT_TRUE(waitFor(done));
    EXPECT_TRUE(done[0][1].toBool());
    EXPECT_TRUE(m.waitNodes([&] { return m.node(node).element(0).lightness == 20000; }));

    m.onNodes([&] { m.node(node).element(0).lightness = 12345; });
    ASSERT_TRUE(lighting.requestLightnessState(light, 0));
    ASSERT_TRUE(waitFor(done, 2));
    ASSERT_FALSE(state.isEmpty());
    EXPECT_EQ(state.last()[1].toInt(), 12345);
    EXPECT_EQ(lighting.cachedLightness(light), 12345);
}

TEST_F(ControlMesh, sets_and_reads_ctl) {
    const uint16_t light = commission(SimComposition::ctlLight(2));
    ASSERT_NE(light, 0);
    QSignalSpy done(&lighting, &UILightingController::temperatureRequestFinished);
    QSignalSpy temperature(&lighting, &UILightingController::temperatureStateUpdated);

    // A Light CTL Set carries only reported values: the light's state first.
    ASSERT_TRUE(lighting.requestTemperatureState(light, 0));
    ASSERT_TRUE(waitFor(done));
    ASSERT_TRUE(lighting.setBrightness(light, 0, 30000));
    ASSERT_TRUE(waitFor(done, 2));
    ASSERT_TRUE(lighting.setTemperature(light, 0, 5000));
    ASSERT_TRUE(waitFor(done, 3));
    EXPECT_TRUE(done[2][1].toBool());
    EXPECT_TRUE(m.waitNodes([&] {
        const sim::SimNode& n = m.node(node);
        return n.element(0).lightness == 30000 &&
               (n.element(0).temperature == 5000 || n.element(1).temperature == 5000);
    }));

    ASSERT_TRUE(lighting.requestTemperatureState(light, 0));
    ASSERT_TRUE(waitFor(done, 4));
    ASSERT_FALSE(temperature.isEmpty());
    EXPECT_EQ(temperature.last()[1].toInt(), 5000);
    EXPECT_EQ(lighting.cachedTemperature(light), 5000);
    EXPECT_EQ(lighting.cachedLightness(light), 30000);
}

TEST_F(ControlMesh, sets_and_reads_hsl) {
    const uint16_t light = commission(SimComposition::hslLight());
    ASSERT_NE(light, 0);
    QSignalSpy done(&lighting, &UILightingController::hslRequestFinished);
    QSignalSpy hsl(&lighting, &UILightingController::hslStateUpdated);

    ASSERT_TRUE(lighting.setHsl(light, 0, 30000, 1000, 2000));
    ASSERT_TRUE(waitFor(done));
    EXPECT_TRUE(done[0][1].toBool());
    EXPECT_TRUE(m.waitNodes([&] {
        const sim::SimNode& n = m.node(node);
        return n.element(0).hue == 1000 || n.element(1).hue == 1000;
    }));

    ASSERT_TRUE(lighting.requestHslState(light, 0));
    ASSERT_TRUE(waitFor(done, 2));
    ASSERT_FALSE(hsl.isEmpty());
    EXPECT_EQ(hsl.last()[2].toInt(), 1000);
    EXPECT_EQ(hsl.last()[3].toInt(), 2000);
    EXPECT_EQ(lighting.cachedHue(light), 1000);
}

TEST_F(ControlMesh, an_lc_property_answer_ends_its_request) {
    const uint16_t light = commission(SimComposition::lcLight());
    ASSERT_NE(light, 0);
    const ushort lc = ushort(light + 1);
    QSignalSpy finished(&lighting, &UILightingController::lcPropertyRequestFinished);

    ASSERT_TRUE(lighting.setLcProperty(lc, 0, 0x0036, 1500));
    ASSERT_TRUE(waitFor(finished));
    EXPECT_TRUE(finished[0][2].toBool());
    const sim::Bytes stored = onNode([](sim::SimNode& n) { return n.element(1).lcProperties[0x0036]; });
    EXPECT_EQ(stored, (sim::Bytes{0xDC, 0x05, 0x00}));
    EXPECT_EQ(lighting.cachedLcProperty(lc, 0x0036), 1500);
}

TEST_F(ControlMesh, reads_a_sensor) {
    const uint16_t address = commission(SimComposition::sensor());
    ASSERT_NE(address, 0);
    QSignalSpy descriptor(&sensor, &UISensorController::descriptorUpdated);
    QSignalSpy status(&sniffer, &SniffManager::sensorStatusReceived);
    QSignalSpy setting(&sensor, &UISensorController::settingUpdated);

    ASSERT_TRUE(sensor.requestDescriptor(address, 0));
    ASSERT_TRUE(waitFor(descriptor));
    EXPECT_EQ(descriptor[0][1].value<QList<quint16>>(), (QList<quint16>{0x004D, 0x004E}));

    m.onNodes([&] { m.node(node).setSensorValue(0, 0x004E, {0x20, 0x4E, 0x00}); });
    ASSERT_TRUE(sensor.requestProperty(address, 0, 0x004E));
    ASSERT_TRUE(waitFor(status));
    const SniffResp resp = status.last()[0].value<SniffResp>();
    EXPECT_EQ(resp.srcAddr, address);
    const QJsonObject entry = resp.value.toArray().first().toObject();
    EXPECT_EQ(entry["propName"].toString(), "present_ambient_light_level");
    EXPECT_EQ(entry["propVal"].toString(), "20000");
    EXPECT_EQ(entry["propUnit"].toString(), "lux");

    ASSERT_TRUE(sensor.setSetting(address, 0, 0x004D, 0x0074, {0x05, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(waitFor(setting));
    const sim::Bytes gain =
        onNode([](sim::SimNode& n) { return n.element(0).findSensor(0x004D)->settings[0x0074].raw; });
    EXPECT_EQ(gain, (sim::Bytes{0x05, 0x00, 0x00, 0x00}));
}

}  // namespace
