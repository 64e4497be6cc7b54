// The floor plan step: devices from the palette, a group area drawn around
// the light with the mouse, the switch linked to the group by a link drag,
// and the map devices linked to their mesh nodes through the map's menu.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGraphicsProxyWidget>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <optional>

#include "sim/SimComposition.h"
#include "support/InstallerRun.h"
#include "support/InstallerSteps.h"
#include "ui/groups/GroupRoles.h"
#include "ui/main/MainWindow.h"
#include "ui/map/Canvas.h"
#include "ui/map/ZoomableView.h"

namespace apptest {

namespace {

const QString kGroupName = QStringLiteral("Aisle Lights");

struct MapView {
    ZoomableView* view;
    Canvas* canvas;
    QWidget* viewport;
};

MapView mapOf(ApplicationRun& run)
{
    ZoomableView* view = run.window()->form().graphicsView;
    return {view, view->canvas, view->viewport()};
}

// A channel's place on the map, in viewport coordinates.
QRect channelOnScreen(const MapView& map, const QString& channelId)
{
    return map.view->mapFromScene(map.canvas->channelSceneRect(channelId)).boundingRect();
}

// The card of a map device, in viewport coordinates.
QRect cardOnScreen(const MapView& map, const QString& mapNodeId)
{
    for (QGraphicsItem* item : map.view->scene()->items()) {
        auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item);
        if (proxy && proxy->widget() && proxy->widget()->property("map_node_id").toString() == mapNodeId)
            return map.view->mapFromScene(proxy->sceneBoundingRect()).boundingRect();
    }
    return {};
}

// The channel as the map reports it to the tree now.
std::optional<MapChannelInfo> channelOf(Canvas* canvas, const QString& channelId)
{
    for (const MapNodeInfo& n : canvas->collectMapNodes())
        for (const MapChannelInfo& c : n.channels)
            if (c.channelId == channelId) return c;
    return std::nullopt;
}

// The press, the drag and the release of a rectangle on the map.
void dragOnMap(QWidget* viewport, QPoint from, QPoint to)
{
    QTest::mouseMove(viewport, from);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(viewport, from + (to - from) * i / 10);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
}

// A double click as the window system delivers it: press, release, double
// click, release.
void doubleClick(QWidget* viewport, QPoint at)
{
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
}

// Clicks a map channel and, in the menu that the click opens, "Link to mesh"
// and then the mesh device whose label starts with `label`. Returns whether
// it was there; `offered` collects what the menus held.
bool linkToMesh(const MapView& map, const QString& channelId, const QString& label, QString& offered)
{
    bool finished = false, chosen = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("Link to mesh") && action->menu()) {
                if (!action->menu()->isVisible())
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
            if (action->text().startsWith(label) && action->isEnabled()) {
                watch.stop();
                finished = chosen = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
            offered += action->text() + QStringLiteral("; ");
        }
        watch.stop();
        finished = true;
        while (auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget())) open->close();
    });
    watch.start();
    QTest::mouseClick(map.viewport, Qt::LeftButton, {}, channelOnScreen(map, channelId).center());
    if (!waitFor([&] { return finished; })) offered = QStringLiteral("no menu came up");
    return chosen;
}

QString sixDigitHex(uint16_t unicast)
{
    return QStringLiteral("0x%1").arg(unicast, 6, 16, QLatin1Char('0'));
}

// A link the application refused with its message box fails the step.
void checkLinkAccepted(ApplicationRun& run)
{
    const QStringList titles = run.dialogs.titles();
    const qsizetype at = titles.lastIndexOf(QStringLiteral("Mesh-to-map link failed"));
    if (at < 0) return;
    saveStepScreenshot(run.window(), QStringLiteral("grouped"));
    ADD_FAILURE() << "linking to the mesh failed: " << run.dialogs.texts().at(at).toStdString();
}

bool modelHas(const sim::SimNode& n, uint32_t modelId, const std::function<bool(const sim::SimModel&)>& check)
{
    for (const sim::SimModel& m : n.element(0).models)
        if (m.id == modelId) return check(m);
    return false;
}

}  // namespace

void placeDevicesAndGroup(ApplicationRun& run, SimulatedSite& site, PlacedDevice light, PlacedDevice button)
{
    const MapView map = mapOf(run);
    // Each from its palette button, clicked onto the floor plan.
    const qsizetype before = map.canvas->collectMapNodes().size();
    const QList<QPair<const char*, double>> devices{{"led_ctl", 0.3}, {"switch_2", 0.55}, {"sensor_presence", 0.8}};
    for (const auto& [key, across] : devices) {
        auto* paletteButton = run.window()->findChild<QAbstractButton*>(QString::fromLatin1(key));
        ASSERT_NE(paletteButton, nullptr) << "no palette button " << key;
        QTest::mouseClick(paletteButton, Qt::LeftButton);
        const QPoint at(int(map.viewport->width() * across), map.viewport->height() / 2);
        QTest::mouseMove(map.viewport, at);
        QTest::mouseClick(map.viewport, Qt::LeftButton, {}, at);
    }
    ASSERT_TRUE(waitFor([&] { return map.canvas->collectMapNodes().size() == before + 3; }))
        << "not every device was placed";
    saveStepScreenshot(run.window(), QStringLiteral("placed"));
    const QList<MapNodeInfo> placed = map.canvas->collectMapNodes();
    const MapNodeInfo lightOnMap = placed[before];
    const MapNodeInfo switchOnMap = placed[before + 1];
    ASSERT_FALSE(lightOnMap.channels.isEmpty());
    ASSERT_EQ(switchOnMap.channels.size(), 2);
    const QString lightChannel = lightOnMap.channels.first().channelId;
    const QString switchChannel = switchOnMap.channels.first().channelId;

    // A new group from the groups card; the new row is selected, which
    // switches the map into draw mode.
    QListWidget* groups = run.window()->form().groupsListWidget;
    const int rowsBefore = groups->count();
    QPushButton* create = run.window()->form().createGroupButton;
    const bool shown = withModalDialog([create] { QTest::mouseClick(create, Qt::LeftButton); }, [](QDialog* dialog) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit"));
        ASSERT_NE(name, nullptr);
        name->selectAll();
        QTest::keyClicks(name, kGroupName);
        auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"));
        ASSERT_NE(confirm, nullptr);
        ASSERT_TRUE(confirm->isEnabled());
        saveStepScreenshot(dialog, QStringLiteral("create_group_dialog"));
        QTest::mouseClick(confirm, Qt::LeftButton);
    });
    ASSERT_TRUE(shown) << "the create group dialog did not open";
    ASSERT_EQ(groups->count(), rowsBefore + 1) << "the new group is not in the groups list";
    QListWidgetItem* row = groups->item(groups->count() - 1);
    const auto groupAddress = uint16_t(row->data(GroupAddressRole).toInt());
    EXPECT_EQ(row->data(GroupNameRole).toString(), kGroupName);
    ASSERT_GE(groupAddress, 0xC000);
    ASSERT_LE(groupAddress, 0xFEFF);
    if (!map.canvas->activeLassoTool)
        QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, groups->visualItemRect(row).center());
    ASSERT_NE(map.canvas->activeLassoTool, nullptr) << "selecting the group did not switch draw mode on";

    // The area: a rectangle dragged around the light's card.
    const QRect card = cardOnScreen(map, lightOnMap.mapNodeId);
    ASSERT_FALSE(card.isEmpty()) << "the light's card is not on the map";
    const int shapesBefore = int(map.canvas->groupShapes.size());
    dragOnMap(map.viewport, card.topLeft() - QPoint(40, 40), card.bottomRight() + QPoint(40, 40));
    ASSERT_EQ(int(map.canvas->groupShapes.size()), shapesBefore + 1) << "no group area was drawn";
    const std::optional<MapChannelInfo> lit = channelOf(map.canvas, lightChannel);
    ASSERT_TRUE(lit);
    EXPECT_TRUE(lit->subscriptionAddresses.contains(groupAddress)) << "the light is not in the drawn group";
    // Deselecting the row ends draw mode before the link is made.
    QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, groups->visualItemRect(row).center());
    ASSERT_EQ(map.canvas->activeLassoTool, nullptr) << "draw mode did not end";

    // The link: a double click on the switch's first button starts it, a
    // click inside the group area ends it.
    doubleClick(map.viewport, channelOnScreen(map, switchChannel).center());
    ASSERT_EQ(map.canvas->linkSourceChannelId, switchChannel) << "the double click started no link";
    QTest::mouseClick(map.viewport, Qt::LeftButton, {}, card.topLeft() - QPoint(20, 20));
    EXPECT_TRUE(map.canvas->linkSourceChannelId.isEmpty());
    const std::optional<MapChannelInfo> linked = channelOf(map.canvas, switchChannel);
    ASSERT_TRUE(linked);
    ASSERT_EQ(linked->publishAddress, groupAddress) << "the switch's button does not publish to the group";

    // The map devices linked to the mesh nodes configure them.
    QString offered;
    ASSERT_TRUE(linkToMesh(map, lightChannel, sixDigitHex(light.unicast), offered))
        << "no \"Link to mesh\" entry for the light; offered: " << offered.toStdString();
    checkLinkAccepted(run);
    if (::testing::Test::HasFailure() || ::testing::Test::IsSkipped()) return;
    EXPECT_TRUE(site.waitNodes([&] {
        return modelHas(site.node(light.node), sim::model::GenericOnOffServer, [&](const sim::SimModel& m) {
            return std::find(m.subscriptions.begin(), m.subscriptions.end(), groupAddress) != m.subscriptions.end();
        });
    })) << "the light did not subscribe to the group";
    ASSERT_TRUE(linkToMesh(map, switchChannel, sixDigitHex(button.unicast), offered))
        << "no \"Link to mesh\" entry for the switch; offered: " << offered.toStdString();
    checkLinkAccepted(run);
    if (::testing::Test::HasFailure() || ::testing::Test::IsSkipped()) return;
    ASSERT_TRUE(site.waitNodes([&] {
        return modelHas(site.node(button.node), sim::model::GenericOnOffClient,
                        [&](const sim::SimModel& m) { return m.publication.address == groupAddress; });
    })) << "the switch does not publish to the group";

    // The switch, pressed on the device, switches the light through the group.
    for (const uint8_t on : {uint8_t(1), uint8_t(0)}) {
        site.onNodes([&] {
            site.node(button.node).pressSwitch(0, on == 1);
            return 0;
        });
        EXPECT_TRUE(site.waitNodes([&] { return site.node(light.node).element(0).onOff == on; }))
            << "pressing the switch did not switch the light " << (on ? "on" : "off");
    }
}

}  // namespace apptest
