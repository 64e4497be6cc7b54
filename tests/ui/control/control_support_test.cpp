// The shared pieces of the control windows: slider positions and texts, the
// timing boxes, descriptor classification, the sensitivity codec, the sensor
// value texts and the popup's place.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include "ui/control/ControlSetters.h"
#include "ui/control/ControlTargetSupport.h"
#include "ui/control/PopupPlacement.h"
#include "ui/control/SensorValueText.h"

namespace {

TEST(ControlSetters, sliders_show_the_exact_value_and_step_in_twentieths) {
    QSlider slider(Qt::Horizontal);
    QLabel label;
    slider.setRange(0, 65535);
    EXPECT_EQ(sliderValueText(&slider, 32768), "50%, 32768");
    EXPECT_EQ(sliderValueText(nullptr, 5), "0%, 0");

    QSignalSpy changed(&slider, &QSlider::valueChanged);
    slider.setValue(30000);
    changed.clear();
    setSliderRangeAndLabel(&slider, &label, 20000, 800);
    EXPECT_EQ(slider.minimum(), 800);
    EXPECT_EQ(slider.maximum(), 20000);
    EXPECT_EQ(slider.singleStep(), 960);
    EXPECT_EQ(slider.pageStep(), 960);
    EXPECT_EQ(slider.value(), 20000);
    EXPECT_EQ(label.text(), "100%, 20000");
    setSliderValueAndLabel(&slider, &label, 5000);
    EXPECT_EQ(slider.value(), 5000) << "what the device reported, not the nearest twentieth";
    EXPECT_EQ(label.text(), "22%, 5000");
    EXPECT_TRUE(changed.isEmpty()) << "the code's own updates never echo";

    slider.setRange(700, 700);
    EXPECT_EQ(sliderValueText(&slider, 700), "0%, 700");
    EXPECT_EQ(sliderStepOf(700, 700), 1);
}

TEST(ControlSetters, on_off_button_and_timing_boxes) {
    QPushButton button;
    button.setCheckable(true);
    QSignalSpy toggled(&button, &QPushButton::toggled);
    setOnOffButtonState(&button, true);
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(button.text(), "Turn Off");
    setOnOffButtonState(&button, false);
    EXPECT_EQ(button.text(), "Turn On");
    EXPECT_TRUE(toggled.isEmpty());
    setOnOffButtonState(nullptr, true);

    QSpinBox box;
    box.setRange(0, 16777215);
    setTimingSpinBoxValue(&box, 20000000);
    EXPECT_EQ(box.value(), 16777215);
    setTimingSpinBoxValue(&box, -5);
    EXPECT_EQ(box.value(), 0);
}

TEST(ControlTargetSupport, level_element_and_sensor_only_targets) {
    UICommandTarget t;
    t.lightnessElement = 5;
    t.lightnessAppKeyIndex = 2;
    EXPECT_EQ(levelElementOf(t), 0) << "the lightness element counts only without CTL";
    EXPECT_EQ(levelAppKeyIndexOf(t), -1);
    t.lightnessWithoutCtl = true;
    EXPECT_EQ(levelElementOf(t), 5);
    EXPECT_EQ(levelAppKeyIndexOf(t), 2);
    t.ctlElement = 7;
    t.ctlAppKeyIndex = 1;
    EXPECT_EQ(levelElementOf(t), 7);
    EXPECT_EQ(levelAppKeyIndexOf(t), 1);

    UICommandTarget sensor;
    sensor.sensorElement = 0x10;
    EXPECT_TRUE(isSensorOnlyTarget(sensor));
    sensor.ctlTemperatureElement = 0x11;
    EXPECT_FALSE(isSensorOnlyTarget(sensor));
}

TEST(ControlTargetSupport, descriptor_classification) {
    EXPECT_EQ(pickMotionPropertyId({0x0069, 0x0043}), 0x0043);
    EXPECT_EQ(pickMotionPropertyId({0x0068, 0x0042}), 0x0042);
    EXPECT_EQ(pickMotionPropertyId({0x0055}), 0x0055);
    EXPECT_EQ(pickMotionPropertyId({}), 0);
    EXPECT_TRUE(hasAirQualityProperty({0x004D, 0x0077}));
    EXPECT_FALSE(hasAirQualityProperty({0x0055, 0x004D}));
    EXPECT_TRUE(hasMotionProperty({0x0055, 0x004D}));
    EXPECT_EQ(sensorPropertyNamesText({0x004D, 0x0123}), "presence_detected, 0X0123");
}

TEST(ControlTargetSupport, sensitivity_codec) {
    const std::pair<int, quint32> levels[] = {{0, 2130}, {2, 11016}, {3, 15460}, {12, 55448}, {15, 68778}, {99, 68778},
                                              {-4, 2130}};
    for (const auto& [level, raw] : levels) EXPECT_EQ(sensitivityLevelToRaw(level), raw) << level;
    const std::pair<quint32, int> raws[] = {{0, 0}, {13238, 2}, {13239, 3}, {100000, 15}, {4000000, 15}, {55448, 12}};
    for (const auto& [raw, level] : raws) EXPECT_EQ(sensitivityRawToLevel(raw), level) << raw;
}

TEST(ControlTargetSupport, status_entry_as_a_sensor_event) {
    const SensorUiEvent small =
        sensorEventFromStatusEntry(0x22, {0x005C, {0x96, 0x00}}, SensorUiEvent::PresentOutputCurrentGet);
    EXPECT_EQ(small.src, 0x22);
    EXPECT_EQ(small.op, SensorUiEvent::PresentOutputCurrentGet);
    EXPECT_EQ(small.phase, SensorUiEvent::Done);
    EXPECT_TRUE(small.hasScalar);
    EXPECT_EQ(small.scalar, 150u);
    const SensorUiEvent wide = sensorEventFromStatusEntry(0x22, {0x005C, {1, 2, 3, 4, 5, 6}}, SensorUiEvent::PropertyGet);
    EXPECT_TRUE(wide.hasValue);
    EXPECT_FALSE(wide.hasScalar);
    EXPECT_EQ(wide.raw.size(), 6u);
}

TEST(SensorValueText, numbers_and_yes_no) {
    EXPECT_EQ(formatSensorNumber(21.5), "21.5");
    EXPECT_EQ(formatSensorNumber(20), "20");
    EXPECT_EQ(formatSensorNumber(0.1234567), "0.123457");
    EXPECT_EQ(formatSensorNumber(100.05), "100.05");
    EXPECT_EQ(formatSensorNumber(0.0000001), "0");
    EXPECT_EQ(formatSensorNumber(-0.0000001), "-0");
    EXPECT_EQ(sensorBooleanText("presence_detected", "1"), "Yes");
    EXPECT_EQ(sensorBooleanText("motion_sensed", "0"), "No");
    EXPECT_EQ(sensorBooleanText("motion_sensed", "true"), "");
    EXPECT_EQ(sensorBooleanText("people_count", "1"), "");
}

TEST(PopupPlacement, beside_its_anchor_inside_the_screen) {
    EXPECT_EQ(popupHeightLimitFor(600), 552);
    EXPECT_EQ(popupHeightLimitFor(400), 480);

    QWidget host;
    host.setGeometry(200, 300, 400, 300);
    QWidget anchor(&host);
    anchor.setGeometry(100, 100, 40, 20);
    host.show();
    QWidget popup(nullptr, Qt::Popup);
    popup.resize(120, 80);
    positionPopupNearAnchor(&popup, &anchor);
    const QPoint topRight = anchor.mapToGlobal(QPoint(anchor.width(), 0));
    EXPECT_EQ(popup.pos(), QPoint(topRight.x() - 120, topRight.y() - 80 - 6));

    anchor.move(100, -host.y());  // at the very top of the screen: below it
    positionPopupNearAnchor(&popup, &anchor);
    EXPECT_EQ(popup.y(), anchor.mapToGlobal(QPoint(0, anchor.height())).y() + 6);

    QWidget wide(nullptr, Qt::Popup);
    wide.resize(100000, 80);
    positionPopupNearAnchor(&wide, &anchor);
    EXPECT_EQ(wide.x(), anchor.screen()->availableGeometry().left());
}

}  // namespace
