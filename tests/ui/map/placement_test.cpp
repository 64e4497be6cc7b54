#include <QApplication>
#include <QDropEvent>
#include <QGraphicsProxyWidget>
#include <QJsonArray>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "uisupport/Screenshot.h"
#include "ui/common/CounterLabel.h"
#include "ui/map/DeviceCatalogue.h"
#include "ui/map/DeviceChannelsManager.h"
#include "ui/map/DevicesManager.h"
#include "ui/map/ToolsManager.h"

namespace {

// A palette of plain checkable buttons named by type key, each with its badge.
class Placement : public maptest::MapFixture {
protected:
    void SetUp() override {
        MapFixture::SetUp();
        view->resize(900, 900);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        tools.canvas = canvas;
        devices = std::make_unique<DevicesManager>(&window);
        devices->toolsManager = &tools;
        QList<QAbstractButton*> list;
        for (const char* key : {"led_ctl", "led_onoff", "dimmer_ctl_1", "dimmer_ctl_2", "sensor_presence",
                                "sensor_environment", "nfc"}) {
            auto* row = new QWidget(&window);
            auto* b = new QPushButton(QString::fromLatin1(key), row);
            b->setObjectName(QString::fromLatin1(key));
            b->setCheckable(true);
            auto* picture = new QLabel(row);
            picture->setObjectName(b->objectName() + "_label");
            auto* badge = new CounterLabel(row);
            badge->setObjectName(b->objectName() + "_counter");
            buttons[b->objectName()] = b;
            list.append(b);
        }
        devices->setDeviceButtons(list);
        placer = devices->deviceChannelsManager();
        ASSERT_NE(placer, nullptr);
    }
    void TearDown() override {
        devices.reset();
        MapFixture::TearDown();
    }
    QPoint at(double x, double y) { return view->mapFromScene(QPointF(x, y)); }
    void click(double x, double y, Qt::KeyboardModifiers mods = {}) {
        QWidget* vp = view->viewport();
        QTest::mouseMove(vp, at(x, y));
        QTest::mousePress(vp, Qt::LeftButton, mods, at(x, y));
        QTest::mouseRelease(vp, Qt::LeftButton, mods, at(x, y));
    }
    QString badge(const char* key) { return window.findChild<QLabel*>(QString::fromLatin1(key) + "_counter")->text(); }
    bool drop(const QByteArray& payload, QPoint pos) {
        QMimeData mime;
        mime.setData(deviceChannelsMimeType, payload);
        QDropEvent event(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, {});
        event.setAccepted(false);
        // The application delivers drops only inside a running drag; hand it to the filter as the view would.
        static_cast<QObject*>(placer)->eventFilter(view->viewport(), &event);
        return event.isAccepted();
    }

    QWidget window;
    ToolsManager tools;
    std::unique_ptr<DevicesManager> devices;
    DeviceChannelsManager* placer = nullptr;
    QMap<QString, QPushButton*> buttons;
};

}  // namespace

TEST_F(Placement, aClickPlacesTheDeviceInsideTheSceneAndEndsThePlacement) {
    buttons["led_ctl"]->setChecked(true);
    ASSERT_TRUE(placer->isPlacing());
    ASSERT_NE(placer->previewItem(), nullptr);
    click(10, 10);
    EXPECT_FALSE(placer->isPlacing());
    EXPECT_FALSE(buttons["led_ctl"]->isChecked());
    ASSERT_EQ(canvas->mapNodes.size(), 1);
    const MapNode& node = canvas->mapNodes.first();
    EXPECT_EQ(node.type, "LightServer");
    EXPECT_EQ(node.displayProfile, "Led");
    EXPECT_EQ(node.lightModels, QStringList({"OnOff", "CTL"}));
    EXPECT_EQ(QPoint(node.channels[0].x, node.channels[0].y), QPoint(114, 114));

    buttons["led_ctl"]->setChecked(true);
    click(4990, 20);
    ASSERT_EQ(canvas->mapNodes.size(), 2);
    EXPECT_EQ(QPoint(canvas->mapNodes[1].channels[0].x, canvas->mapNodes[1].channels[0].y), QPoint(4886, 114));
    EXPECT_EQ(badge("led_ctl"), "2");
    EXPECT_EQ(badge("led_onoff"), "0");
}

TEST_F(Placement, thePreviewFollowsThePointerBesideAPlacedDevice) {
    placeLight(1000, 1000);
    view->setTransform(QTransform::fromScale(0.8, 0.8));
    view->centerOn(1250, 1000);
    buttons["dimmer_ctl_2"]->setChecked(true);
    QTest::keyClick(view->viewport(), Qt::Key_R);
    QTest::mouseMove(view->viewport(), at(1450, 1000));
    ASSERT_TRUE(placer->previewItem()->isVisible());
    EXPECT_EQ(placer->previewItem()->sceneBoundingRect().center().toPoint(), QPoint(1450, 1000));
    uitest::saveScreenshot(view.get(), "placement_preview");
}

TEST_F(Placement, rKeysTurnThePreviewAndThePlacedDevice) {
    buttons["dimmer_ctl_2"]->setChecked(true);
    for (int i = 0; i < 3; ++i) QTest::keyClick(view->viewport(), Qt::Key_R);
    EXPECT_EQ(placer->currentRotation(), 135);
    EXPECT_EQ(placer->previewItem()->rotation(), 135);
    click(2000, 2000);
    ASSERT_EQ(canvas->mapNodes.size(), 1);
    EXPECT_EQ(canvas->mapNodes[0].rotation, 135);
    // The layout has one item: only the first channel is moved to the click.
    EXPECT_EQ(canvas->mapNodes[0].channels.size(), 2);

    buttons["led_ctl"]->setChecked(true);
    for (int i = 0; i < 8; ++i) QTest::keyClick(view->viewport(), Qt::Key_R);
    EXPECT_EQ(placer->currentRotation(), 0);
    QTest::keyClick(view->viewport(), Qt::Key_Escape);
    EXPECT_FALSE(placer->isPlacing());
    EXPECT_FALSE(buttons["led_ctl"]->isChecked());
}

TEST_F(Placement, shiftKeepsPlacingUntilItIsReleased) {
    buttons["sensor_presence"]->setChecked(true);
    for (int i = 0; i < 3; ++i) click(1000 + i * 400, 1000, Qt::ShiftModifier);
    EXPECT_TRUE(placer->isPlacing());
    EXPECT_EQ(canvas->mapNodes.size(), 3);
    QTest::keyRelease(view->viewport(), Qt::Key_Shift);
    EXPECT_FALSE(placer->isPlacing());
    EXPECT_FALSE(buttons["sensor_presence"]->isChecked());
    EXPECT_EQ(badge("sensor_presence"), "3");
}

TEST_F(Placement, checkingAnotherButtonReplacesThePreview) {
    buttons["led_ctl"]->setChecked(true);
    QTest::keyClick(view->viewport(), Qt::Key_R);
    buttons["nfc"]->setChecked(true);
    EXPECT_FALSE(buttons["led_ctl"]->isChecked());
    EXPECT_EQ(placer->currentRotation(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int previews = 0;
    for (QGraphicsItem* item : view->scene()->items()) previews += item->zValue() == 3000 ? 1 : 0;
    EXPECT_EQ(previews, 1);
    buttons["nfc"]->setChecked(false);
    EXPECT_FALSE(placer->isPlacing());
    EXPECT_EQ(placer->previewItem(), nullptr);
}

TEST_F(Placement, dropsCreateDevicesOnlyForAnObjectInsideTheScene) {
    const QByteArray light = R"({"deviceType":"LightServer","displayProfile":"Led","lightModels":["OnOff","CTL"]})";
    EXPECT_FALSE(drop("[1]", at(1000, 1000)));
    EXPECT_FALSE(drop(light, at(-300, 1000)));
    EXPECT_TRUE(canvas->mapNodes.isEmpty());
    buttons["nfc"]->setChecked(true);
    EXPECT_TRUE(drop(light, at(1000, 1000)));
    ASSERT_EQ(canvas->mapNodes.size(), 1);
    EXPECT_NEAR(canvas->mapNodes[0].channels[0].x, 1000, 8);
    EXPECT_TRUE(placer->isPlacing());  // a drop leaves the placement running
    // An environment sensor keeps the channel positions the map gave it.
    EXPECT_TRUE(drop(R"({"deviceType":"Sensor","displayProfile":"Sensor","lightModels":["environment"],"numberOfChannels":4})",
                     at(3000, 3000)));
    EXPECT_EQ(canvas->mapNodes.size(), 2);
}

TEST_F(Placement, thePaletteShowsTheCurrentApplicationAndTellsAboutShift) {
    for (int app : {0, 4, -1}) {
        devices->setApplication(app);
        EXPECT_EQ(devices->currentApplication, 1);
    }
    EXPECT_EQ(buttons["led_ctl"]->toolTip(), "LED CTL: Hold Shift key for multiple placements.");
    EXPECT_EQ(window.findChild<QLabel*>("dimmer_ctl_2_label")->toolTip(),
              "Dimmer CTL 2-Ch.: Hold Shift key for multiple placements.");
    EXPECT_FALSE(buttons["nfc"]->isVisibleTo(&window));
    buttons["led_ctl"]->setChecked(true);
    devices->setApplication(3);
    EXPECT_FALSE(placer->isPlacing());
    EXPECT_FALSE(buttons["led_ctl"]->isChecked());
    EXPECT_TRUE(buttons["nfc"]->isVisibleTo(&window));
    EXPECT_FALSE(buttons["led_ctl"]->isVisibleTo(&window));
}

TEST_F(Placement, countersCompareKindChannelsTypeAndProfile) {
    place("LightEncoder", "Dimmer", 2, 500, 500, {"OnOff", "CTL"});
    place("lightserver", "Led", 1, 900, 500, {"CTL", "OnOff"});
    place("Sensor", "Sensor", 4, 1500, 500, {"presence"});
    emit canvas->nodesOnMapChanged();
    EXPECT_EQ(badge("dimmer_ctl_1"), "0");
    EXPECT_EQ(badge("dimmer_ctl_2"), "1");
    EXPECT_EQ(badge("led_ctl"), "1");
    EXPECT_EQ(badge("led_onoff"), "0");
    EXPECT_EQ(badge("sensor_presence"), "0");
    EXPECT_EQ(badge("sensor_environment"), "1");
}

TEST_F(Placement, aDeviceJoinsTheAreaUnderItsCardAlsoWhereThePlacementClamps) {
    // Areas that cover a corner of the card but not its centre; the first
    // click clamps the card into the top-left corner of the map.
    groups.add("group_1", 1, 0xC001);
    groups.add("group_2", 1, 0xC002);
    addArea("group_1", QRectF(0, 0, 90, 90));
    addArea("group_2", QRectF(2000, 2000, 90, 90));
    const std::pair<QPointF, const char*> cases[] = {{{10, 10}, "group_1"}, {{2114, 2114}, "group_2"}};
    for (const auto& [point, key] : cases) {
        for (const char* button : {"led_onoff", "dimmer_ctl_1"}) {
            buttons[button]->setChecked(true);
            view->centerOn(point);
            click(point.x(), point.y());
            ASSERT_FALSE(canvas->mapNodes.isEmpty());
            const MapNode& node = canvas->mapNodes.last();
            EXPECT_EQ(node.channels[0].subs, QJsonArray({key})) << button << " at " << point.x();
        }
    }
}

namespace {

// A two-channel dimmer turned a quarter: its upper half, the first channel,
// turns to the right. A band down the card's right edge then holds only the
// first channel (unturned, it would hold both halves).
TEST_F(Placement, aTurnedDeviceJoinsTheAreasOfItsTurnedShape) {
    groups.add("group_1", 1, 0xC001);
    addArea("group_1", QRectF(2085, 1880, 20, 240));
    buttons["dimmer_ctl_2"]->setChecked(true);
    for (int i = 0; i < 2; ++i) QTest::keyClick(view->viewport(), Qt::Key_R);
    view->centerOn(2000, 2000);
    click(2000, 2000);
    ASSERT_EQ(canvas->mapNodes.size(), 1);
    const MapNode& node = canvas->mapNodes.first();
    ASSERT_EQ(node.rotation, 90);
    EXPECT_EQ(node.channels[0].subs, QJsonArray({"group_1"}));
    EXPECT_TRUE(node.channels[1].subs.isEmpty());
}

}  // namespace
