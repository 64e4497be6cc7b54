// The control windows through the real wrapper over the simulated mesh: a
// drag of the dialog's lightness slider or of the colour wheel reaches the
// simulated light as one request on release, and the sensor window shows what
// the simulated sensor reports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "sim/SimComposition.h"
#include "support/ControlMeshRig.h"
#include "ui/common/ComPortController.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/TextButton.h"
#include "ui/control/ColorWheelWidget.h"
#include "ui/control/ControlTargetSupport.h"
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
    UICommandController controller{&m.wrapper(), &generic, &lighting, &sensor, &sniffer};
    QWidget host;
};

// Presses at `from`, moves in steps to `to` with the button held, releases there.
void drag(QWidget* w, QPoint from, QPoint to, int steps = 12) {
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(w, from + (to - from) * i / steps);
    QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}

TEST_F(ControlWindowsMesh, dragging_the_lightness_slider_ends_on_the_released_value) {
    UICommandTarget t = commissionTarget(SimComposition::light(1), 7);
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
    // The first value at once, the last one when the first has ended: never one per pixel.
    EXPECT_GE(sent("light_lightness_set"), 1);
    EXPECT_LE(sent("light_lightness_set"), 2);
    EXPECT_TRUE(m.waitNodes([&] { return m.node(node).element(0).lightness == released; }));
    EXPECT_EQ(sent("cancel_live_control_requests"), 0) << "closing cancels no one's requests";
}

TEST_F(ControlWindowsMesh, escape_while_the_last_value_waits_still_sends_it) {
    UICommandTarget t = commissionTarget(SimComposition::light(1), 7);
    ASSERT_NE(t.elementAddress, 0);
    t = controltest::dimmableLight(t);

    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_TRUE(pumpUntil([&] { return d.lightnessSlider->isEnabled() && !d.lightnessSpinner->isVisible(); }));
        QSlider* s = d.lightnessSlider;
        // Within one interval: the first value goes at once, the second waits for it.
        s->setSliderDown(true);
        s->setValue(30000);
        s->setValue(10000);
        s->setSliderDown(false);
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_FALSE(d.isVisible());
    });
    controller.openDialog(t, &host, nullptr);
    EXPECT_TRUE(m.waitNodes([&] { return m.node(node).element(0).lightness == 10000; }))
        << "the light ends where the user left the slider";
    EXPECT_EQ(sent("light_lightness_set"), 2);
}

TEST_F(ControlWindowsMesh, dragging_the_colour_wheel_sets_the_hue_once) {
    UICommandTarget t = commissionTarget(SimComposition::hslLight(), 7);
    ASSERT_NE(t.elementAddress, 0);
    const quint16 light = t.elementAddress;
    t.hasCtl = false;
    t.hasHsl = t.lightnessWithoutCtl = true;
    t.onOffElement = t.lightnessElement = t.hslElement = light;
    t.onOffAppKeyIndex = t.lightnessAppKeyIndex = t.hslAppKeyIndex = 0;
    // A lightness between two twentieths of the range: a hue change must keep it exactly.
    m.onNodes([&] { m.node(node).element(0).lightness = 12345; });

    int hue = -1;
    int saturation = -1;
    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_NE(d.colorWheel, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return d.colorWheel->isEnabled() && !d.colorSpinner->isVisible(); }));
        EXPECT_EQ(d.hslLightnessSlider->value(), 12345);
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
    EXPECT_EQ(onNode([](sim::SimNode& n) { return int(n.element(0).lightness); }), 12345);
}

TEST_F(ControlWindowsMesh, the_electrical_block_asks_a_light_that_does_not_publish) {
    SimComposition c = SimComposition::light(1);
    c.elements[0].models.push_back(sim::model::SensorServer);
    UICommandTarget t = commissionTarget(c, 7);
    ASSERT_NE(t.elementAddress, 0);
    t = controltest::dimmableLight(t);
    t.sensorElement = t.elementAddress;
    t.sensorAppKeyIndex = 0;
    m.onNodes([&] {
        auto& sensors = m.node(node).element(0).sensors;
        sim::SimSensor reading;
        reading.propertyId = 0x005D;
        reading.value = {0x80, 0x39};  // 14720 / 64: 230 V
        sensors.push_back(reading);
        reading.propertyId = 0x005C;
        reading.value = {0x96, 0x00};  // 150 / 100: 1.5 A
        sensors.push_back(reading);
    });

    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_TRUE(pumpUntil([&] { return d.currentValueLabel->text() != "--"; }));
        EXPECT_EQ(d.voltageValueLabel->text(), "230 V");
        EXPECT_EQ(d.currentValueLabel->text(), "1.5 A");
        EXPECT_EQ(d.powerValueLabel->text(), "345 W");
        EXPECT_FALSE(uitest::saveScreenshot(&d, "command_dialog_electrical_asked").isEmpty());
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
    EXPECT_GE(sent("sensor_present_output_voltage_get"), 1);
    EXPECT_GE(sent("sensor_present_output_current_get"), 1);
}

TEST_F(ControlWindowsMesh, the_motion_window_shows_and_sets_the_simulated_sensor) {
    UICommandTarget t = commissionTarget(SimComposition::sensor(), 7);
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

// The light takes both switches but holds its answers: neither a status it
// publishes to its group nor the end of the first switch ends the spinner of
// the second; only the second's own answer does.
TEST_F(ControlWindowsMesh, the_on_off_spinner_lasts_until_the_last_switch_ends) {
    constexpr quint16 kGroup = 0xC000;
    UICommandTarget t = commissionTarget(SimComposition::light(1), 9);
    ASSERT_NE(t.elementAddress, 0);
    t = controltest::dimmableLight(t);
    m.wrapper().dbAddGroup(kGroup, "Hall");
    m.drain();
    sniffer.startSniffing();
    m.drain();
    const auto lit = [&] { return onNode([](sim::SimNode& n) { return n.element(0).onOff != 0; }); };
    const auto answer = [&] {
        m.onNodes([&] {
            sim::SimNode& light = m.node(node);
            light.sendAccess(0, light.received().back().src, false, 0, {0x82, 0x04, light.element(0).onOff});
        });
    };
    QSignalSpy reports(&generic, &UIGenericController::onOffStateUpdated);
    QSignalSpy ends(&generic, &UIGenericController::onOffRequestFinished);

    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_TRUE(pumpUntil([&] { return d.onOffButton->isEnabled() && !d.onOffSpinner->isVisible(); }));
        ASSERT_FALSE(lit());
        m.onNodes([&] { m.node(node).setAnswerFault(0x8202, {.kind = sim::SimAnswerFault::Kind::Never}); });

        d.onOffButton->click();
        ASSERT_TRUE(m.waitNodes([&] { return m.node(node).element(0).onOff == 1; }));
        reports.clear();
        m.onNodes([&] { m.node(node).sendAccess(0, kGroup, false, 0, {0x82, 0x04, 0x01}); });
        ASSERT_TRUE(pumpUntil([&] { return !reports.isEmpty(); })) << "the group status was not heard";
        EXPECT_TRUE(d.onOffSpinner->isVisible()) << "a status seen on the group ended the switch";

        d.onOffButton->click();  // off, behind the first
        ends.clear();
        answer();
        ASSERT_TRUE(pumpUntil([&] { return !ends.isEmpty(); })) << "the first switch did not end";
        for (int pass = 0; pass < 20; ++pass) QApplication::processEvents();
        EXPECT_TRUE(d.onOffSpinner->isVisible()) << "the first switch's end hid the second's spinner";
        EXPECT_FALSE(uitest::saveScreenshot(&d, "command_dialog_second_switch_pending").isEmpty());

        ASSERT_TRUE(m.waitNodes([&] { return m.node(node).element(0).onOff == 0; }));
        answer();
        ASSERT_TRUE(pumpUntil([&] { return !d.onOffSpinner->isVisible(); }));
        EXPECT_EQ(d.onOffButton->text(), "Turn On") << "what the light answered";
        EXPECT_FALSE(d.statusLabel->isVisible()) << d.statusLabel->text().toStdString();
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
}

// The control's motion window opened while the port is closed: the level is
// not known and nothing is asked; the open port brings one Get and the
// sensor's own level.
TEST_F(ControlWindowsMesh, a_motion_window_opened_with_the_port_closed_reads_once_it_opens) {
    UICommandTarget t = commissionTarget(SimComposition::sensor(), 7);
    ASSERT_NE(t.elementAddress, 0);
    t.sensorElement = t.elementAddress;
    t.sensorAppKeyIndex = 0;
    t.sensorPropertyIds = {0x004D};
    const quint32 raw = sensitivityLevelToRaw(7);
    m.onNodes([&] {
        m.node(node).element(0).findSensor(0x004D)->settings[0x0074].raw =
            sim::Bytes{uint8_t(raw), uint8_t(raw >> 8), uint8_t(raw >> 16), uint8_t(raw >> 24)};
    });
    m.wrapper().closePort();
    ASSERT_TRUE(pumpUntil([&] { return !m.wrapper().isIoOpen(); }));

    controller.openDialog(t, &host, nullptr);
    auto* w = host.findChild<SensorPanelWindow*>();
    ASSERT_NE(w, nullptr);
    uitest::pumpFor(std::chrono::milliseconds(50));  // the window's zero-delay shots
    EXPECT_EQ(w->sensitivityValueLabel->text(), "unknown");
    EXPECT_FALSE(w->sensitivitySlider->isEnabled());
    EXPECT_EQ(sent("sensor_setting_get"), 0);

    ASSERT_TRUE(m.openDongle());
    EXPECT_TRUE(pumpUntil([&] { return w->sensitivityValueLabel->text() == "7" && !w->sensitivityBusy; }))
        << "shown: " << w->sensitivityValueLabel->text().toStdString();
    EXPECT_TRUE(w->sensitivitySlider->isEnabled());
    EXPECT_EQ(sent("sensor_setting_get"), 1);
    EXPECT_FALSE(uitest::saveScreenshot(w, "sensor_window_motion_read_after_the_port_opened").isEmpty());
    w->close();
}

}  // namespace
