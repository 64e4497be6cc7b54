#include <QContextMenuEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "ui/map/DeviceCatalogue.h"
#include "ui/map/DeviceChannelCard.h"

namespace {

DeviceCardData card(int kind, QStringList models, int channels = 1, bool linked = true) {
    DeviceCardData d;
    d.kind = kind;
    d.lightModels = std::move(models);
    d.channelCount = channels;
    d.linked = linked;
    return d;
}

struct PictureCase {
    const char* picture;
    DeviceCardData data;
};

DeviceCardData on(DeviceCardData d) {
    d.channelOn = QByteArray(1, 1);
    return d;
}
DeviceCardData live(DeviceCardData d, bool occupied) {
    d.showLiveState = true;
    d.channelOn = QByteArray(1, occupied ? 1 : 0);
    return d;
}
DeviceCardData typed(const char* type, QStringList models, int channels = 1) {
    DeviceCardData d = card(UnknownKind, std::move(models), channels);
    d.type = QString::fromLatin1(type);
    return d;
}

// One record for each picture the cards can show, in file-name order.
QList<PictureCase> everyPicture() {
    return {
        {"dimmer_ctl_1.png", card(Dimmer, {"OnOff", "CTL"})},
        {"dimmer_ctl_1_unassigned.png", card(Dimmer, {"OnOff", "CTL"}, 1, false)},
        {"dimmer_ctl_2.png", card(Dimmer, {"OnOff", "CTL"}, 2)},
        {"dimmer_ctl_4.png", card(Dimmer, {"OnOff", "CTL"}, 3, false)},
        {"dimmer_ll_1.png", typed("LightEncoder", {"OnOff", "ll"})},
        {"dimmer_ll_1_unassigned.png", card(Dimmer, {"Lightness"}, 1, false)},
        {"dimmer_ll_2.png", card(Dimmer, {"OnOff", "Lightness"}, 2)},
        {"dimmer_ll_4.png", card(Dimmer, {"OnOff", "Lightness"}, 4)},
        {"led_ctl.png", {}},
        {"led_ctl_off.png", card(Led, {"OnOff", "CTL"})},
        {"led_ctl_on.png", on(card(Led, {"OnOff", "CTL"}))},
        {"led_ctl_unassigned.png", card(Led, {"OnOff", "CTL", "HSL"}, 1, false)},
        {"led_hsl.png", {}},
        {"led_hsl_off.png", card(Led, {"OnOff", "HSL"})},
        {"led_hsl_on.png", on(card(Led, {"hsl"}))},
        {"led_hsl_unassigned.png", card(Led, {"HSL", "CTL"}, 1, false)},
        {"led_ll.png", {}},
        {"led_ll_off.png", card(Led, {"OnOff", "Lightness"})},
        {"led_ll_on.png", on(typed("LightServer", {"LL"}))},
        {"led_ll_unassigned.png", card(Led, {"OnOff", "LL"}, 1, false)},
        {"led_onoff.png", {}},
        {"led_onoff_off.png", card(Led, {"OnOff"})},
        {"led_onoff_on.png", on(card(Led, {"OnOff"}))},
        {"led_onoff_unassigned.png", card(Led, {}, 1, false)},
        {"nfc.png", card(Nfc, {}, 1, false)},
        {"sensor_environment.png", card(Sensor, {"presence"}, 4)},
        {"sensor_presence.png", card(Sensor, {"presence"})},
        {"sensor_presence_clear.png", live(card(Sensor, {"presence"}), false)},
        {"sensor_presence_unassigned.png", card(Sensor, {"presence"}, 1, false)},
        {"switch_1.png", card(Switch, {"OnOff"})},
        {"switch_1_unassigned.png", card(Switch, {"OnOff"}, 1, false)},
        {"switch_2.png", card(Switch, {"OnOff"}, 2, false)},
        {"switch_4.png", card(Switch, {"OnOff"}, 3)},
    };
}

DeviceCardData glowing(QStringList models, int lightness, int temperature, int hue = -1, int saturation = -1) {
    DeviceCardData d = on(card(Led, std::move(models)));
    d.lightness = lightness;
    d.temperature = temperature;
    d.hue = hue;
    d.saturation = saturation;
    return d;
}

}  // namespace

TEST(DeviceCard, thePictureFollowsKindModelsChannelsAndLinkState) {
    for (const PictureCase& c : everyPicture()) {
        if (c.data.kind == UnknownKind && c.data.type.isEmpty()) continue;  // palette-only pictures
        EXPECT_EQ(DeviceChannelCard::devicePictureFile(c.data), QLatin1String(c.picture)) << c.picture;
    }
    EXPECT_TRUE(DeviceChannelCard::devicePictureFile(card(7, {})).isEmpty());
    EXPECT_TRUE(DeviceChannelCard::devicePicture(card(7, {})).isNull());
    DeviceCardData lit = card(Led, {"CTL"});
    lit.lightness = 1;
    EXPECT_EQ(DeviceChannelCard::devicePictureFile(lit), "led_ctl_on.png");
    EXPECT_EQ(DeviceChannelCard::devicePictureFile(live(card(Sensor, {"presence"}), true)), "sensor_presence.png");
}

TEST(DeviceCard, everyCataloguePictureIsInTheResources) {
    const QStringList files = {
        "dimmer_ctl_1.png", "dimmer_ctl_1_unassigned.png", "dimmer_ctl_2.png", "dimmer_ctl_4.png", "dimmer_ll_1.png",
        "dimmer_ll_1_unassigned.png", "dimmer_ll_2.png", "dimmer_ll_4.png", "led_ctl.png", "led_ctl_off.png",
        "led_ctl_on.png", "led_ctl_unassigned.png", "led_hsl.png", "led_hsl_off.png", "led_hsl_on.png",
        "led_hsl_unassigned.png", "led_ll.png", "led_ll_off.png", "led_ll_on.png", "led_ll_unassigned.png",
        "led_onoff.png", "led_onoff_off.png", "led_onoff_on.png", "led_onoff_unassigned.png", "nfc.png",
        "sensor_environment.png", "sensor_presence.png", "sensor_presence_clear.png",
        "sensor_presence_unassigned.png", "switch_1.png", "switch_1_unassigned.png", "switch_2.png", "switch_4.png"};
    ASSERT_EQ(files.size(), 33);
    for (const QString& f : files) EXPECT_FALSE(QPixmap(deviceAssetFolder + f).isNull()) << f.toStdString();
}

TEST(DeviceCard, theGlowColourFollowsTheLiveValues) {
    EXPECT_FALSE(DeviceChannelCard::stateColor(glowing({"HSL"}, 0, -1, 100, 100)).isValid());
    EXPECT_EQ(DeviceChannelCard::stateColor(glowing({"HSL"}, 10, -1, 0, 65535)), QColor::fromHslF(0, 1, 0.5));
    // Clamped to 800..20000 K: below is warm orange, above is white.
    const QColor warm = DeviceChannelCard::stateColor(glowing({"CTL"}, 10, 500));
    EXPECT_EQ(warm, DeviceChannelCard::stateColor(glowing({"CTL"}, 10, 800)));
    EXPECT_NEAR(warm.hsvHueF(), 28.0 / 360, 1e-3);
    EXPECT_NEAR(warm.hsvSaturationF(), 0.78, 1e-3);
    const QColor white = DeviceChannelCard::stateColor(glowing({"CTL"}, 10, 30000));
    EXPECT_EQ(white.rgb(), QColor(Qt::white).rgb());
    EXPECT_EQ(DeviceChannelCard::stateColor(glowing({"LL"}, 10, -1)), QColor(Qt::white));
    EXPECT_FALSE(DeviceChannelCard::stateColor(glowing({"OnOff"}, 10, -1)).isValid());
}

TEST(DeviceCard, aFullLightShowsTheRingAtItsFullAlphas) {
    DeviceChannelCard c(glowing({"LL"}, 65535, -1));
    c.setCardData([] {
        DeviceCardData d = glowing({"LL"}, 65535, -1);
        d.kind = 7;  // a kind without a picture: only the glow is painted
        d.lightModels = {"LL"};
        return d;
    }());
    QImage image(c.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    c.render(&image);
    const double unit = c.width() / 66.0;
    auto alphaAt = [&](double radiusFraction) {
        return image.pixelColor(int(33 * unit + radiusFraction * 30 * unit), int(33 * unit)).alpha();
    };
    EXPECT_EQ(alphaAt(0.3), 0);
    EXPECT_NEAR(alphaAt(0.75), 210, 6);
    EXPECT_NEAR(alphaAt(0.93), 90, 12);
}

TEST(DeviceCard, channelsSplitByTypeAndCount) {
    DeviceChannelCard dimmer(card(Dimmer, {"CTL"}, 2));
    ASSERT_EQ(dimmer.channelRects(), QList<QRectF>({QRectF(-9, -9, 84, 42), QRectF(-9, 33, 84, 42)}));
    DeviceChannelCard sw(card(Switch, {"OnOff"}, 3));
    sw.setProperty("map_channel_ids", QStringList{"a", "b", "c"});
    EXPECT_EQ(sw.channelRects().size(), 3);
    EXPECT_EQ(DeviceChannelCard::devicePictureFile(sw.cardData()), "switch_4.png");
    EXPECT_EQ(sw.channelAt(QPointF(10, 114)), "a");
    EXPECT_EQ(sw.channelAt(QPointF(218, 114)), "c");
    EXPECT_TRUE(sw.channelRect("zz").isNull());
    EXPECT_EQ(sw.size(), QSize(228, 228));
}

class DeviceCardOnMap : public maptest::MapFixture {
protected:
    DeviceChannelCard* cardOf(const MapNode& node) {
        for (QGraphicsItem* item : view->scene()->items()) {
            auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item);
            auto* c = proxy ? qobject_cast<DeviceChannelCard*>(proxy->widget()) : nullptr;
            if (c && c->property("map_node_id").toString() == node.mapNodeId) return c;
        }
        return nullptr;
    }
};

TEST_F(DeviceCardOnMap, aClickOnAChannelIsReportedAfterTheDoubleClickInterval) {
    const MapNode light = placeLight(400, 400);
    DeviceChannelCard* c = cardOf(light);
    ASSERT_NE(c, nullptr);
    QSignalSpy clicked(canvas, &Canvas::mapNodeClicked);
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(114, 114));
    EXPECT_EQ(clicked.count(), 0);
    ASSERT_TRUE(clicked.wait(2000));
    EXPECT_EQ(clicked.first().value(0).toString(), light.mapNodeId);
    EXPECT_EQ(clicked.first().value(1).toString(), light.channels.first().mapChannelId);
}

TEST_F(DeviceCardOnMap, aDimmerCardReportsNoSingleClick) {
    const MapNode dimmer = place("LightEncoder", "Dimmer", 1, 400, 400, {"OnOff", "CTL"});
    DeviceChannelCard* c = cardOf(dimmer);
    ASSERT_NE(c, nullptr);
    QSignalSpy clicked(canvas, &Canvas::mapNodeClicked);
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(114, 114));
    EXPECT_FALSE(clicked.wait(QApplication::doubleClickInterval() + 200));
}

TEST_F(DeviceCardOnMap, theMenuOffersDeleteLinkAndUnlinkAndDeleteAsksFirst) {
    const MapNode light = placeLight(400, 400);
    DeviceChannelCard* c = cardOf(light);
    ASSERT_NE(c, nullptr);
    links.addresses[0x0010] = light.channels.first().mapChannelId;
    QStringList entries;
    int populated = 0;
    QObject::connect(canvas, &Canvas::populateMapMeshLinkMenuRequested, canvas, [&] { ++populated; });
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->property("dialogTheme").toBool());
        for (QAction* a : menu->actions()) entries << a->text();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(114, 114), c->mapToGlobal(QPoint(114, 114)));
    QApplication::sendEvent(c, &event);
    EXPECT_EQ(entries, QStringList({"Delete", "Link to mesh", "Unlink"}));
    EXPECT_EQ(populated, 1);

    uitest::DialogScript script;
    script.answer(QMessageBox::No);
    script.answer(QMessageBox::Yes);
    auto chooseDelete = [&] {
        QTimer::singleShot(0, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            menu->setActiveAction(menu->actions().first());
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QApplication::sendEvent(c, &event);
    };
    chooseDelete();
    QCoreApplication::processEvents();
    EXPECT_NE(canvas->findNode(light.mapNodeId), nullptr);
    chooseDelete();
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas->findNode(light.mapNodeId), nullptr);
    ASSERT_EQ(script.titles(), QStringList({"Delete Device", "Delete Device"}));
    EXPECT_EQ(script.texts().first(), "Are you sure you want to delete this device?");
    EXPECT_EQ(script.asked().first().defaultButton, QMessageBox::No);
}

TEST_F(DeviceCardOnMap, toolTipsNameKindModelChannelAndDevice) {
    const MapNode light = place("LightServer", "Led", 1, 400, 400, {"OnOff", "HSL"});
    const MapNode sensor = place("Sensor", "Sensor", 1, 900, 400, {"presence"});
    const QString lightChannel = light.channels.first().mapChannelId;
    EXPECT_EQ(canvas->channelToolTipText(light.mapNodeId, lightChannel), "LED, HSL, Not linked");
    EXPECT_TRUE(canvas->channelToolTipText("nope", lightChannel).isEmpty());
    EXPECT_TRUE(canvas->channelToolTipText(light.mapNodeId, " ").isEmpty());

    links.addresses[0x0020] = lightChannel;
    links.devices["uuid aa:bb:cc:dd:ee:ff"] = light.mapNodeId;
    EXPECT_EQ(canvas->channelToolTipText(light.mapNodeId, lightChannel), "LED, HSL, ch 1, AA:BB:CC:DD:EE:FF");
    canvas->setTreeNodeLookup([](quint16 a) -> std::optional<Canvas::TreeNodeEntry> {
        if (a != 0x0020) return std::nullopt;
        return Canvas::TreeNodeEntry{" 11:22:33:44:55:66 ", {0x001F, 0x0020}};
    });
    EXPECT_EQ(canvas->channelToolTipText(light.mapNodeId, lightChannel), "LED, HSL, ch 2, 11:22:33:44:55:66");

    links.addresses[0x0030] = sensor.channels.first().mapChannelId;
    links.devices["no-colon-here"] = sensor.mapNodeId;
    EXPECT_EQ(canvas->channelToolTipText(sensor.mapNodeId, sensor.channels.first().mapChannelId),
              "SENSOR, presence, Linked");
}

TEST(DeviceCardSheet, everyPictureInEachCardState) {
    QWidget sheet;
    sheet.setStyleSheet("QWidget { background: #F1F5F9; } QLabel { color: #1E293B; font-size: 12px; }");
    auto* grid = new QGridLayout(&sheet);
    grid->setSpacing(6);
    QList<QPair<QString, DeviceCardData>> cells;
    for (const PictureCase& c : everyPicture()) {
        if (c.data.kind == UnknownKind && c.data.type.isEmpty()) continue;
        cells.append({QString::fromLatin1(c.picture), c.data});
    }
    cells.append({"CTL glow 2700 K", glowing({"CTL"}, 65535, 2700)});
    cells.append({"CTL glow 6500 K half", glowing({"CTL"}, 32768, 6500)});
    cells.append({"HSL glow", glowing({"HSL"}, 65535, -1, 43690, 65535)});
    cells.append({"LL glow", glowing({"Lightness"}, 50000, -1)});
    const int columns = 8;
    QList<DeviceChannelCard*> cards;
    for (int i = 0; i < cells.size(); ++i) {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        auto* c = new DeviceChannelCard(cells[i].second);
        c->setProperty("map_channel_ids", [&] {
            QStringList ids;
            for (int k = 0; k < cells[i].second.channelCount; ++k) ids << QString::number(k);
            return ids;
        }());
        cards.append(c);
        v->addWidget(c, 0, Qt::AlignHCenter);
        auto* caption = new QLabel(cells[i].first);
        caption->setAlignment(Qt::AlignCenter);
        v->addWidget(caption);
        grid->addWidget(box, i / columns, i % columns);
    }
    // The link cues on the last cards: a whole-device target, a channel target, hover marks.
    DeviceChannelCard* target = cards[cards.size() - 5];
    target->setProperty("linkage_target_highlight", true);
    DeviceChannelCard* twoSwitch = nullptr;
    for (DeviceChannelCard* c : cards) {
        if (DeviceChannelCard::devicePictureFile(c->cardData()) == QLatin1String("dimmer_ctl_2.png")) twoSwitch = c;
    }
    ASSERT_NE(twoSwitch, nullptr);
    twoSwitch->setProperty("linkage_target_highlight", true);
    twoSwitch->setProperty("linkage_highlighted_channel_ids", QStringList{"1"});
    cards.first()->setProperty("topology_hovered_map_channel_ids", QStringList{"0"});
    sheet.resize(sheet.sizeHint());
    uitest::saveScreenshot(&sheet, "device_card_pictures");
}

namespace {

// Mouse events on the view's viewport, as a user's hand gives them.
void sendMouse(QWidget* viewport, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

TEST_F(DeviceCardOnMap, aRotatedCardStaysUnderThePointerAtAnyZoom) {
    const std::pair<int, double> cases[] = {{0, 1.0}, {90, 0.5}, {135, 0.5}, {135, 1.0}, {270, 0.8}};
    view->resize(800, 600);
    view->show();
    for (const auto& [angle, zoom] : cases) {
        DeviceCardData data;
        data.type = "LightServer";
        const MapNode node = canvas->addNode(data, {"OnOff"}, 1, 2500, 2500, "Led");
        canvas->findNode(node.mapNodeId)->rotation = angle;
        canvas->createNodeCard(*canvas->findNode(node.mapNodeId));
        QGraphicsProxyWidget* proxy = cardOf(node)->graphicsProxyWidget();
        view->resetTransform();
        view->scale(zoom, zoom);
        view->centerOn(2500, 2500);
        QCoreApplication::processEvents();

        // A point off the card's centre, so that the rotation counts.
        const QPointF grabbed(60, 150);
        QWidget* viewport = view->viewport();
        const QPoint press = view->mapFromScene(proxy->mapToScene(grabbed));
        sendMouse(viewport, QEvent::MouseButtonPress, press, Qt::LeftButton);
        QPoint at = press;
        for (int step = 0; step < 4; ++step) {
            at += QPoint(30, 20);
            sendMouse(viewport, QEvent::MouseMove, at, Qt::LeftButton);
        }
        sendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::NoButton);

        const QPointF under = view->mapToScene(at);
        const QPointF held = proxy->mapToScene(grabbed);
        EXPECT_NEAR(held.x(), under.x(), 2.5 / zoom) << angle << " at " << zoom;
        EXPECT_NEAR(held.y(), under.y(), 2.5 / zoom) << angle << " at " << zoom;
        // The node is where its card is.
        const QPointF centre = proxy->sceneBoundingRect().center() - view->sceneRect().topLeft();
        EXPECT_NEAR(canvas->findNode(node.mapNodeId)->x, centre.x(), 1) << angle;
        canvas->deleteNode(node.mapNodeId);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
