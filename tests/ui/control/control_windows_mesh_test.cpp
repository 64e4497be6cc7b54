// The control windows through the real wrapper over the simulated mesh: a
// drag of the dialog's lightness slider or of the colour wheel reaches the
// simulated light as one request on release, a second control keeps what the
// first asked, each spinner ends with its own request, and the sensor window
// shows what the simulated sensor reports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <vector>

#include "host/HostMetaTypes.h"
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
    // How many requests of `opcode` the simulated light has received.
    int received(quint32 opcode) {
        return onNode([opcode](sim::SimNode& n) {
            return int(std::count_if(n.received().begin(), n.received().end(),
                                     [opcode](const sim::SimNode::Message& msg) { return msg.opcode == opcode; }));
        });
    }
    void holdAnswers(std::initializer_list<quint32> opcodes) {
        m.onNodes([&] {
            for (quint32 op : opcodes) m.node(node).setAnswerFault(op, {.kind = sim::SimAnswerFault::Kind::Never});
        });
    }
    // The light answers the request it holds with `status(light)` (opcode first), its state as it is now.
    void answer(std::vector<uint8_t> (*status)(sim::SimNode&)) {
        m.onNodes([&] {
            sim::SimNode& light = m.node(node);
            light.sendAccess(0, light.received().back().src, false, 0, status(light));
        });
    }

    UICommandController controller{&m.wrapper(), &generic, &lighting, &sensor, &sniffer};
    QWidget host;
};

std::vector<uint8_t> le16s(std::vector<uint8_t> out, std::initializer_list<uint16_t> values) {
    for (uint16_t v : values) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t(v >> 8));
    }
    return out;
}

// A colour-temperature light: CTL on the primary element, its temperature on the next one, AppKey 0.
void aimAtCtlLight(UICommandTarget& t) {
    t.hasCtl = true;
    t.onOffElement = t.ctlElement = t.lightnessElement = t.elementAddress;
    t.ctlTemperatureElement = quint16(t.elementAddress + 1);
    t.onOffAppKeyIndex = t.ctlAppKeyIndex = t.lightnessAppKeyIndex = t.ctlTemperatureAppKeyIndex = 0;
}

std::vector<uint8_t> ctlStatusOf(sim::SimNode& n) {
    return le16s({0x82, 0x60}, {n.element(0).lightness, n.element(1).temperature});
}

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

// The light answers each Light CTL Set late, within the host's retry
// window: the second control is changed while the first one's Set waits for
// its answer, and the light ends with both values the user asked for.
class SecondControlMesh : public ControlWindowsMesh, public ::testing::WithParamInterface<bool> {};

TEST_P(SecondControlMesh, a_second_control_keeps_what_the_first_asked) {
    const bool brightnessFirst = GetParam();
    UICommandTarget t = commissionTarget(SimComposition::ctlLight(2), 9);
    ASSERT_NE(t.elementAddress, 0);
    aimAtCtlLight(t);
    m.onNodes([&] {
        m.node(node).element(0).lightness = 0x4000;
        m.node(node).element(1).temperature = 4000;
    });

    int lightness = -1;
    int temperature = -1;
    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_TRUE(pumpUntil([&] {
            return d.temperatureSlider->isEnabled() && d.lightnessSlider->isEnabled() &&
                   !d.lightnessSpinner->isVisible() && d.temperatureSlider->value() == 4000;
        }));
        ASSERT_EQ(d.lightnessSlider->value(), 0x4000);
        m.onNodes([&] {
            m.node(node).setAnswerFault(0x825E, {.kind = sim::SimAnswerFault::Kind::Late, .delayMs = 700});
        });
        QSlider* first = brightnessFirst ? d.lightnessSlider : d.temperatureSlider;
        QSlider* second = brightnessFirst ? d.temperatureSlider : d.lightnessSlider;
        QTest::keyClick(first, Qt::Key_PageUp);
        QTest::keyClick(second, Qt::Key_PageUp);
        lightness = d.lightnessSlider->value();
        temperature = d.temperatureSlider->value();
        ASSERT_GT(lightness, 0x4000);
        ASSERT_GT(temperature, 4000);

        ASSERT_TRUE(pumpUntil([&] { return !d.lightnessSpinner->isVisible() && !d.temperatureSpinner->isVisible(); }));
        EXPECT_EQ(d.lightnessSlider->value(), lightness);
        EXPECT_EQ(d.temperatureSlider->value(), temperature);
        EXPECT_FALSE(d.statusLabel->isVisible()) << d.statusLabel->text().toStdString();
        EXPECT_FALSE(uitest::saveScreenshot(&d, QStringLiteral("command_dialog_both_asked_%1_first")
                                                    .arg(brightnessFirst ? "brightness" : "temperature"))
                         .isEmpty());
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
    EXPECT_EQ(sent("light_ctl_set"), 2);
    EXPECT_EQ(onNode([](sim::SimNode& n) { return int(n.element(0).lightness); }), lightness);
    EXPECT_EQ(onNode([](sim::SimNode& n) { return int(n.element(1).temperature); }), temperature);
}

INSTANTIATE_TEST_SUITE_P(Orders, SecondControlMesh, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "brightness_then_temperature" : "temperature_then_brightness");
});

// Another's Get of the light (the tree's "Refresh node states") is in flight
// when the user moves a slider: the Get's end leaves the slider's Set pending,
// and its spinner lasts until that Set ends.
struct SpinnerCase {
    const char* name;
    SimComposition (*composition)();
    void (*aim)(UICommandTarget&);
    quint32 get, set;  // the Get another sends and the slider's Set, both held by the light
    bool (*askAnother)(UILightingController&, const UICommandTarget&);
    QSlider* CommandDialog::*slider;
    SpinnerWidget* CommandDialog::*spinner;
    std::vector<uint8_t> (*status)(sim::SimNode&);
    int (*reported)(sim::SimNode&);
};

const SpinnerCase kSpinnerCases[] = {
    {"brightness", [] { return SimComposition::light(1); }, [](UICommandTarget& t) { t = controltest::dimmableLight(t); },
     0x824B, 0x824C,
     [](UILightingController& l, const UICommandTarget& t) { return l.requestLightnessState(t.lightnessElement, 0); },
     &CommandDialog::lightnessSlider, &CommandDialog::lightnessSpinner,
     [](sim::SimNode& n) { return le16s({0x82, 0x4E}, {n.element(0).lightness}); },
     [](sim::SimNode& n) { return int(n.element(0).lightness); }},
    {"temperature", [] { return SimComposition::ctlLight(2); }, aimAtCtlLight, 0x825D, 0x825E,
     [](UILightingController& l, const UICommandTarget& t) { return l.requestBrightnessState(t.ctlElement, 0); },
     &CommandDialog::temperatureSlider, &CommandDialog::temperatureSpinner, ctlStatusOf,
     [](sim::SimNode& n) { return int(n.element(1).temperature); }},
};

void PrintTo(const SpinnerCase& c, std::ostream* os) { *os << c.name; }

class SpinnerMesh : public ControlWindowsMesh, public ::testing::WithParamInterface<SpinnerCase> {};

TEST_P(SpinnerMesh, a_slider_spinner_lasts_until_its_set_ends_behind_another_get) {
    const SpinnerCase& c = GetParam();
    UICommandTarget t = commissionTarget(c.composition(), 9);
    ASSERT_NE(t.elementAddress, 0);
    c.aim(t);
    QSignalSpy ends(&m.wrapper(), &MeshHostWrapper::lightingUiEventReceived);

    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        QSlider* slider = d.*c.slider;
        QWidget* spinner = d.*c.spinner;
        d.show();
        ASSERT_TRUE(pumpUntil([&] {
            return slider->isEnabled() && !d.lightnessSpinner->isVisible() && !spinner->isVisible();
        }));
        holdAnswers({c.get, c.set});
        ASSERT_TRUE(c.askAnother(lighting, t));
        ASSERT_TRUE(pumpUntil([&] { return received(c.get) >= 2; })) << "the dialog's first Get and the other one";

        QTest::keyClick(slider, Qt::Key_PageUp);
        const int asked = slider->value();
        EXPECT_TRUE(spinner->isVisible());
        ends.clear();
        answer(c.status);  // the Get ends; the Set goes out
        const auto getEnded = [&] {
            for (const QList<QVariant>& e : ends)
                if (e[0].value<LightingUiEvent>().phase == LightingUiEvent::Done) return true;
            return false;
        };
        ASSERT_TRUE(pumpUntil([&] { return getEnded() && received(c.set) >= 1; }));
        for (int pass = 0; pass < 20; ++pass) QApplication::processEvents();
        EXPECT_TRUE(spinner->isVisible()) << "the Get's end ended the Set's spinner";
        EXPECT_FALSE(uitest::saveScreenshot(&d, QStringLiteral("command_dialog_%1_set_behind_a_get").arg(c.name))
                         .isEmpty());

        answer(c.status);
        ASSERT_TRUE(pumpUntil([&] { return !spinner->isVisible(); }));
        EXPECT_EQ(onNode(c.reported), asked);
        EXPECT_EQ(slider->value(), asked) << "what the light answered";
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sliders, SpinnerMesh, ::testing::ValuesIn(kSpinnerCases),
                         [](const ::testing::TestParamInfo<SpinnerCase>& info) { return std::string(info.param.name); });

// The commissioning settings step and the recovery send an unacknowledged
// power-up Set: its send is no answer of the light, so it ends neither the
// dialog's pending choice nor changes what the light reported.
TEST_F(ControlWindowsMesh, an_unacknowledged_power_up_set_ends_no_choice_of_the_dialog) {
    UICommandTarget t = commissionTarget(SimComposition::light(1), 9);
    ASSERT_NE(t.elementAddress, 0);
    t = controltest::dimmableLight(t);
    t.hasPowerOnOffSetup = true;
    t.powerOnOffSetupElement = t.elementAddress;
    t.powerOnOffSetupAppKeyIndex = 0;
    m.onNodes([&] { m.node(node).element(0).onPowerUp = 1; });
    QSignalSpy events(&m.wrapper(), &MeshHostWrapper::genericUiEventReceived);

    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_TRUE(pumpUntil([&] { return d.powerUpRestoreButton->isEnabled() && !d.powerUpSpinner->isVisible(); }));
        ASSERT_TRUE(d.powerUpOnButton->isChecked());
        holdAnswers({0x8213});
        d.powerUpRestoreButton->click();
        ASSERT_TRUE(m.waitNodes([&] { return m.node(node).element(0).onPowerUp == 2; }));

        events.clear();
        m.wrapper().genericOnPowerUpSetUnack(t.powerOnOffSetupElement, 0, 0);
        ASSERT_TRUE(pumpUntil([&] {
            for (const QList<QVariant>& e : events)
                if (e[0].value<GenericUiEvent>().phase == GenericUiEvent::Done) return true;
            return false;
        }));
        ASSERT_TRUE(m.waitNodes([&] { return m.node(node).element(0).onPowerUp == 0; }));
        for (int pass = 0; pass < 20; ++pass) QApplication::processEvents();
        EXPECT_TRUE(d.powerUpSpinner->isVisible()) << "the unacknowledged send ended the dialog's request";
        EXPECT_TRUE(d.powerUpRestoreButton->isChecked()) << "the choice jumped with no status from the light";
        EXPECT_EQ(generic.cachedOnPowerUpState(t.powerOnOffSetupElement), 1) << "what the light reported";

        answer([](sim::SimNode& n) { return std::vector<uint8_t>{0x82, 0x12, n.element(0).onPowerUp}; });
        ASSERT_TRUE(pumpUntil([&] { return !d.powerUpSpinner->isVisible(); }));
        EXPECT_TRUE(d.powerUpOffButton->isChecked()) << "what the light answered";
        EXPECT_EQ(generic.cachedOnPowerUpState(t.powerOnOffSetupElement), 0);
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
}

}  // namespace
