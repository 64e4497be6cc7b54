// The sensor panel window: default sections, update in place or rebuild,
// Sensor Status values and the presence highlight, the sensitivity block.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "ui/common/SpinnerWidget.h"
#include "ui/control/SensorPanelWindow.h"
#include "uisupport/Screenshot.h"

namespace {

// Builds sensor panels directly from MAC lists, feeds them sections and status messages, and reads
// the resulting labels, frames and style sheets from the window's members. A status finds its
// section through the normalized MAC and its row through the property name, then the value is
// scaled and formatted into the label there. Changing the structure of the sections replaces their
// frames, so a test fetches a frame again after such a change. The sensitivity block keeps its
// wanted value apart from its widgets and fills them in when it is shown.
SniffResp sensorStatus(const QString& mac, const QJsonArray& entries) {
    SniffResp r;
    r.macText = mac;
    r.opcodeName = "SENSOR_STATUS";
    r.value = entries;
    return r;
}

// The value is raw text that the panel multiplies by the resolution; the defaults leave the number
// as it is and add no unit.
QJsonObject entry(const QString& name, const QString& value, double resolution = 1, const QString& unit = {}) {
    return {{"propName", name}, {"propVal", value}, {"propResolution", resolution}, {"propUnit", unit}};
}

// Owned by the test: the window deletes itself only when closed.
struct Panel {
    explicit Panel(const QStringList& macs) : w(new SensorPanelWindow(macs)) {}
    ~Panel() { delete w; }
    // Both keys must exist: looking up a missing one gives a null label, which the callers would
    // dereference.
    QLabel* value(const QString& section, const QString& row) const { return w->valueLabels[section][row]; }
    SensorPanelWindow* w;
};

TEST(SensorPanelWindow, one_default_section_per_mac) {
    // The MAC is given in lower case without colons. The key is its upper-case form and the title
    // adds the colons, so differently written MACs meet in one section.
    Panel p({"a4c1380f2291"});
    ASSERT_EQ(p.w->sections.size(), 1);
    const SensorPanelSection& s = p.w->sections[0];
    EXPECT_EQ(s.key, "A4C1380F2291");
    EXPECT_EQ(s.title, "A4:C1:38:0F:22:91");
    ASSERT_EQ(s.rows.size(), 9);
    EXPECT_EQ(s.rows[0].label, "Temperature");
    EXPECT_EQ(s.rows[8].key, "present_ambient_nox");
    for (QLabel* label : p.w->valueLabels["A4C1380F2291"]) EXPECT_EQ(label->text(), "--");
    // The window is not shown in this test, so isVisible would be false for everything;
    // isVisibleTo asks whether the block would appear along with the window.
    EXPECT_FALSE(p.w->sensitivityHost->isVisibleTo(p.w));
    EXPECT_EQ(p.w->titleLabel->text(), "Sensor Status");
    EXPECT_EQ(p.w->statusLabel->text(), "Listening for SENSOR_STATUS...");
    EXPECT_EQ(p.w->width(), 320);

    Panel none({});
    EXPECT_TRUE(none.w->sections.isEmpty());
    // Text that is no MAC gives an empty key but still a readable title, in upper case.
    Panel unknown({"(unknown)"});
    EXPECT_EQ(unknown.w->sections[0].key, "");
    EXPECT_EQ(unknown.w->sections[0].title, "(UNKNOWN)");
    EXPECT_EQ(normalizeMacKey("AA:bb:01:02:03:04"), "AABB01020304");
}

TEST(SensorPanelWindow, same_structure_updates_in_place_else_rebuilds) {
    Panel p({});
    QList<SensorPanelSection> sections{{"S1", "Hall", {{"presence_detected", "Presence Detected", ""}}}};
    p.w->setSections(sections);
    // The pointer serves as the frame's identity: equal afterwards means updated in place,
    // different means rebuilt.
    QFrame* frame = p.w->sectionFrames["S1"];
    EXPECT_EQ(p.value("S1", "presence_detected")->text(), "--");

    sections[0].rows[0].value = "Yes";
    p.w->setSections(sections);
    EXPECT_EQ(p.w->sectionFrames["S1"], frame) << "values alone change only texts";
    EXPECT_EQ(p.value("S1", "presence_detected")->text(), "Yes");
    EXPECT_TRUE(frame->styleSheet().contains("rgba(5, 148, 103, 75)"));

    // One more row changes the structure, so the frame is rebuilt. The old pointer is only
    // compared from here on, not used.
    sections[0].rows.append({"people_count", "People", "3"});
    p.w->setSections(sections);
    EXPECT_NE(p.w->sectionFrames["S1"], frame);
    EXPECT_EQ(p.value("S1", "people_count")->text(), "3");
}

TEST(SensorPanelWindow, sensor_status_values_and_presence_highlight) {
    Panel p({"A4:C1:38:0F:22:91"});
    // The lower-case MAC with colons still finds the section. 235 at resolution 0.1 gives 23.5 and
    // the unit "undefined" is left out; an empty value shows "--" without its unit; a name with no
    // row is skipped.
    p.w->applySensorStatus(sensorStatus("a4:c1:38:0f:22:91", {entry("present_ambient_temperature", "235", 0.1, "undefined"),
                                                              entry("present_ambient_relative_humidity", "", 0.5, "%"),
                                                              entry("present_ambient_pm2_5", "12", 1, "μg/m³"),
                                                              entry("not_a_row", "1")}));
    EXPECT_EQ(p.value("A4C1380F2291", "present_ambient_temperature")->text(), "23.5");
    EXPECT_EQ(p.value("A4C1380F2291", "present_ambient_relative_humidity")->text(), "--");
    EXPECT_EQ(p.value("A4C1380F2291", "present_ambient_pm2_5")->text(), "12 μg/m³");

    // Another node's status, a status without MAC and another opcode change nothing.
    p.w->applySensorStatus(sensorStatus("11:22:33:44:55:66", {entry("present_ambient_temperature", "1")}));
    // This MAC text normalizes to an empty key, which matches no section here.
    p.w->applySensorStatus(sensorStatus("(unknown)", {entry("present_ambient_temperature", "1")}));
    SniffResp other = sensorStatus("A4:C1:38:0F:22:91", {entry("present_ambient_temperature", "1")});
    other.opcodeName = "SENSOR_CADENCE_STATUS";
    p.w->applySensorStatus(other);
    // One check covers all three messages, as each of them would have changed the text to "1".
    EXPECT_EQ(p.value("A4C1380F2291", "present_ambient_temperature")->text(), "23.5");

    p.w->setSections({{"A4C1380F2291", "Hall", {{"presence_detected", "Presence Detected", ""}}}});
    // Fetched after setSections, because the new rows replaced the default ones and their frame.
    QFrame* frame = p.w->sectionFrames["A4C1380F2291"];
    p.w->applySensorStatus(sensorStatus("A4:C1:38:0F:22:91", {entry("presence_detected", "1")}));
    EXPECT_EQ(p.value("A4C1380F2291", "presence_detected")->text(), "Yes");
    EXPECT_TRUE(frame->styleSheet().contains("rgba(5, 148, 103, 75)"));
    p.w->applySensorStatus(sensorStatus("A4:C1:38:0F:22:91", {entry("presence_detected", "0")}));
    EXPECT_EQ(p.value("A4C1380F2291", "presence_detected")->text(), "No");
    // Compared with the whole plain style, so that nothing of the highlight remains after "No".
    EXPECT_EQ(frame->styleSheet(), sensorSectionStyleSheet("#F8FAFC", false));
}

TEST(SensorPanelWindow, value_texts) {
    EXPECT_EQ(formatSensorValue("present_ambient_temperature", "235", 0.1, "undefined"), "23.5");
    // The spaces around value and unit are trimmed, and 3 at resolution 0.5 gives 1.5.
    EXPECT_EQ(formatSensorValue("x", " 3 ", 0.5, " lux "), "1.5 lux");
    EXPECT_EQ(formatSensorValue("x", "  ", 1, "lux"), "--");
    // Text that is not a number passes through unscaled. The next line gets "Yes" for a plain 1
    // only because of its property name.
    EXPECT_EQ(formatSensorValue("x", "true", 1, ""), "true");
    EXPECT_EQ(formatSensorValue("motion_sensed", "1", 1, ""), "Yes");
    // Case and surrounding spaces do not matter, and a number counts as true when it is above
    // zero: 0.5 does, 0 and -1 do not.
    for (const char* t : {"yes", " TRUE ", "detected", "On", "0.5"}) EXPECT_TRUE(isTruthySensorText(t)) << t;
    for (const char* t : {"no", "0", "-1", "", "off"}) EXPECT_FALSE(isTruthySensorText(t)) << t;
}

TEST(SensorPanelWindow, sensitivity_block_follows_its_wanted_state) {
    Panel p({"A4C1380F2291"});
    int changes = 0;
    // Counts the slider's signals, to tell values set by the program from the user's own drags.
    QObject::connect(p.w->sensitivitySlider, &QSlider::valueChanged, [&] { ++changes; });
    p.w->setSensitivityValue(12);
    EXPECT_EQ(p.w->sensitivityValue, 12);
    EXPECT_EQ(p.w->sensitivitySlider->value(), 0) << "a hidden block is not touched";
    EXPECT_EQ(p.w->sensitivityValueLabel->text(), "--");

    p.w->setSensitivityVisible(true);
    EXPECT_TRUE(p.w->sensitivityHost->isVisibleTo(p.w));
    EXPECT_EQ(p.w->sensitivitySlider->value(), 12);
    EXPECT_EQ(p.w->sensitivityValueLabel->text(), "12");
    // Showing the block moved the slider from 0 to 12 without a signal; otherwise a listener would
    // take the stored value for a new choice by the user.
    EXPECT_EQ(changes, 0);

    p.w->setSensitivityEnabled(true);
    p.w->setSensitivityBusy(true);
    EXPECT_TRUE(p.w->sensitivitySpinner->isVisibleTo(p.w));
    p.w->setSensitivityToolTip("tip");
    EXPECT_EQ(p.w->sensitivitySlider->toolTip(), "tip");
    // Moving the slider itself must update both the label and the stored value, or the next
    // refresh would put 12 back.
    p.w->sensitivitySlider->setValue(4);  // the user's drag
    EXPECT_EQ(p.w->sensitivityValueLabel->text(), "4");
    EXPECT_EQ(p.w->sensitivityValue, 4);
}

TEST(SensorPanelWindow, height_is_fitted_between_300_and_the_screen) {
    Panel p({});
    // Even without any section the window does not shrink below 300.
    EXPECT_EQ(p.w->height(), 300);
    Panel full({"A4C1380F2291", "A4C1380F2292", "A4C1380F2293"});
    EXPECT_LE(full.w->height(), full.w->maximumHeight());
    // The upper limit depends on the screen but does not drop below 480, so three sections of
    // default rows are either fitted or cut at that limit.
    EXPECT_GE(full.w->maximumHeight(), 480);
}

TEST(SensorPanelWindow, screenshots) {
    Panel air({"A4:C1:38:0F:22:91"});
    air.w->setWindowTitle("Office Air Quality Sensor");
    // Resolution matters for two of these: 235 at 0.1 shows as 23.5 and 91 at 0.5 as 45.5; the
    // other two keep their numbers.
    air.w->applySensorStatus(sensorStatus("A4:C1:38:0F:22:91", {entry("present_ambient_temperature", "235", 0.1, "°C"),
                                                                entry("present_ambient_relative_humidity", "91", 0.5, "%"),
                                                                entry("present_ambient_carbon_dioxide_concentration",
                                                                      "612", 1, "ppm"),
                                                                entry("present_ambient_pm2_5", "12", 1, "μg/m³")}));
    air.w->show();
    QApplication::processEvents();  // the deferred refit, as after opening
    EXPECT_FALSE(uitest::saveScreenshot(air.w, "sensor_window_air_quality").isEmpty());

    Panel motion({});
    motion.w->setTitleText("Motion Sensor");
    motion.w->setSections({{"A4C1380F2291", "Element 0X0010", {{"presence_detected", "Presence Detected", "--"}}}});
    motion.w->setSensitivityVisible(true);
    motion.w->setSensitivityEnabled(true);
    motion.w->setSensitivityValue(12);
    // The section key has no colons while this MAC does; they match after normalizing, and the
    // picture shows the highlighted state.
    motion.w->applySensorStatus(sensorStatus("A4:C1:38:0F:22:91", {entry("presence_detected", "1")}));
    motion.w->show();
    QApplication::processEvents();
    EXPECT_FALSE(uitest::saveScreenshot(motion.w, "sensor_window_motion").isEmpty());
}

}  // namespace
