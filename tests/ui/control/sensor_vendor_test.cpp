// The sensor and vendor controllers and the electrical row texts.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "support/ControlRig.h"
#include "support/DebugCapture.h"
#include "ui/control/UISensorController.h"
#include "ui/control/UISensorSupport.h"
#include "ui/control/UIVendorController.h"

using namespace controltest;
using namespace UISensorSupport;

namespace {

struct SensorRig : ControlRig {
    SensorRig() { makeReady(); }
    UISensorController sensor{wrapper(), &connection};
    UIVendorController vendor{wrapper(), &connection};
};

SensorUiEvent sensorEvent(uint8_t op, uint8_t phase, quint16 src, int status = 0) {
    SensorUiEvent ev = modelEvent<SensorUiEvent>(op, phase, src);
    ev.status = status;
    return ev;
}

TEST(UISensorController, requests_and_refusals) {
    SensorRig r;
    hosttest::DebugCapture debug;
    EXPECT_FALSE(r.sensor.requestSetting(5, 0, 0x004D, 0));
    EXPECT_FALSE(r.sensor.requestProperty(5, 0, 0));
    EXPECT_FALSE(r.sensor.requestDescriptor(0, 0));
    EXPECT_FALSE(r.sensor.requestVoltage(5, -1));
    EXPECT_FALSE(r.sensor.setSetting(5, 0, 0x004D, 0x0074, {}));
    EXPECT_EQ(debug.startingWith("[UISensorController]"),
              (QStringList{"[UISensorController] set setting element=0X0005 appKey=0 sensorProperty=0X004D "
                           "settingProperty=0X0074 raw=[]",
                           "[UISensorController] set setting rejected canQuery=1 element=0X0005 appKey=0 "
                           "sensorProperty=0X004D settingProperty=0X0074 rawEmpty=1"}));
    EXPECT_TRUE(r.takeCommands().empty());

    EXPECT_TRUE(r.sensor.requestDescriptor(5, 0));
    EXPECT_TRUE(r.sensor.requestVoltage(5, 0));
    EXPECT_TRUE(r.sensor.requestCurrent(5, 0));
    EXPECT_TRUE(r.sensor.requestProperty(5, 0, 0x004F));
    EXPECT_TRUE(r.sensor.requestSetting(5, 0, 0x004D, 0x0074));
    EXPECT_TRUE(r.sensor.setSetting(5, 0, 0x004D, 0x0074, {0x01, 0x02}));
    QStringList actions;
    for (const Command& c : r.takeCommands()) actions << c.action;
    EXPECT_EQ(actions, (QStringList{"sensor_descriptor_get", "sensor_present_output_voltage_get",
                                    "sensor_present_output_current_get", "sensor_property_get", "sensor_setting_get",
                                    "sensor_setting_set"}));
}

TEST(UISensorController, events_become_per_element_signals) {
    SensorRig r;
    QSignalSpy descriptor(&r.sensor, &UISensorController::descriptorUpdated);
    QSignalSpy descriptorDone(&r.sensor, &UISensorController::descriptorRequestFinished);
    QSignalSpy voltage(&r.sensor, &UISensorController::voltageUpdated);
    QSignalSpy voltageDone(&r.sensor, &UISensorController::voltageRequestFinished);
    QSignalSpy current(&r.sensor, &UISensorController::currentUpdated);
    QSignalSpy setting(&r.sensor, &UISensorController::settingUpdated);
    QSignalSpy settingDone(&r.sensor, &UISensorController::settingRequestFinished);

    SensorUiEvent d = sensorEvent(SensorUiEvent::DescriptorGet, SensorUiEvent::Done, 5);
    d.descriptors = {0x004D, 0x0042};
    emit r.wrapper()->sensorUiEventReceived(d);
    ASSERT_EQ(descriptor.count(), 1);
    EXPECT_EQ(descriptor[0][1].value<QList<quint16>>(), (QList<quint16>{0x004D, 0x0042}));
    EXPECT_TRUE(descriptorDone[0][1].toBool());

    SensorUiEvent v = sensorEvent(SensorUiEvent::PresentOutputVoltageGet, SensorUiEvent::Done, 0);
    v.dst = 6;
    v.hasScalar = true;
    v.scalar = 800;
    emit r.wrapper()->sensorUiEventReceived(v);
    ASSERT_EQ(voltage.count(), 1);
    EXPECT_EQ(voltage[0][0].value<ushort>(), 6);
    EXPECT_EQ(voltage[0][1].value<SensorUiEvent>().scalar, 800u);
    EXPECT_EQ(voltageDone.count(), 1);

    emit r.wrapper()->sensorUiEventReceived(
        sensorEvent(SensorUiEvent::PresentOutputCurrentGet, SensorUiEvent::Fail, 5, 3));
    EXPECT_EQ(current.count(), 0);

    emit r.wrapper()->sensorUiEventReceived(sensorEvent(SensorUiEvent::PropertyGet, SensorUiEvent::Done, 5));
    emit r.wrapper()->sensorUiEventReceived(sensorEvent(SensorUiEvent::SettingSet, SensorUiEvent::Fail, 5, 2));
    EXPECT_EQ(setting.count(), 0);
    ASSERT_EQ(settingDone.count(), 1);
    EXPECT_EQ(settingDone[0][1].value<SensorUiEvent::Op>(), SensorUiEvent::SettingSet);
    EXPECT_FALSE(settingDone[0][2].toBool());
    EXPECT_EQ(settingDone[0][3].toInt(), 2);
    emit r.wrapper()->sensorUiEventReceived(sensorEvent(SensorUiEvent::SettingGet, SensorUiEvent::Done, 5));
    EXPECT_EQ(setting.count(), 1);
}

TEST(UIVendorController, firmware_update_mode_request) {
    SensorRig r;
    EXPECT_FALSE(r.vendor.enterFirmwareUpdateMode(5, 0, 0x10000));
    EXPECT_FALSE(r.vendor.enterFirmwareUpdateMode(5, 0, 0x0166, 256));
    EXPECT_FALSE(r.vendor.enterFirmwareUpdateMode(5, 0, 0x0166, 64, -1));
    EXPECT_FALSE(r.vendor.enterFirmwareUpdateMode(0, 0));
    EXPECT_FALSE(r.vendor.enterFirmwareUpdateMode(5, -1));
    EXPECT_TRUE(r.takeCommands().empty());

    EXPECT_TRUE(r.vendor.enterFirmwareUpdateMode(5, 0));
    EXPECT_TRUE(r.vendor.enterFirmwareUpdateMode(5, 1, 0x0059, 8));
    const std::vector<Command> sent = r.takeCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].action, "vendor_enter_firmware_update_mode");
    EXPECT_EQ(sent[0].details["vendor_company_id"].toString(), "0X0166");
    EXPECT_EQ(sent[0].details["erase_blocks"].toInt(), 64);
    EXPECT_EQ(sent[0].details["start_block"].toInt(), 7);
    EXPECT_EQ(sent[1].details["vendor_company_id"].toString(), "0X0059");
    EXPECT_EQ(sent[1].details["erase_blocks"].toInt(), 8);
    EXPECT_EQ(sent[1].details["start_block"].toInt(), 7);

    r.setIoOpen(false);
    EXPECT_FALSE(r.vendor.enterFirmwareUpdateMode(5, 0));
}

TEST(UISensorSupport, voltage_and_current_texts) {
    SensorUiEvent ev;
    EXPECT_EQ(voltageText(ev), "--");
    ev.hasValue = true;
    ev.raw = {0x01, 0xAB};
    EXPECT_EQ(voltageText(ev), "01 AB");
    ev.hasScalar = true;
    ev.scalar = 768;
    EXPECT_EQ(voltageText(ev), "12 V");
    ev.scalar = 800;
    EXPECT_EQ(voltageText(ev), "12.5 V");
    ev.scalar = 225;
    EXPECT_EQ(currentText(ev), "2.25 A");
}

ElectricalTelemetryValues twoChannels() {
    ElectricalTelemetryValues v;
    v.hasVoltage = true;
    v.voltageRaw = 1472;
    v.channelCount = 2;
    v.channelCurrentTexts = {"1.5 A", "0.75 A"};
    v.channelCurrentReceived = {true, true};
    v.channelCurrentRaw = {150, 75};
    v.channelCurrentHasValue = {true, true};
    return v;
}

TEST(UISensorSupport, electrical_rows) {
    ElectricalTelemetryValues v = twoChannels();
    updateTotalCurrentText(v);
    EXPECT_EQ(v.totalCurrentText, "2.25 A");
    EXPECT_EQ(currentSummaryText(v), "2.25 A (1.5+0.75)");
    EXPECT_EQ(powerText(v), "51.75 W");

    // While a read is outstanding the total stays.
    ElectricalTelemetryValues pending = twoChannels();
    pending.pendingCurrentReads = 1;
    pending.totalCurrentText = "old";
    updateTotalCurrentText(pending);
    EXPECT_EQ(pending.totalCurrentText, "old");

    // A channel without a scalar: no power, its text in the summary.
    ElectricalTelemetryValues partial = twoChannels();
    partial.channelCurrentHasValue = {true, false};
    partial.channelCurrentTexts = {"1.5 A", "0A FF"};
    partial.totalCurrentText = "1.5 A";
    updateTotalCurrentText(partial);
    EXPECT_EQ(partial.totalCurrentText, "1.5 A");
    EXPECT_EQ(currentSummaryText(partial), "1.5 A (1.5+0A FF)");
    EXPECT_EQ(powerText(partial), "--");

    ElectricalTelemetryValues one;
    one.channelCount = 1;
    one.channelCurrentTexts = {"0A FF"};
    one.channelCurrentReceived = {true};
    one.channelCurrentRaw = {0};
    one.channelCurrentHasValue = {false};
    updateTotalCurrentText(one);
    EXPECT_EQ(one.totalCurrentText, "0A FF");
    EXPECT_EQ(currentSummaryText(one), "0A FF");

    ElectricalTelemetryValues none;
    updateTotalCurrentText(none);
    EXPECT_EQ(none.totalCurrentText, "--");
    EXPECT_EQ(powerText(none), "--");
}

}  // namespace
