// UICommandController with the real wrapper (no bearer): the window a target
// gets, the dialog's texts, what the user's actions and the opening send, how
// reports move the controls, and the sensor windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include "support/ControlRig.h"
#include "support/DebugCapture.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/TextButton.h"
#include "ui/control/ColorWheelWidget.h"
#include "ui/control/CommandDialog.h"
#include "ui/control/ControlSetters.h"
#include "ui/control/ControlWiring.h"
#include "ui/control/ElectricalTelemetry.h"
#include "ui/control/SensorPanelWindow.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UICommandController.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"
#include "ui/control/UISensorController.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

using namespace controltest;

namespace {

constexpr quint16 kLight = 0x0005;
constexpr quint16 kGroup = 0xC000;
const QString kMac = "AA:BB:CC:DD:EE:FF";

// A dimmable light: OnOff, Power OnOff Setup and Lightness on one element.
UICommandTarget lightTarget() {
    UICommandTarget t;
    t.macText = kMac;
    t.nodeLabel = "Lamp";
    t.hasCtl = false;
    t.lightnessWithoutCtl = true;
    t.hasPowerOnOffSetup = true;
    t.onOffElement = t.lightnessElement = t.powerOnOffSetupElement = t.elementAddress = kLight;
    t.onOffAppKeyIndex = t.lightnessAppKeyIndex = t.powerOnOffSetupAppKeyIndex = 0;
    return t;
}

UICommandTarget sensorTarget(const QList<quint16>& ids, const QString& mac = kMac) {
    UICommandTarget t;
    t.macText = mac;
    t.nodeLabel = "Hall";
    t.sensorElement = t.elementAddress = 0x0010;
    t.sensorAppKeyIndex = 0;
    t.sensorPropertyIds = ids;
    return t;
}

struct Rig : ControlRig {
    Rig() {
        makeReady();
        receiveNetKeys();
        receiveGroups({kGroup});
        setNodes({node(kMac, {{kLight, {0x1000, 0x1007, 0x1300}}}), node("11:22:33:44:55:66", {{0x0010, {0x1100}}})});
        sniffer.startSniffing();
        takeCommands();
    }
    // Opens the target's window; `drive` runs while a command dialog is open.
    void open(const UICommandTarget& t, const std::function<void(CommandDialog&)>& drive = {}) {
        controller.setDialogRunnerForTesting([&](CommandDialog& d) {
            bool finished = false;
            QObject::connect(&d, &QDialog::finished, [&] { finished = true; });
            if (drive) drive(d);
            if (!finished) d.reject();  // as the modal loop always ends
        });
        controller.openDialog(t, &host, nullptr);
    }
    QStringList actions() {
        QStringList out;
        for (const Command& c : takeCommands()) out << c.action;
        return out;
    }
    void emitRx(quint16 src, quint16 dst, quint32 opcode, std::vector<uint8_t> params) {
        emit wrapper()->accessRxEventReceived(rx(src, dst, opcode, std::move(params)));
    }

    QWidget host;
    SniffManager sniffer{wrapper(), &connection};
    UIGenericController generic{wrapper(), &connection, &sniffer};
    UILightingController lighting{wrapper(), &connection, &sniffer};
    UISensorController sensor{wrapper(), &connection};
    UICommandController controller{wrapper(), &generic, &lighting, &sensor, &sniffer};
};

template <typename Event>
Event done(uint8_t op, quint16 src) {
    return modelEvent<Event>(op, 1, src, src);
}

TEST(UICommandController, dialog_texts) {
    UICommandTarget t;
    t.nodeLabel = "Lamp";
    t.macText = " ";
    EXPECT_EQ(controlwiring::dialogTitle(t), "Lamp");
    t.macText = kMac;
    EXPECT_EQ(controlwiring::dialogTitle(t), "Lamp AA:BB:CC:DD:EE:FF");
    t.nodeLabel.clear();
    EXPECT_EQ(controlwiring::dialogTitle(t), "(unnamed) AA:BB:CC:DD:EE:FF");
    t.elementAddress = 0x00AB;
    EXPECT_EQ(controlwiring::dialogSubtitle(t), "Elements: 0X00AB");
    t.title = "Channel 2";
    EXPECT_EQ(controlwiring::dialogSubtitle(t), "Channel 2");
}

TEST(UICommandController, opening_fetches_the_state_and_escape_cancels_once) {
    Rig r;
    QStringList atOpen;
    r.open(lightTarget(), [&](CommandDialog& d) {
        atOpen = r.actions();
        EXPECT_FALSE(d.onOffButton->isEnabled());
        EXPECT_TRUE(d.onOffSpinner->isVisibleTo(&d));
        EXPECT_FALSE(d.lightnessSlider->isEnabled());
        EXPECT_FALSE(d.powerUpOnButton->isEnabled());
        EXPECT_EQ(d.colorWheel, nullptr);

        GenericUiEvent onOff = done<GenericUiEvent>(0, kLight);
        onOff.hasOnOff = true;
        onOff.presentOnOff = 1;
        emit r.wrapper()->genericUiEventReceived(onOff);
        EXPECT_TRUE(d.onOffButton->isEnabled());
        EXPECT_EQ(d.onOffButton->text(), "Turn Off");
        EXPECT_FALSE(d.onOffSpinner->isVisibleTo(&d));

        LightingUiEvent lightness = done<LightingUiEvent>(0, kLight);
        lightness.hasPresentLightness = true;
        lightness.presentLightness = 40000;
        emit r.wrapper()->lightingUiEventReceived(lightness);
        EXPECT_TRUE(d.lightnessSlider->isEnabled());
        EXPECT_EQ(d.lightnessSlider->value(), 40000) << "the light's own value, not a twentieth";
        EXPECT_EQ(d.lightnessValueLabel->text(), "61%, 40000");

        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(atOpen, (QStringList{"generic_onoff_get", "generic_onpowerup_get", "light_lightness_get"}));
    EXPECT_TRUE(r.actions().isEmpty()) << "closing cancels no one else's requests";
}

TEST(UICommandController, a_slider_drag_sends_its_first_value_at_once_and_its_last_one_always) {
    Rig r;
    r.open(lightTarget(), [&](CommandDialog& d) {
        r.takeCommands();
        // The opening's Get ends first: the host ends the light's requests in the order they were sent.
        emit r.wrapper()->lightingUiEventReceived(done<LightingUiEvent>(LightingUiEvent::LightnessGet, kLight));
        QSlider* s = d.lightnessSlider;
        s->setEnabled(true);
        s->setSliderDown(true);
        for (int v = 30000; v < 50000; v += 1111) s->setValue(v);
        const int last = s->value();
        std::vector<Command> sent = r.takeCommands();
        ASSERT_EQ(sent.size(), 1u) << "one request while the first is out";
        EXPECT_EQ(sent[0].action, "light_lightness_set");
        EXPECT_EQ(sent[0].details["lightness"].toInt(), 30000);
        EXPECT_TRUE(d.lightnessSpinner->isVisibleTo(&d));
        s->setSliderDown(false);
        EXPECT_TRUE(r.takeCommands().empty());

        LightingUiEvent first = done<LightingUiEvent>(LightingUiEvent::LightnessSet, kLight);
        first.hasPresentLightness = true;
        first.presentLightness = 30000;
        emit r.wrapper()->lightingUiEventReceived(first);
        EXPECT_EQ(s->value(), last) << "a report does not pull back a value still to be sent";
        sent.clear();
        // The interval after the first send, then the last value.
        ASSERT_TRUE(uitest::pumpUntil([&] {
            for (Command& c : r.takeCommands()) sent.push_back(c);
            return !sent.empty();
        }));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].details["lightness"].toInt(), last);

        d.powerUpRestoreButton->setEnabled(true);
        d.powerUpRestoreButton->click();
        const std::vector<Command> powerUp = r.takeCommands();
        ASSERT_EQ(powerUp.size(), 1u) << "the button losing its check sends nothing";
        EXPECT_EQ(powerUp[0].action, "generic_onpowerup_set");
        EXPECT_EQ(powerUp[0].details["on_power_up_state"].toInt(), 2);
    });
}

TEST(UICommandController, every_way_of_moving_a_slider_sends) {
    struct Case {
        const char* name;
        std::function<void(QSlider*)> move;
    };
    const Case cases[] = {
        {"groove click", [](QSlider* s) { QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() - 4, s->height() / 2)); }},
        {"right key", [](QSlider* s) { QTest::keyClick(s, Qt::Key_Right); }},
        {"page up key", [](QSlider* s) { QTest::keyClick(s, Qt::Key_PageUp); }},
        {"wheel", [](QSlider* s) {
             QWheelEvent wheel(QPointF(s->width() / 2, s->height() / 2), s->mapToGlobal(QPointF(s->width() / 2, 0)),
                               QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(s, &wheel);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.open(lightTarget(), [&](CommandDialog& d) {
            d.show();
            r.takeCommands();
            QSlider* s = d.lightnessSlider;
            s->setEnabled(true);
            const int before = s->value();
            c.move(s);
            ASSERT_NE(s->value(), before);
            const std::vector<Command> sent = r.takeCommands();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].action, "light_lightness_set");
            EXPECT_EQ(sent[0].details["lightness"].toInt(), s->value());
        });
    }
}

TEST(UICommandController, refused_requests_put_controls_back) {
    Rig r;
    r.open(lightTarget(), [&](CommandDialog& d) {
        r.takeCommands();
        r.setIoOpen(false);
        d.onOffButton->setEnabled(true);
        d.onOffButton->click();
        EXPECT_FALSE(d.onOffButton->isChecked());
        EXPECT_EQ(d.onOffButton->text(), "Turn On");
        EXPECT_FALSE(d.onOffSpinner->isVisibleTo(&d));
        d.lightnessSlider->setEnabled(true);
        d.lightnessSlider->setSliderDown(true);
        d.lightnessSlider->setValue(0);
        d.lightnessSlider->setSliderDown(false);
        EXPECT_EQ(d.lightnessValueLabel->text(), "unknown") << "the light never reported a lightness";
        EXPECT_FALSE(d.lightnessSpinner->isVisibleTo(&d));
    });
    EXPECT_TRUE(r.actions().isEmpty());
}

TEST(UICommandController, observed_statuses_move_the_controls) {
    Rig r;
    r.open(lightTarget(), [&](CommandDialog& d) {
        EXPECT_FALSE(d.onOffButton->isChecked()) << "nothing reported: shown off, never a made-up on";
        EXPECT_EQ(d.lightnessValueLabel->text(), "unknown");
        r.emitRx(kLight, kGroup, 0x8204, {0x00});
        EXPECT_FALSE(d.onOffButton->isChecked());
        r.emitRx(kLight, kGroup, 0x8204, {0x01, 0x00, 0x00, 0x00});  // 4 bytes: not an OnOff Status
        EXPECT_FALSE(d.onOffButton->isChecked());
        r.emitRx(kLight, kGroup, 0x8204, {0x01, 0x00});
        EXPECT_TRUE(d.onOffButton->isChecked());
        EXPECT_EQ(d.onOffButton->text(), "Turn Off");
        r.emitRx(kLight, kGroup, 0x824E, {0x00, 0x00});
        EXPECT_EQ(d.lightnessSlider->value(), 0);
        EXPECT_EQ(d.onOffButton->text(), "Turn On");
    });
}

TEST(UICommandController, each_element_dialog_takes_only_its_own_element_statuses) {
    Rig r;
    constexpr quint16 kSecond = kLight + 1;
    r.setNodes({node(kMac, {{kLight, {0x1000, 0x1300}}, {kSecond, {0x1000, 0x1300}}})});
    r.open(lightTarget(), [&](CommandDialog& d) {
        r.emitRx(kLight, kGroup, 0x824E, {0x10, 0x27});  // 10000 on this element
        EXPECT_EQ(d.lightnessSlider->value(), 10000);
        // The device's other channel, same MAC: this dialog stays as it was.
        r.emitRx(kSecond, kGroup, 0x824E, {0xFF, 0xFF});
        r.emitRx(kSecond, kGroup, 0x8204, {0x00});
        EXPECT_EQ(d.lightnessSlider->value(), 10000);
        EXPECT_TRUE(d.onOffButton->isChecked());
    });
}

TEST(UICommandController, controls_a_get_could_not_reach_return_with_the_keys) {
    ControlRig bare;
    bare.makeReady();  // no key or group list yet
    SniffManager sniffer{bare.wrapper(), &bare.connection};
    UIGenericController generic{bare.wrapper(), &bare.connection, &sniffer};
    UILightingController lighting{bare.wrapper(), &bare.connection, &sniffer};
    UICommandController controller{bare.wrapper(), &generic, &lighting, nullptr, &sniffer};
    controller.setDialogRunnerForTesting([&](CommandDialog& d) {
        EXPECT_FALSE(d.onOffButton->isEnabled());
        EXPECT_FALSE(d.powerUpOffButton->isEnabled());
        bare.receiveNetKeys();
        EXPECT_FALSE(d.onOffButton->isEnabled());
        bare.receiveGroups({kGroup});
        EXPECT_TRUE(d.onOffButton->isEnabled());
        EXPECT_TRUE(d.powerUpOffButton->isEnabled());
    });
    QWidget host;
    controller.openDialog(lightTarget(), &host, nullptr);
}

TEST(UICommandController, sensor_targets_get_a_box_or_a_window) {
    Rig r;
    uitest::DialogScript boxes;
    r.open(sensorTarget({}));
    r.open(sensorTarget({0x0055}));
    EXPECT_EQ(boxes.titles(), (QStringList{"Sensor controls unavailable", "Unsupported sensor"}));
    EXPECT_EQ(boxes.texts()[0], "The sensor descriptor has not been received yet.");
    EXPECT_TRUE(boxes.texts()[1].endsWith("\n\nProperties: present_illuminance"));

    r.open(sensorTarget({0x004D, 0x0077}));
    auto* air = r.host.findChild<SensorPanelWindow*>();
    ASSERT_NE(air, nullptr);
    EXPECT_EQ(air->windowTitle(), "Hall Air Quality Sensor");
    EXPECT_EQ(air->sections.size(), 1);
    EXPECT_EQ(air->sections[0].rows.size(), 9);
    EXPECT_FALSE(air->sensitivityHost->isVisibleTo(air));
    EXPECT_TRUE(r.actions().isEmpty()) << "the air-quality window only listens";
    air->close();
}

TEST(UICommandController, motion_window_sends_one_gain_set_per_release) {
    Rig r;
    hosttest::DebugCapture debug;
    r.open(sensorTarget({0x0068, 0x004D}));
    auto* w = r.host.findChild<SensorPanelWindow*>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Hall Motion Sensor");
    EXPECT_EQ(w->sections[0].key, "AABBCCDDEEFF");
    EXPECT_EQ(w->sections[0].title, "Element 0X0010");
    EXPECT_EQ(w->sensitivitySlider->value(), 12);
    QApplication::processEvents();  // the first read is a zero-delay shot
    const std::vector<Command> read = r.takeCommands();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].action, "sensor_setting_get");
    EXPECT_EQ(read[0].details["sensor_property_id"].toString().toLower(), "0x004d");
    EXPECT_EQ(read[0].details["setting_property_id"].toString().toLower(), "0x0074");
    EXPECT_TRUE(w->sensitivitySpinner->isVisibleTo(w));

    SensorUiEvent get = done<SensorUiEvent>(SensorUiEvent::SettingGet, 0x0010);
    get.propertyId = 0x0074;
    get.sensorPropertyId = 0x004D;
    get.hasScalar = true;
    get.scalar = 55448;
    get.access = 3;
    emit r.wrapper()->sensorUiEventReceived(get);
    EXPECT_FALSE(w->sensitivitySpinner->isVisibleTo(w));

    QSlider* s = w->sensitivitySlider;
    s->setSliderDown(true);
    for (int v = 11; v >= 3; --v) s->setValue(v);
    EXPECT_TRUE(r.takeCommands().empty());
    EXPECT_EQ(w->sensitivityValueLabel->text(), "3");
    s->setSliderDown(false);
    const std::vector<Command> set = r.takeCommands();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].action, "sensor_setting_set");
    EXPECT_TRUE(debug.startingWith("[SENSOR] sendPendingSensitivity send")
                    .contains("[SENSOR] sendPendingSensitivity send element=0X0010 appKey=0 sensorProperty=0X004D "
                              "settingProperty=0X0074 next=3 confirmed=12"));

    // Two key presses while the Set is out: one more Set, with the last level, once it ends.
    QTest::keyClick(s, Qt::Key_Left);
    QTest::keyClick(s, Qt::Key_Left);
    EXPECT_TRUE(r.takeCommands().empty());
    SensorUiEvent setDone = done<SensorUiEvent>(SensorUiEvent::SettingSet, 0x0010);
    setDone.propertyId = 0x0074;
    setDone.sensorPropertyId = 0x004D;
    emit r.wrapper()->sensorUiEventReceived(setDone);
    QApplication::processEvents();
    EXPECT_EQ(r.actions(), QStringList{"sensor_setting_set"});
    EXPECT_TRUE(debug.startingWith("[SENSOR] sendPendingSensitivity send").last().contains("next=1 confirmed=12"));
    w->close();
}

TEST(UICommandController, a_failed_first_read_shows_the_level_unknown_and_why) {
    Rig r;
    r.open(sensorTarget({0x004D}));
    auto* w = r.host.findChild<SensorPanelWindow*>();
    ASSERT_NE(w, nullptr);
    QApplication::processEvents();  // the first read
    ASSERT_EQ(r.actions(), QStringList{"sensor_setting_get"});
    SensorUiEvent failed = modelEvent<SensorUiEvent>(SensorUiEvent::SettingGet, 2, 0x0010);
    failed.status = kModelStatusTimeout;
    emit r.wrapper()->sensorUiEventReceived(failed);
    EXPECT_FALSE(w->sensitivitySpinner->isVisibleTo(w));
    EXPECT_EQ(w->sensitivityValueLabel->text(), "unknown") << "the sensor never reported a level";
    EXPECT_EQ(w->sensitivityStatusLabel->text(), "Reading the sensitivity failed: no answer from the device");

    // A level the user picks goes out, even the default the window started at.
    QSlider* s = w->sensitivitySlider;
    s->setSliderDown(true);
    s->setValue(13);
    s->setValue(12);
    s->setSliderDown(false);
    EXPECT_EQ(r.actions(), QStringList{"sensor_setting_set"});
    EXPECT_EQ(w->sensitivityValueLabel->text(), "12");
    EXPECT_TRUE(w->sensitivitySpinner->isVisibleTo(w));
    w->close();
}

// The windows belong to the network that was open: a switch (or an export or
// import) ends them with the read they had in flight.
TEST(UICommandController, sensor_windows_close_when_the_area_s_operations_are_cancelled) {
    Rig r;
    r.open(sensorTarget({0x004D}));
    QPointer<SensorPanelWindow> motion = r.host.findChild<SensorPanelWindow*>();
    r.open(sensorTarget({0x0077}));
    QPointer<SensorPanelWindow> air;
    for (QWidget* w : r.host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* window = dynamic_cast<SensorPanelWindow*>(w); window && window != motion) air = window;
    ASSERT_TRUE(motion && air);
    QApplication::processEvents();  // the motion window's first read goes out
    ASSERT_EQ(r.actions(), QStringList{"sensor_setting_get"});
    ASSERT_TRUE(motion->sensitivitySpinner->isVisibleTo(motion));

    emit r.wrapper()->areaOperationsCancelled();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(motion);
    EXPECT_FALSE(air);
}

TEST(UICommandController, a_sensor_without_mac_takes_only_its_own_element) {
    Rig r;
    r.open(sensorTarget({0x004D}, QString()));
    auto* w = r.host.findChild<SensorPanelWindow*>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->sections[0].key, "motion-sensor");
    QLabel* presence = w->valueLabels["motion-sensor"]["presence_detected"];
    r.emitRx(0x0020, 0x0001, 0x52, {0xA0, 0x09, 0x01});  // another node, presence 1
    EXPECT_EQ(presence->text(), "--");
    r.emitRx(0x0010, 0x0001, 0x52, {0xA0, 0x09, 0x01});
    EXPECT_EQ(presence->text(), "Yes");
    w->close();
}

TEST(UICommandController, electrical_block_shows_observed_voltage) {
    Rig r;
    UICommandTarget t = lightTarget();
    t.sensorElement = kLight;
    t.sensorAppKeyIndex = 0;
    r.open(t, [&](CommandDialog& d) {
        // Present Output Voltage 0x005D of 14720 / 64: header 0xA2 0x0B (length 2, id 0x005D).
        r.emitRx(kLight, 0x0001, 0x52, {0xA2, 0x0B, 0x80, 0x39});
        EXPECT_EQ(d.voltageValueLabel->text(), "230 V");
        EXPECT_TRUE(d.electricalUpdatedLabel->isVisibleTo(&d));
        EXPECT_TRUE(QRegularExpression("^at \\d\\d:\\d\\d:\\d\\d$").match(d.electricalUpdatedLabel->text()).hasMatch())
            << d.electricalUpdatedLabel->text().toStdString();
        EXPECT_EQ(d.powerValueLabel->text(), "--");

        // The light answered its first Gets; voltage and current arrive in one status.
        GenericUiEvent onOff = done<GenericUiEvent>(0, kLight);
        onOff.hasOnOff = onOff.presentOnOff = true;
        emit r.wrapper()->genericUiEventReceived(onOff);
        GenericUiEvent powerUp = done<GenericUiEvent>(3, kLight);
        powerUp.hasOnPowerUp = true;
        powerUp.onPowerUp = 2;
        emit r.wrapper()->genericUiEventReceived(powerUp);
        LightingUiEvent lightness = done<LightingUiEvent>(0, kLight);
        lightness.hasPresentLightness = true;
        lightness.presentLightness = 52428;
        emit r.wrapper()->lightingUiEventReceived(lightness);
        r.emitRx(kLight, 0x0001, 0x52, {0xA2, 0x0B, 0x80, 0x39, 0x82, 0x0B, 0x96, 0x00});
        EXPECT_EQ(d.currentValueLabel->text(), "1.5 A");
        EXPECT_EQ(d.powerValueLabel->text(), "345 W");
        EXPECT_TRUE(d.powerUpRestoreButton->isChecked());
        EXPECT_FALSE(uitest::saveScreenshot(&d, "command_dialog_electrical").isEmpty());
    });
}

// A colour light: OnOff, CTL and HSL on one element.
UICommandTarget colourTarget() {
    UICommandTarget t = lightTarget();
    t.lightnessWithoutCtl = false;
    t.hasHsl = true;
    t.ctlElement = t.hslElement = kLight;
    t.ctlAppKeyIndex = t.hslAppKeyIndex = 0;
    return t;
}

TEST(UICommandController, a_failed_colour_set_returns_to_the_cached_colour) {
    Rig r;
    r.open(colourTarget(), [&](CommandDialog& d) {
        ASSERT_NE(d.colorWheel, nullptr);
        LightingUiEvent hsl = done<LightingUiEvent>(LightingUiEvent::HslGet, kLight);
        hsl.hasPresentLightness = hsl.hasPresentHue = hsl.hasPresentSaturation = true;
        hsl.presentLightness = 30000;
        hsl.presentHue = 21845;
        hsl.presentSaturation = 65535;
        emit r.wrapper()->lightingUiEventReceived(hsl);
        EXPECT_EQ(d.colorWheel->hue, 21845);
        EXPECT_EQ(d.hueLabel->text(), "Hue: 120°");
        EXPECT_TRUE(d.colorWheel->isEnabled());
        r.takeCommands();

        d.colorWheel->setHsl(0, 30000, -1);
        d.colorWheel->onColorReleased(0, 30000);
        EXPECT_EQ(r.actions(), QStringList{"light_hsl_set"});
        EXPECT_TRUE(d.colorSpinner->isVisibleTo(&d));
        LightingUiEvent failed = modelEvent<LightingUiEvent>(LightingUiEvent::HslSet, 2, 0, kLight);
        emit r.wrapper()->lightingUiEventReceived(failed);
        EXPECT_EQ(d.colorWheel->hue, 21845);
        EXPECT_EQ(d.colorWheel->saturation, 65535);
        EXPECT_EQ(d.hueLabel->text(), "Hue: 120°");
        EXPECT_FALSE(d.colorSpinner->isVisibleTo(&d));
    });
}

TEST(UICommandController, a_ctl_status_moves_the_sliders_only_from_the_dialog_s_element) {
    Rig r;
    r.setNodes({node("aa:bb:cc:dd:ee:ff", {{kLight, {0x1000, 0x1303}}, {0x0006, {0x1306}}})});
    r.open(colourTarget(), [&](CommandDialog& d) {
        // The node's second element (its MAC in another case): not this dialog's.
        const QString before = d.temperatureValueLabel->text();
        r.emitRx(0x0006, kGroup, 0x8260, {0x00, 0x00, 0xA0, 0x19});
        EXPECT_EQ(d.temperatureValueLabel->text(), before);
        // Its own CTL element: lightness 0, temperature 6560.
        r.emitRx(kLight, kGroup, 0x8260, {0x00, 0x00, 0xA0, 0x19});
        EXPECT_EQ(d.lightnessSlider->value(), 0);
        EXPECT_EQ(d.temperatureSlider->value(), 6560);
        EXPECT_EQ(d.temperatureValueLabel->text(), "30%, 6560");
        EXPECT_FALSE(d.onOffButton->isChecked());
    });
}

TEST(UICommandController, a_timing_box_at_its_cached_value_sends_nothing) {
    Rig r;
    UICommandTarget t = lightTarget();
    t.lcSetupElement = 0x0006;
    t.lcSetupAppKeyIndex = 0;
    r.lighting.setTimeoutStarterForTesting([](int, std::function<void()>) {});
    ASSERT_TRUE(r.lighting.requestLcProperty(0x0006, 0, 0x0036));
    emit r.wrapper()->accessRxEventReceived(rx(0x0006, 0x0001, 0x64, {0x36, 0x00, 0xDC, 0x05, 0x00}));
    ASSERT_TRUE(r.lighting.hasCachedLcProperty(0x0006, 0x0036));
    r.open(t, [&](CommandDialog& d) {
        r.takeCommands();
        d.timeFadeSpinBox->setValue(1500);
        emit d.timeFadeSpinBox->editingFinished();
        EXPECT_TRUE(r.takeCommands().empty());
        EXPECT_TRUE(d.lcTimingSpinner->isHidden());
        d.timeFadeSpinBox->setValue(2000);
        emit d.timeFadeSpinBox->editingFinished();
        EXPECT_EQ(r.actions(), QStringList{"light_lc_property_set"});
        EXPECT_FALSE(d.lcTimingSpinner->isHidden()) << "shown, inside the timing row that stays hidden";
    });
}

TEST(UICommandController, a_setting_the_node_cannot_write_disables_the_slider) {
    Rig r;
    r.open(sensorTarget({0x004D}));
    auto* w = r.host.findChild<SensorPanelWindow*>();
    ASSERT_NE(w, nullptr);
    SensorUiEvent other = done<SensorUiEvent>(SensorUiEvent::SettingGet, 0x0010);
    other.propertyId = 0x0075;
    other.sensorPropertyId = 0x004D;
    other.hasScalar = true;
    emit r.wrapper()->sensorUiEventReceived(other);
    EXPECT_EQ(w->sensitivitySlider->value(), 12) << "another setting changes nothing";

    SensorUiEvent readOnly = other;
    readOnly.propertyId = 0x0074;
    readOnly.scalar = 13238;
    readOnly.access = 1;
    emit r.wrapper()->sensorUiEventReceived(readOnly);
    EXPECT_EQ(w->sensitivitySlider->value(), 2);
    EXPECT_FALSE(w->sensitivitySlider->isEnabled());
    EXPECT_EQ(w->sensitivitySlider->toolTip(), "This sensor setting is not writable.");
    w->close();
}

SniffResp statusFrom(quint16 src, std::initializer_list<const char*> hex) {
    SniffResp r;
    r.srcAddr = src;
    r.macText = "(unknown)";
    r.rxTimeMs = 1767261600000;
    QStringList parts;
    for (const char* h : hex) parts << h;
    r.valueHex = parts.join(' ');
    return r;
}

TEST(ElectricalTelemetry, two_channels_total_and_power) {
    UICommandTarget t;
    t.sensorElement = 0x0005;
    t.nextSensorElement = 0x0006;
    t.elementAddress = 0x0005;
    int timerStarts = 0;
    ElectricalTelemetry e(t, [&](int) { ++timerStarts; });
    ASSERT_EQ(e.targets.size(), 2);
    // Present Output Current 0x005C, 2 bytes: header 0x82 0x0B.
    EXPECT_TRUE(e.onObservedStatus(statusFrom(0x0005, {"82", "0B", "96", "00"})));
    EXPECT_TRUE(e.onObservedStatus(statusFrom(0x0006, {"82", "0B", "FA", "00"})));
    EXPECT_EQ(e.values.channelCurrentTexts, (QList<QString>{"1.5 A", "2.5 A"}));
    EXPECT_EQ(e.currentText(), "4 A (1.5+2.5)");
    EXPECT_EQ(e.powerText(), "--");
    EXPECT_EQ(e.onObservedStatus(statusFrom(0x0005, {"A2", "0B", "80", "39"})), 1767261600000);
    EXPECT_EQ(e.voltageText(), "230 V");
    EXPECT_EQ(e.powerText(), "920 W");

    // Not a sensor target: no channel written; the voltage of the same status is taken.
    EXPECT_FALSE(e.onObservedStatus(statusFrom(0x0007, {"82", "0B", "01", "00"})));
    e.onObservedStatus(statusFrom(0x0005, {"A2", "0B", "80", "39"}));
    ElectricalTelemetry wide(t, [](int) {});
    wide.onObservedStatus(statusFrom(0x0005, {"A8", "0B", "01", "02", "03", "04", "05"}));
    EXPECT_EQ(wide.voltageText(), "01 02 03 04 05");
    EXPECT_EQ(wide.powerText(), "--");
}

TEST(ElectricalTelemetry, answers_follow_the_current_target) {
    UICommandTarget t;
    t.sensorElement = 0x0005;
    t.sensorAppKeyIndex = 0;
    t.nextSensorElement = 0x0006;
    t.nextSensorAppKeyIndex = 0;
    std::vector<int> timers;
    ElectricalTelemetry e(t, [&](int ms) { timers.push_back(ms); });
    e.onDescriptorFinished(0x0005, false, 3);
    EXPECT_EQ(e.sequence.stage, 0);
    e.onDescriptorFinished(0x0005, true, 0);
    EXPECT_EQ(e.sequence.stage, 1);
    e.onVoltageFinished(0x0005, false, 3);
    EXPECT_EQ(timers.back(), 150);
    e.onVoltageFinished(0x0005, true, 0);
    EXPECT_EQ(e.sequence.stage, 2);
    e.onCurrentFinished(0x0005, true, 0);
    EXPECT_EQ(e.sequence.targetIndex, 1);
    EXPECT_EQ(e.currentElement, 0x0006);
    SensorUiEvent voltage = done<SensorUiEvent>(SensorUiEvent::PresentOutputVoltageGet, 0x0006);
    voltage.hasScalar = true;
    voltage.scalar = 14720;
    EXPECT_TRUE(e.onVoltageUpdated(0x0006, voltage));
    EXPECT_EQ(e.voltageText(), "--") << "only the first sensor element's voltage counts";
    EXPECT_FALSE(e.onVoltageUpdated(0x0005, voltage)) << "no longer the current element";
}

}  // namespace
