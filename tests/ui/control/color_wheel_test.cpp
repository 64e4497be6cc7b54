// The colour wheel: clamping, picking by angle and distance, and one release
// per drag.
#include <gtest/gtest.h>

#include <QTest>

#include <vector>

#include "ui/control/ColorWheelWidget.h"
#include "uisupport/Screenshot.h"

namespace {

struct Wheel : ::testing::Test {
    Wheel() {
        wheel.resize(240, 240);  // R = 110, r = 57.2, centre (120, 120)
        wheel.onColorChanged = [this](int h, int s) { changes.push_back({h, s}); };
        wheel.onColorReleased = [this](int h, int s) {
            releases.push_back({h, s});
            changesAtRelease = changes.size();
        };
    }
    ColorWheelWidget wheel;
    std::vector<std::pair<int, int>> changes;
    std::vector<std::pair<int, int>> releases;
    std::size_t changesAtRelease = 0;
};

TEST_F(Wheel, set_hsl_clamps_and_keeps_the_lightness_when_negative) {
    wheel.setHsl(70000, -3, -1);
    EXPECT_EQ(wheel.hue, 65535);
    EXPECT_EQ(wheel.saturation, 0);
    EXPECT_EQ(wheel.lightness, 32768);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(65535, 0));
    wheel.setHsl(1, 2, 90000);
    EXPECT_EQ(wheel.lightness, 65535);
}

TEST_F(Wheel, picks_hue_by_angle_and_saturation_by_distance) {
    wheel.updateFromPosition({230, 120});  // right, on the outer edge
    EXPECT_EQ(wheel.hue, 0);
    EXPECT_EQ(wheel.saturation, 65535);
    wheel.updateFromPosition({120, 230});  // below: a quarter turn clockwise on screen
    EXPECT_EQ(wheel.hue, 16384);
    EXPECT_EQ(wheel.saturation, 65535);
    wheel.updateFromPosition({120 - 500, 120});  // far outside: pulled onto the edge
    EXPECT_EQ(wheel.hue, 32768);
    EXPECT_EQ(wheel.saturation, 65535);
    wheel.updateFromPosition({120, 120 - 60});  // just inside the ring
    EXPECT_EQ(wheel.hue, 49151);
    EXPECT_LT(wheel.saturation, 4000);
    const auto before = std::make_pair(wheel.hue, wheel.saturation);
    wheel.updateFromPosition({125, 125});  // the centre disc changes nothing
    EXPECT_EQ(std::make_pair(wheel.hue, wheel.saturation), before);
}

TEST_F(Wheel, one_release_per_drag_after_its_last_change) {
    wheel.show();
    QTest::mousePress(&wheel, Qt::LeftButton, {}, QPoint(200, 120));
    EXPECT_TRUE(wheel.dragging);
    for (int y = 120; y <= 200; y += 10) QTest::mouseMove(&wheel, QPoint(200, y));
    QTest::mouseMove(&wheel, QPoint(125, 125));  // into the centre: keeps the last colour
    const auto last = std::make_pair(wheel.hue, wheel.saturation);
    QTest::mouseRelease(&wheel, Qt::LeftButton, {}, QPoint(125, 125));
    EXPECT_FALSE(wheel.dragging);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0], last);
    EXPECT_EQ(changesAtRelease, changes.size());
    EXPECT_GT(changes.size(), 5u);

    changes.clear();
    QTest::mousePress(&wheel, Qt::LeftButton, {}, QPoint(120, 120));  // centre press: no drag
    QTest::mouseRelease(&wheel, Qt::LeftButton, {}, QPoint(120, 120));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(releases.size(), 1u);

    wheel.setEnabled(false);
    QTest::mousePress(&wheel, Qt::LeftButton, {}, QPoint(200, 120));
    EXPECT_FALSE(wheel.dragging);
}

TEST_F(Wheel, ring_picture_is_built_once_per_size) {
    const QImage& first = wheel.ringImage(200, 1.0);
    const qint64 key = first.cacheKey();
    EXPECT_EQ(first.width(), 200);
    EXPECT_EQ(wheel.ringImage(200, 1.0).cacheKey(), key);
    const QImage& doubled = wheel.ringImage(200, 2.0);
    EXPECT_EQ(doubled.width(), 400);
    EXPECT_EQ(doubled.devicePixelRatio(), 2.0);
    EXPECT_EQ(doubled.deviceIndependentSize().toSize(), QSize(200, 200));
    // Transparent at the centre and the corners, opaque red on the right.
    EXPECT_EQ(qAlpha(doubled.pixel(200, 200)), 0);
    EXPECT_EQ(qAlpha(doubled.pixel(0, 0)), 0);
    const QColor right = QColor::fromRgba(doubled.pixel(390, 200));
    EXPECT_EQ(right.alpha(), 255);
    EXPECT_GT(right.red(), 240);
    EXPECT_LT(right.green(), 40);
}

TEST_F(Wheel, screenshot) {
    wheel.setHsl(10923, 45000, 40000);  // a saturated orange-yellow
    EXPECT_FALSE(uitest::saveScreenshot(&wheel, "color_wheel").isEmpty());
}

}  // namespace
