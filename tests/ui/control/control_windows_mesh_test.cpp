// The control windows through the real wrapper over the simulated mesh: a
// drag of the dialog's lightness slider or of the colour wheel reaches the
// simulated light as one request on release, and the sensor window shows what
// the simulated sensor reports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include "sim/SimComposition.h"
#include "support/ControlMeshRig.h"
#include "ui/common/ComPortController.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/TextButton.h"
#include "ui/control/ColorWheelWidget.h"
#include "ui/control/CommandDialog.h"
#include "ui/control/SensorPanelWindow.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UICommandController.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"
#include "ui/control/UISensorController.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

using sim::SimComposition;
using uitest::pumpUntil;

namespace {

class ControlWindowsMesh : public ::testing::Test, protected controltest::ControlMeshRig {
protected:
    // Provisions and configures the node through the wrapper: the target of its primary element.
    UICommandTarget commission(const SimComposition& composition) {
        node = m.addNode({.composition = composition, .uuidTag = 7});
        if (!m.openDongle()) return {};
        const uint16_t unicast = m.commission(node);
        if (unicast == 0) return {};
        m.wrapper().scanStop();
        connection.setStateForTesting(ComPortController::Open, true);
        m.drain();
        UICommandTarget t;
        t.nodeLabel = "Lamp";
        t.elementAddress = unicast;
        for (const UiNodeDetails& n : m.wrapper().nodesSnapshot()) {
            if (n.unicast == unicast) t.macText = n.mac;
        }
        return t;
    }

    int sent(const QString& action) const {
        int count = 0;
        for (const QJsonObject& record : m.harness->audits) count += record["action"].toString() == action;
        return count;
    }

    UICommandController controller{&m.wrapper(), &generic, &lighting, &sensor, &sniffer};
    QWidget host;
};

// Presses at `from`, moves in steps to `to` with the button held, releases there.
void drag(QWidget* w, QPoint from, QPoint to, int steps = 12) {
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(w, from + (to - from) * i / steps);
    QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}

TEST_F(ControlWindowsMesh, dragging_the_lightness_slider_sets_the_light_once) {
    UICommandTarget t = commission(SimComposition::light(1));
    ASSERT_NE(t.elementAddress, 0);
    const quint16 light = t.elementAddress;
    t.hasCtl = false;
    t.lightnessWithoutCtl = t.hasPowerOnOffSetup = true;
    t.onOffElement = t.lightnessElement = t.powerOnOffSetupElement = light;
    t.onOffAppKeyIndex = t.lightnessAppKeyIndex = t.powerOnOffSetupAppKeyIndex = 0;
    m.onNodes([&] { m.node(node).element(0).lightness = 32768; });

    int released = -1;
    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        // The first Get brings the light's own lightness and enables the slider.
        ASSERT_TRUE(pumpUntil([&] { return d.lightnessSlider->isEnabled() && d.onOffButton->isEnabled(); }));
        EXPECT_EQ(d.lightnessSlider->value(), 32768);
        QSlider* s = d.lightnessSlider;
        drag(s, s->rect().center(), QPoint(s->width() * 9 / 10, s->height() / 2));
        released = s->value();
        EXPECT_GT(released, 32768);
        ASSERT_TRUE(pumpUntil([&] { return !d.lightnessSpinner->isVisible(); }));
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
    EXPECT_EQ(sent("light_lightness_set"), 1) << "one request per release, not per pixel";
    EXPECT_TRUE(m.waitNodes([&] { return m.node(node).element(0).lightness == released; }));
    EXPECT_EQ(sent("cancel_live_control_requests"), 1);
}

TEST_F(ControlWindowsMesh, dragging_the_colour_wheel_sets_the_hue_once) {
    UICommandTarget t = commission(SimComposition::hslLight());
    ASSERT_NE(t.elementAddress, 0);
    const quint16 light = t.elementAddress;
    t.hasCtl = false;
    t.hasHsl = t.lightnessWithoutCtl = true;
    t.onOffElement = t.lightnessElement = t.hslElement = light;
    t.onOffAppKeyIndex = t.lightnessAppKeyIndex = t.hslAppKeyIndex = 0;

    int hue = -1;
    int saturation = -1;
    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_NE(d.colorWheel, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return d.colorWheel->isEnabled() && !d.colorSpinner->isVisible(); }));
        ColorWheelWidget* w = d.colorWheel;
        const QPoint c = w->rect().center();
        const int r = (std::min(w->width(), w->height()) - 20) / 2;
        drag(w, c + QPoint(r - 4, 0), c + QPoint(0, r * 8 / 10), 20);  // a quarter turn, inward
        hue = w->hue;
        saturation = w->saturation;
        EXPECT_NEAR(hue, 16384, 200);
        ASSERT_TRUE(pumpUntil([&] { return !d.colorSpinner->isVisible(); }));
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
    EXPECT_EQ(sent("light_hsl_set"), 1) << "one request per release, not per pixel";
    EXPECT_TRUE(m.waitNodes([&] {
        const sim::SimNode& n = m.node(node);
        return (n.element(0).hue == hue || n.element(1).hue == hue) &&
               (n.element(0).saturation == saturation || n.element(2).saturation == saturation);
    }));
}

TEST_F(ControlWindowsMesh, the_motion_window_shows_and_sets_the_simulated_sensor) {
    UICommandTarget t = commission(SimComposition::sensor());
    ASSERT_NE(t.elementAddress, 0);
    t.nodeLabel = "Hall";
    t.sensorElement = t.elementAddress;
    t.sensorAppKeyIndex = 0;
    t.sensorPropertyIds = {0x004D, 0x004E};
    m.onNodes([&] { m.node(node).setSensorValue(0, 0x004D, {0x01}); });

    controller.openDialog(t, &host, nullptr);
    auto* w = host.findChild<SensorPanelWindow*>();
    ASSERT_NE(w, nullptr);
    // The first read brings the node's Sensor Gain: raw 0 is level 0.
    ASSERT_TRUE(pumpUntil([&] { return w->sensitivityValueLabel->text() == "0" && !w->sensitivityBusy; }));

    ASSERT_TRUE(sensor.requestProperty(t.sensorElement, 0, 0x004D));
    QLabel* presence = w->valueLabels[w->sections[0].key]["presence_detected"];
    ASSERT_TRUE(pumpUntil([&] { return presence->text() == "Yes"; }));

    QSlider* s = w->sensitivitySlider;
    s->setSliderDown(true);
    for (int v = 1; v <= 3; ++v) s->setValue(v);
    s->setSliderDown(false);
    ASSERT_TRUE(pumpUntil([&] { return !w->sensitivityBusy; }));
    EXPECT_EQ(sent("sensor_setting_set"), 1);
    const sim::Bytes gain = onNode([](sim::SimNode& n) { return n.element(0).findSensor(0x004D)->settings[0x0074].raw; });
    EXPECT_EQ(gain, (sim::Bytes{0x64, 0x3C, 0x00, 0x00}));  // level 3: 15460
    EXPECT_EQ(w->sensitivityValueLabel->text(), "3");
    EXPECT_FALSE(uitest::saveScreenshot(w, "sensor_window_simulated_motion").isEmpty());
    w->close();
}

}  // namespace
