// Commands that the simulated light does not answer, through the real wrapper:
// the dialog goes back to what the light reported and says that the command
// failed until a later request succeeds or the light reports that control's
// state, and a brightness or colour change while the light never reported the
// rest of its state sends no made-up value.
#include <gtest/gtest.h>

#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

#include "sim/SimComposition.h"
#include "support/ControlMeshRig.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/TextButton.h"
#include "ui/control/ColorWheelWidget.h"
#include "ui/control/CommandDialog.h"
#include "ui/control/UICommandController.h"
#include "uisupport/Screenshot.h"

using sim::SimComposition;
using uitest::pumpUntil;

namespace {

constexpr quint32 kOnOffSet = 0x8202;
constexpr quint32 kLightnessSet = 0x824C;
constexpr quint32 kCtlGet = 0x825D;
constexpr quint32 kHslGet = 0x826D;

class ControlFailuresMesh : public ::testing::Test, protected controltest::ControlMeshRig {
protected:
    // The host's time-outs run twenty times faster than the GUI's clock.
    ControlFailuresMesh() : ControlMeshRig(20) {}

    void silence(quint32 opcode) {
        m.onNodes([&] { m.node(node).setAnswerFault(opcode, {.kind = sim::SimAnswerFault::Kind::Never}); });
    }
    void answerAgain() {
        m.onNodes([&] { m.node(node).clearFaults(); });
    }
    // The light sends `status(light)` (opcode first) to the address that last
    // asked it something: a late answer, made of its state as it is now.
    void answerLate(const std::function<std::vector<uint8_t>(sim::SimNode&)>& status) {
        m.onNodes([&] {
            sim::SimNode& light = m.node(node);
            light.sendAccess(0, light.received().back().src, false, 0, status(light));
        });
    }

    UICommandController controller{&m.wrapper(), &generic, &lighting, &sensor, &sniffer};
    QWidget host;
};

TEST_F(ControlFailuresMesh, a_switch_the_light_never_answers_shows_failed_and_the_reported_state) {
    UICommandTarget t = commissionTarget(SimComposition::light(1), 9);
    ASSERT_NE(t.elementAddress, 0);
    t = controltest::dimmableLight(t);
    m.onNodes([&] { m.node(node).element(0).onOff = false; });

    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_TRUE(pumpUntil([&] { return d.onOffButton->isEnabled() && !d.onOffSpinner->isVisible(); }));
        EXPECT_EQ(d.onOffButton->text(), "Turn On") << "the light reported off";
        silence(kOnOffSet);
        silence(kLightnessSet);

        d.onOffButton->click();
        EXPECT_EQ(d.onOffButton->text(), "Turn Off") << "the request, pending";
        EXPECT_TRUE(d.onOffSpinner->isVisible());
        ASSERT_TRUE(pumpUntil([&] { return !d.onOffSpinner->isVisible(); }));
        EXPECT_FALSE(d.onOffButton->isChecked());
        EXPECT_EQ(d.onOffButton->text(), "Turn On") << "back to what the light reported";
        EXPECT_TRUE(d.statusLabel->isVisible());
        EXPECT_EQ(d.statusLabel->text(), "Switching failed: no answer from the device");
        EXPECT_FALSE(generic.cachedOnOffState(t.onOffElement));

        // A brightness the light does not take: the slider goes back to the reported level.
        const int reported = d.lightnessSlider->value();
        QTest::keyClick(d.lightnessSlider, Qt::Key_PageUp);
        EXPECT_NE(d.lightnessSlider->value(), reported);
        ASSERT_TRUE(pumpUntil([&] { return !d.lightnessSpinner->isVisible(); }));
        EXPECT_EQ(d.lightnessSlider->value(), reported);
        EXPECT_EQ(d.statusLabel->text(), "Setting the brightness failed: no answer from the device");
        EXPECT_FALSE(uitest::saveScreenshot(&d, "command_dialog_failed_switch").isEmpty());
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
}

TEST_F(ControlFailuresMesh, brightness_without_a_reported_temperature_sends_a_lightness_set) {
    UICommandTarget t = commissionTarget(SimComposition::ctlLight(2), 9);
    ASSERT_NE(t.elementAddress, 0);
    t.hasCtl = true;
    t.onOffElement = t.ctlElement = t.lightnessElement = t.elementAddress;
    t.ctlTemperatureElement = quint16(t.elementAddress + 1);
    t.onOffAppKeyIndex = t.ctlAppKeyIndex = t.lightnessAppKeyIndex = t.ctlTemperatureAppKeyIndex = 0;
    m.onNodes([&] { m.node(node).element(0).temperature = 6500; });
    silence(kCtlGet);  // the first fetch brings nothing

    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_TRUE(pumpUntil([&] { return d.lightnessSlider->isEnabled() && !d.lightnessSpinner->isVisible(); }));
        EXPECT_EQ(d.lightnessValueLabel->text(), "unknown");
        EXPECT_EQ(d.temperatureValueLabel->text(), "unknown");
        QTest::keyClick(d.lightnessSlider, Qt::Key_End);
        ASSERT_TRUE(pumpUntil([&] { return !d.lightnessSpinner->isVisible(); }));
        EXPECT_EQ(d.lightnessSlider->value(), 0xFFFF);
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
    EXPECT_EQ(sent("light_ctl_set"), 0) << "no made-up colour temperature";
    EXPECT_EQ(sent("light_lightness_set"), 1);
    EXPECT_EQ(onNode([](sim::SimNode& n) { return int(n.element(0).temperature); }), 6500);
    EXPECT_EQ(onNode([](sim::SimNode& n) { return int(n.element(0).lightness); }), 0xFFFF);
}

TEST_F(ControlFailuresMesh, a_later_success_of_any_kind_clears_the_failure_line) {
    UICommandTarget t = commissionTarget(SimComposition::light(1), 9);
    ASSERT_NE(t.elementAddress, 0);
    t = controltest::dimmableLight(t);

    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_TRUE(pumpUntil([&] { return d.onOffButton->isEnabled() && d.lightnessSlider->isEnabled(); }));
        silence(kOnOffSet);
        d.onOffButton->click();
        ASSERT_TRUE(pumpUntil([&] { return !d.onOffSpinner->isVisible(); }));
        EXPECT_EQ(d.statusLabel->text(), "Switching failed: no answer from the device");

        // A brightness the light takes: the switch's failure is no longer the news.
        answerAgain();
        QTest::keyClick(d.lightnessSlider, Qt::Key_PageUp);
        ASSERT_TRUE(pumpUntil([&] { return !d.lightnessSpinner->isVisible(); }));
        EXPECT_FALSE(d.statusLabel->isVisible()) << d.statusLabel->text().toStdString();

        // And the other way round.
        silence(kLightnessSet);
        QTest::keyClick(d.lightnessSlider, Qt::Key_PageUp);
        ASSERT_TRUE(pumpUntil([&] { return !d.lightnessSpinner->isVisible(); }));
        EXPECT_EQ(d.statusLabel->text(), "Setting the brightness failed: no answer from the device");
        d.onOffButton->click();
        EXPECT_TRUE(d.statusLabel->isVisible()) << "a request sent is not yet a success";
        ASSERT_TRUE(pumpUntil([&] { return !d.onOffSpinner->isVisible(); }));
        EXPECT_FALSE(d.statusLabel->isVisible());
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
}

// The light takes the commands but answers only after they failed: the window
// shows what it then reports.
TEST_F(ControlFailuresMesh, a_late_answer_after_the_failure_is_shown_as_the_lights_state) {
    UICommandTarget t = commissionTarget(SimComposition::light(1), 9);
    ASSERT_NE(t.elementAddress, 0);
    t = controltest::dimmableLight(t);
    m.onNodes([&] { m.node(node).element(0).onOff = false; });

    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_TRUE(pumpUntil([&] { return d.onOffButton->isEnabled() && !d.lightnessSpinner->isVisible(); }));
        silence(kOnOffSet);
        silence(kLightnessSet);

        d.onOffButton->click();
        ASSERT_TRUE(pumpUntil([&] { return !d.onOffSpinner->isVisible(); }));
        ASSERT_EQ(d.onOffButton->text(), "Turn On") << "the failure, shown";
        answerLate([](sim::SimNode& n) { return std::vector<uint8_t>{0x82, 0x04, n.element(0).onOff}; });
        ASSERT_TRUE(pumpUntil([&] { return d.onOffButton->text() == "Turn Off"; }));
        EXPECT_TRUE(generic.cachedOnOffState(t.onOffElement));
        EXPECT_FALSE(d.statusLabel->isVisible()) << "under the light's state: " << d.statusLabel->text().toStdString();

        const int reported = d.lightnessSlider->value();
        QTest::keyClick(d.lightnessSlider, Qt::Key_PageUp);
        ASSERT_TRUE(pumpUntil([&] { return !d.lightnessSpinner->isVisible(); }));
        ASSERT_EQ(d.lightnessSlider->value(), reported) << "the failure, shown";
        const int taken = onNode([](sim::SimNode& n) { return int(n.element(0).lightness); });
        ASSERT_NE(taken, reported);
        answerLate([](sim::SimNode& n) {
            const uint16_t level = n.element(0).lightness;
            return std::vector<uint8_t>{0x82, 0x4E, uint8_t(level & 0xFF), uint8_t(level >> 8)};
        });
        ASSERT_EQ(d.statusLabel->text(), "Setting the brightness failed: no answer from the device");
        ASSERT_TRUE(pumpUntil([&] { return d.lightnessSlider->value() == taken; }));
        EXPECT_EQ(lighting.cachedLightness(t.lightnessElement), taken);
        EXPECT_FALSE(d.lightnessSpinner->isVisible());
        EXPECT_FALSE(d.statusLabel->isVisible()) << "under the light's level: " << d.statusLabel->text().toStdString();
        EXPECT_FALSE(uitest::saveScreenshot(&d, "command_dialog_after_late_answer").isEmpty());
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
}

TEST_F(ControlFailuresMesh, a_colour_never_reported_keeps_the_colour_controls_disabled) {
    UICommandTarget t = commissionTarget(SimComposition::hslLight(), 9);
    ASSERT_NE(t.elementAddress, 0);
    t.hasCtl = false;
    t.hasHsl = t.lightnessWithoutCtl = true;
    t.onOffElement = t.lightnessElement = t.hslElement = t.elementAddress;
    t.onOffAppKeyIndex = t.lightnessAppKeyIndex = t.hslAppKeyIndex = 0;
    silence(kHslGet);

    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_NE(d.colorWheel, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return !d.colorSpinner->isVisible(); }));
        EXPECT_FALSE(d.colorWheel->isEnabled());
        EXPECT_FALSE(d.hslLightnessSlider->isEnabled());
        EXPECT_EQ(d.colorWheel->toolTip(), "The light has not reported its colour yet.");
        EXPECT_EQ(d.hslLightnessValueLabel->text(), "unknown");
        EXPECT_EQ(d.hueLabel->text(), "Hue: unknown");
        EXPECT_EQ(d.saturationLabel->text(), "Saturation: unknown");

        // Neither a wheel release nor a brightness key sends a colour nobody reported.
        ColorWheelWidget* w = d.colorWheel;
        const QPoint c = w->rect().center();
        const int r = (std::min(w->width(), w->height()) - 20) / 2;
        QTest::mousePress(w, Qt::LeftButton, {}, c + QPoint(r - 4, 0));
        QTest::mouseRelease(w, Qt::LeftButton, {}, c + QPoint(0, r - 4));
        QTest::keyClick(d.hslLightnessSlider, Qt::Key_PageUp);
        EXPECT_FALSE(uitest::saveScreenshot(&d, "command_dialog_colour_unknown").isEmpty());
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
    EXPECT_EQ(sent("light_hsl_set"), 0) << "no made-up lightness, hue or saturation";
}

// The same for the other controls: the light takes the change, answers after
// the request failed, and the window then shows what it reports, no longer
// under the failure.
struct LateAnswer {
    const char* name;
    SimComposition (*composition)();
    void (*aim)(UICommandTarget&);             // the target's models, on its primary element
    bool (*ready)(const CommandDialog&);       // the first fetch answered
    quint32 set;                               // the Set the light takes without answering
    void (*change)(CommandDialog&);            // the user's change
    const char* failure;
    std::vector<uint8_t> (*status)(sim::SimNode&);  // its late status, opcode first
    int (*shown)(const CommandDialog&);
    int (*reported)(sim::SimNode&);
};

std::vector<uint8_t> le16s(std::vector<uint8_t> out, std::initializer_list<uint16_t> values) {
    for (uint16_t v : values) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t(v >> 8));
    }
    return out;
}

int checkedPowerUp(const CommandDialog& d) {
    const QRadioButton* buttons[] = {d.powerUpOffButton, d.powerUpOnButton, d.powerUpRestoreButton};
    for (int i = 0; i < 3; ++i)
        if (buttons[i]->isChecked()) return i;
    return -1;
}

const LateAnswer kLateAnswers[] = {
    {"power_up", [] { return SimComposition::light(1); },
     [](UICommandTarget& t) {
         t = controltest::dimmableLight(t);
         t.hasPowerOnOffSetup = true;
         t.powerOnOffSetupElement = t.elementAddress;
         t.powerOnOffSetupAppKeyIndex = 0;
     },
     [](const CommandDialog& d) { return d.powerUpRestoreButton->isEnabled() && !d.powerUpSpinner->isVisible(); },
     0x8213, [](CommandDialog& d) { d.powerUpRestoreButton->click(); },
     "Power-up behaviour failed: no answer from the device",
     [](sim::SimNode& n) { return std::vector<uint8_t>{0x82, 0x12, n.element(0).onPowerUp}; }, checkedPowerUp,
     [](sim::SimNode& n) { return int(n.element(0).onPowerUp); }},
    {"colour_temperature", [] { return SimComposition::ctlLight(2); },
     [](UICommandTarget& t) {
         t.hasCtl = true;
         t.onOffElement = t.ctlElement = t.lightnessElement = t.elementAddress;
         t.ctlTemperatureElement = quint16(t.elementAddress + 1);
         t.onOffAppKeyIndex = t.ctlAppKeyIndex = t.lightnessAppKeyIndex = t.ctlTemperatureAppKeyIndex = 0;
     },
     [](const CommandDialog& d) { return d.temperatureSlider->isEnabled() && !d.lightnessSpinner->isVisible(); },
     0x825E, [](CommandDialog& d) { QTest::keyClick(d.temperatureSlider, Qt::Key_PageUp); },
     "Setting brightness and colour temperature failed: no answer from the device",
     // The light keeps its colour temperature on its CTL Temperature element.
     [](sim::SimNode& n) { return le16s({0x82, 0x60}, {n.element(0).lightness, n.element(1).temperature}); },
     [](const CommandDialog& d) { return d.temperatureSlider->value(); },
     [](sim::SimNode& n) { return int(n.element(1).temperature); }},
    {"colour", [] { return SimComposition::hslLight(); },
     [](UICommandTarget& t) {
         t.hasCtl = false;
         t.hasHsl = t.lightnessWithoutCtl = true;
         t.onOffElement = t.lightnessElement = t.hslElement = t.elementAddress;
         t.onOffAppKeyIndex = t.lightnessAppKeyIndex = t.hslAppKeyIndex = 0;
     },
     [](const CommandDialog& d) { return d.hslLightnessSlider->isEnabled() && !d.colorSpinner->isVisible(); },
     0x8276, [](CommandDialog& d) { QTest::keyClick(d.hslLightnessSlider, Qt::Key_PageUp); },
     "Setting the colour failed: no answer from the device",
     [](sim::SimNode& n) {
         const sim::SimElement& e = n.element(0);
         return le16s({0x82, 0x78}, {e.lightness, e.hue, e.saturation});
     },
     [](const CommandDialog& d) { return d.hslLightnessSlider->value(); },
     [](sim::SimNode& n) { return int(n.element(0).lightness); }},
};

void PrintTo(const LateAnswer& c, std::ostream* os) { *os << c.name; }

class LateAnswerMesh : public ControlFailuresMesh, public ::testing::WithParamInterface<LateAnswer> {};

TEST_P(LateAnswerMesh, a_late_answer_ends_the_failure_line_under_the_reported_state) {
    const LateAnswer& c = GetParam();
    UICommandTarget t = commissionTarget(c.composition(), 9);
    ASSERT_NE(t.elementAddress, 0);
    c.aim(t);

    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        d.show();
        ASSERT_TRUE(pumpUntil([&] { return c.ready(d); }));
        const int before = c.shown(d);
        silence(c.set);
        c.change(d);
        ASSERT_TRUE(pumpUntil([&] { return d.statusLabel->text() == c.failure; })) << d.statusLabel->text().toStdString();
        ASSERT_TRUE(pumpUntil([&] { return c.shown(d) == before; })) << "back to what the light reported";
        const int taken = onNode(c.reported);
        ASSERT_NE(taken, before) << "the light took the change";

        answerLate(c.status);
        ASSERT_TRUE(pumpUntil([&] { return c.shown(d) == taken; })) << "shown: " << c.shown(d);
        EXPECT_FALSE(d.statusLabel->isVisible()) << "under the light's state: " << d.statusLabel->text().toStdString();
        EXPECT_FALSE(uitest::saveScreenshot(&d, QStringLiteral("command_dialog_late_answer_%1").arg(c.name)).isEmpty());
        d.reject();
    });
    controller.openDialog(t, &host, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Controls, LateAnswerMesh, ::testing::ValuesIn(kLateAnswers),
                         [](const ::testing::TestParamInfo<LateAnswer>& info) { return std::string(info.param.name); });

}  // namespace
