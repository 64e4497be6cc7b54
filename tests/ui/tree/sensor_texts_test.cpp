// Sensor value texts, property titles and popup placement.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QWidget>

#include "ui/tree/SensorTexts.h"

using namespace tree;

TEST(SensorTexts, formats_numbers_with_at_most_six_decimals) {
    const std::pair<double, const char*> cases[] = {
        {21.5, "21.5"}, {20, "20"}, {0.1234567, "0.123457"}, {100.05, "100.05"}, {0.0000001, "0"},
        {-0.0000001, "-0"}, {-3.25, "-3.25"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(formatSensorNumber(value), QLatin1String(text)) << value;
}

TEST(SensorTexts, value_text_of_readings) {
    struct Case {
        QJsonObject value;
        const char* text;
    };
    const Case cases[] = {
        {{{"propVal", "235"}, {"propId", "0x004F"}, {"propResolution", 0.1}, {"propUnit", "°C"}}, "23.5 °C"},
        {{{"propVal", "1"}, {"propName", "presence_detected"}}, "Yes"},
        {{{"propVal", "0"}, {"propName", "motion_sensed"}}, "No"},
        {{{"propVal", "true"}, {"propName", "motion_sensed"}}, "true"},
        {{{"propVal", 12}}, "--"},
        {{{"propVal", "  "}}, "--"},
        {{{"propVal", "40"}, {"propUnit", "UNDEFINED"}}, "40"},
        {{{"propVal", "7"}, {"propResolution", "x"}}, "7"},
        // No name: the id's table name decides the yes/no form.
        {{{"propVal", "1"}, {"propId", "004D"}}, "Yes"},
    };
    for (const Case& c : cases) EXPECT_EQ(sensorValueText(c.value), QString::fromUtf8(c.text));
}

TEST(SensorTexts, property_names_from_json_and_table) {
    EXPECT_EQ(sensorPropertyIdFromJson({{"propId", "0x004f"}}), 0x004F);
    EXPECT_EQ(sensorPropertyIdFromJson({{"propId", "zz"}}), 0);
    EXPECT_EQ(sensorPropertyNameFromJson({{"propId", "0000"}}), QString());
    EXPECT_EQ(sensorPropertyNameFromJson({{"propId", "004C"}}), QStringLiteral("people_count"));
    EXPECT_EQ(sensorPropertyNameFromJson({{"propName", " motion_sensed "}}), QStringLiteral("motion_sensed"));
    EXPECT_EQ(devicePropertyNameText(0x0105), QStringLiteral("present_ambient_nox"));
    EXPECT_EQ(devicePropertyNameText(0x0104), QString());
}

TEST(SensorTexts, display_titles) {
    EXPECT_EQ(sensorPropertyDisplayName(0x0100, {}), QStringLiteral("Present Ambient PM1.0 0"));
    EXPECT_EQ(sensorPropertyDisplayName(0x0105, {}), QStringLiteral("Present Ambient NOX"));
    EXPECT_EQ(sensorPropertyDisplayName(0x004C, {}), QStringLiteral("People Count"));
    EXPECT_EQ(sensorPropertyDisplayName(0x004F, {}), QStringLiteral("Temperature"));
    EXPECT_EQ(sensorPropertyDisplayName(0x007A, {}), QStringLiteral("PROPERTY 007A"));
    EXPECT_EQ(sensorPropertyDisplayName(0x0000, QStringLiteral(" presence_detected ")),
              QStringLiteral("Presence Detected"));
    EXPECT_EQ(prettifyPropertyName(QStringLiteral("present_ambient_pm2_5")), QStringLiteral("Present Ambient PM2 5"));
    EXPECT_EQ(prettifyPropertyName(QStringLiteral("total_voc__level")), QStringLiteral("Total VOC Level"));
    EXPECT_EQ(prettifyPropertyName({}), QStringLiteral("Unknown"));
}

TEST(SensorTexts, motion_properties) {
    EXPECT_TRUE(hasMotionProperty({0x004F, 0x00B8}));
    EXPECT_FALSE(hasMotionProperty({0x004F, 0x004C}));
    EXPECT_FALSE(hasMotionProperty({}));
    EXPECT_EQ(sensorBooleanText(QStringLiteral("people_count"), QStringLiteral("1")), QString());
}

TEST(PopupPlacement, above_the_anchor_right_edges_aligned_and_kept_on_screen) {
    const QRect screen(0, 0, 1920, 1080);
    // Room above: right edge on the anchor's, 6 px above.
    EXPECT_EQ(popupPositionNearAnchor({300, 200}, {1000, 500}, {1000, 530}, screen), QPoint(700, 294));
    // Too wide for the screen: the screen's left edge.
    EXPECT_EQ(popupPositionNearAnchor({2500, 200}, {1000, 500}, {1000, 530}, screen).x(), 0);
    // Anchor at the top: below it.
    EXPECT_EQ(popupPositionNearAnchor({300, 200}, {1000, 0}, {1000, 30}, screen), QPoint(700, 36));
    // Fits neither above nor below: the top of the screen.
    EXPECT_EQ(popupPositionNearAnchor({300, 1060}, {1000, 40}, {1000, 70}, screen), QPoint(700, 0));
    // Near the right edge: pulled in.
    EXPECT_EQ(popupPositionNearAnchor({300, 200}, {2100, 500}, {2100, 530}, screen).x(), 1620);
}

TEST(PopupPlacement, moves_the_popup_and_ignores_missing_widgets) {
    QWidget anchor;
    anchor.setGeometry(400, 400, 100, 30);
    QWidget popup;
    popup.resize(200, 100);
    positionPopupNearAnchor(&popup, &anchor);
    const QPoint topRight = anchor.mapToGlobal(QPoint(anchor.width(), 0));
    EXPECT_EQ(popup.pos(), QPoint(topRight.x() - 200, topRight.y() - 106));
    positionPopupNearAnchor(nullptr, &anchor);
    positionPopupNearAnchor(&popup, nullptr);
}
