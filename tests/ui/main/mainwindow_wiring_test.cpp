// The floor-map managers inside the main window: a group row switches the
// map to drawing and erase mode ends it, the card menu deletes a group's
// area, the application selector filters palette, groups and map, a palette
// button places a device that the counter and the tree see, and an area
// opens with its floor plan in sight.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonObject>
#include <QGroupBox>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "access/CfgController.h"
#include "app/AreasManager.h"
#include "host/MeshHostWrapper.h"
#include "storage/DataFolders.h"
#include "support/FloorPlanPicture.h"
#include "support/MainWindowFixture.h"
#include "ui/common/CounterLabel.h"
#include "ui/groups/ApplicationsManager.h"
#include "ui/groups/GroupsManager.h"
#include "ui/groups/GroupRoles.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/common/MeshToMapDocument.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/main/FullWidthCheckBox.h"
#include "ui/main/MainProvWindow.h"
#include "ui/map/Canvas.h"
#include "ui/map/DeviceChannelCard.h"
#include "ui/map/DeviceChannelsManager.h"
#include "ui/map/DevicesManager.h"
#include "ui/map/NodeOnMapProxy.h"
#include "ui/map/ZoomableView.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

class MainWindowWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = maintest::startedMainWindow();
        window->resize(1280, 720);
        QCoreApplication::processEvents();
        areas = window->managers().areas;
        groups = window->managers().groups;
        canvas = window->form().graphicsView->canvas;
    }

    void TearDown() override
    {
        dialogs.answer(QMessageBox::Yes);  // "Exit Application"
        window->close();
        currentAreaId = -1;
    }

    int openArea(const QString& plan)
    {
        areas->createArea(QStringLiteral("Ground Floor"), plan);
        const int id = areas->currentArea().id;
        EXPECT_TRUE(maintest::pumpUntil([&] { return currentAreaId.load() == id; }));
        return id;
    }

    // Adds the groups and waits until the mesh database's answers to their
    // write-backs have arrived (a reload there rebuilds the rows); returns
    // their keys.
    QStringList addGroups(const QStringList& names)
    {
        int answers = 0;
        QMetaObject::Connection counting = QObject::connect(window->sidePanel()->meshHostWrapper(),
                                                            &MeshHostWrapper::groupsChanged, [&] { ++answers; });
        QStringList keys;
        for (const QString& name : names) {
            groups->addGroup(name, QPixmap(), QColor(QStringLiteral("#22C55E")), QString(), false, 0, Key128{}, true,
                             false);
            keys << groups->listWidget->item(groups->listWidget->count() - 1)->data(GroupKeyRole).toString();
        }
        UiStore* store = window->sidePanel()->meshHostWrapper()->uiStore();
        const qsizetype before = store->groupEntries().size();
        EXPECT_TRUE(maintest::pumpUntil(
            [&] { return answers >= names.size() && store->groupEntries().size() == before + names.size(); }));
        QObject::disconnect(counting);
        return keys;
    }

    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    std::unique_ptr<DORNAX> window;
    AreasManager* areas = nullptr;
    GroupsManager* groups = nullptr;
    Canvas* canvas = nullptr;
};

TEST_F(MainWindowWiring, a_group_row_draws_on_the_map_and_erase_mode_ends_it_and_deselects)
{
    openArea(QString());
    DORNAXClass& f = window->form();
    const QStringList keys = addGroups({QStringLiteral("Lobby"), QStringLiteral("Office")});
    ASSERT_EQ(f.groupsListWidget->count(), 2);
    QListWidgetItem* lobby = groups->findGroupItem(keys[0]);

    // No event runs between the clicks: a late answer of the mesh database
    // would rebuild the rows.
    emit f.groupsListWidget->itemClicked(lobby);
    EXPECT_EQ(canvas->activeLassoTool, f.selectTool);
    EXPECT_TRUE(lobby->isSelected());

    f.eraseMode->click();
    EXPECT_TRUE(canvas->eraseMode);
    EXPECT_EQ(canvas->activeLassoTool, nullptr);
    EXPECT_FALSE(lobby->isSelected());
    EXPECT_EQ(groups->selectedItem, nullptr);

    // A row again: drawing takes over from erasing.
    emit f.groupsListWidget->itemClicked(lobby);
    EXPECT_FALSE(f.eraseMode->isChecked());
    EXPECT_EQ(canvas->activeLassoTool, f.selectTool);
    uitest::saveScreenshot(window.get(), QStringLiteral("mainwindow_groups_draw_mode"));
}

TEST_F(MainWindowWiring, the_card_menu_deletes_the_checked_group_and_its_area_on_the_map)
{
    openArea(QString());
    const QString key = addGroups({QStringLiteral("Lobby")}).value(0);
    QListWidgetItem* lobby = groups->findGroupItem(key);
    canvas->addRectToGroupShape(QRect(1000, 1000, 400, 300), key);
    ASSERT_EQ(canvas->groupShapes.size(), 1);

    QWidget* row = groups->listWidget->itemWidget(lobby);
    ASSERT_NE(row, nullptr);
    row->findChild<QCheckBox*>()->setChecked(true);
    dialogs.answer(QMessageBox::Yes);  // "Delete Group(s)"
    window->form().toolButton->deleteAction->trigger();

    EXPECT_EQ(dialogs.titles().value(0), QStringLiteral("Delete Group(s)"));
    EXPECT_EQ(groups->listWidget->count(), 0);
    EXPECT_TRUE(canvas->groupShapes.isEmpty());
}

TEST_F(MainWindowWiring, the_application_selector_filters_palette_groups_and_map)
{
    DORNAXClass& f = window->form();
    f.appComboBox->setCurrentText(QStringLiteral("HVAC"));
    EXPECT_EQ(window->managers().applications->currentApplication, 2);
    EXPECT_EQ(canvas->currentApplication, 2);
    EXPECT_EQ(groups->currentApplication, 2);
    EXPECT_TRUE(f.environmentsensor_groupBox->isVisible());
    for (QGroupBox* box : {f.led_groupBox, f.dimmer_groupBox, f.switch_groupBox, f.nfc_groupBox})
        EXPECT_FALSE(box->isVisible()) << box->objectName().toStdString();
    uitest::saveScreenshot(window.get(), QStringLiteral("mainwindow_hvac_palette"));

    f.appComboBox->setCurrentText(QStringLiteral("Lighting"));
    EXPECT_EQ(canvas->currentApplication, 1);
    EXPECT_TRUE(f.led_groupBox->isVisible());
    EXPECT_FALSE(f.environmentsensor_groupBox->isVisible());
}

TEST_F(MainWindowWiring, a_palette_button_places_a_device_that_the_counter_and_the_tree_see)
{
    openArea(QString());
    DORNAXClass& f = window->form();
    // The palette fits its column: pictures as high as their buttons, no
    // sideways scrolling.
    VirtualDeviceButton* ctl = f.paletteButtons.value(QStringLiteral("led_ctl"));
    EXPECT_LE(f.paletteIcons.value(QStringLiteral("led_ctl"))->width(), ctl->height());
    EXPECT_FALSE(f.scrollArea->horizontalScrollBar()->isVisible());

    ctl->click();
    DeviceChannelsManager* placement = window->managers().devices->deviceChannelsManager();
    ASSERT_TRUE(placement->isPlacing());
    QWidget* viewport = f.graphicsView->viewport();
    const QPoint at = viewport->rect().center();
    QTest::mouseMove(viewport, at);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);

    ASSERT_EQ(canvas->mapNodes.size(), 1);
    EXPECT_FALSE(placement->isPlacing());
    EXPECT_EQ(findCounterLabel(window.get(), ctl)->text(), QStringLiteral("1"));
    ProvPanel* tree = window->sidePanel()->provPanel();
    ASSERT_EQ(tree->linking()->mapNodes().size(), 1);
    EXPECT_EQ(tree->linking()->mapNodes()[0].mapNodeId, canvas->mapNodes[0].mapNodeId);
    uitest::saveScreenshot(window.get(), QStringLiteral("mainwindow_device_placed"));
}

TEST_F(MainWindowWiring, an_area_opens_with_its_whole_floor_plan_in_sight_and_the_wheel_comes_back_to_it)
{
    openArea(maintest::floorPlanPicture(folders.path()));
    ZoomableView* view = window->form().graphicsView;
    ASSERT_FALSE(canvas->floorPlan.isNull());
    const QRectF plan(QPointF((5000 - canvas->floorPlan.width()) / 2.0, (5000 - canvas->floorPlan.height()) / 2.0),
                      canvas->floorPlan.size());
    const QRect shown = view->mapFromScene(plan).boundingRect();
    const QRect area = view->viewport()->rect();
    EXPECT_TRUE(area.adjusted(-2, -2, 2, 2).contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width()
                                                            << "x" << shown.height() << " in " << area.width() << "x"
                                                            << area.height();
    // It fills the viewport in one direction, up to the room of a scroll bar.
    EXPECT_TRUE(area.width() - shown.width() <= 16 || area.height() - shown.height() <= 16);

    const double fitted = view->transform().m11();
    auto wheel = [view](int delta) {
        QWheelEvent event(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &event);
    };
    wheel(-120);
    EXPECT_DOUBLE_EQ(view->transform().m11(), fitted);  // the fit is the smallest zoom
    wheel(120);
    wheel(-120);
    EXPECT_NEAR(view->transform().m11(), fitted, 1e-9);
    uitest::saveScreenshot(window.get(), QStringLiteral("mainwindow_floor_plan_fitted"));
}

// The channel entries of the map's only device.
std::pair<QJsonArray, QJsonValue> onlyChannel(const Canvas& canvas)
{
    if (canvas.mapNodes.size() != 1 || canvas.mapNodes[0].channels.isEmpty()) return {};
    return {canvas.mapNodes[0].channels[0].subs, canvas.mapNodes[0].channels[0].pub};
}

TEST_F(MainWindowWiring, an_area_opens_with_its_own_groups_and_its_light_joins_only_lighting_groups)
{
    const int ground = openArea(QString());
    const int first = openArea(QString());
    const QString lobby = addGroups({QStringLiteral("Lobby")}).value(0);
    groups->setApplication(2);
    const QString air = addGroups({QStringLiteral("Air")}).value(0);
    groups->setApplication(1);
    canvas->addRectToGroupShape(QRect(1000, 1000, 800, 800), lobby);
    canvas->addRectToGroupShape(QRect(1000, 1000, 800, 800), air);
    DeviceCardData light;
    light.type = QStringLiteral("LightServer");
    canvas->createNodeCard(canvas->addNode(light, {QStringLiteral("OnOff")}, 1, 1400, 1400, QStringLiteral("Led")));
    const std::pair<QJsonArray, QJsonValue> lightingOnly{QJsonArray{lobby}, QJsonValue(lobby)};
    ASSERT_EQ(onlyChannel(*canvas), lightingOnly);
    ASSERT_TRUE(areas->saveArea(false, true));

    // Away to an area without groups, and back.
    areas->setCurrentArea(QStringLiteral("Ground Floor"), ground, true);
    ASSERT_TRUE(maintest::pumpUntil([&] { return currentAreaId.load() == ground; }));
    areas->setCurrentArea(QStringLiteral("Ground Floor"), first, true);
    ASSERT_TRUE(maintest::pumpUntil([&] { return currentAreaId.load() == first; }));
    EXPECT_EQ(onlyChannel(*canvas), lightingOnly);

    canvas->moveNode(canvas->mapNodes[0].mapNodeId, 1500, 1450);
    EXPECT_EQ(onlyChannel(*canvas), lightingOnly);
    ASSERT_TRUE(areas->saveArea(false, true));
    const QJsonObject stored = canvas->nodesToJson().at(0).toObject()["channels"].toArray().at(0).toObject();
    EXPECT_EQ(stored["subs"], QJsonArray{lobby});
    EXPECT_EQ(stored["pub"], QJsonValue(lobby));
}

TEST_F(MainWindowWiring, deleting_the_group_drawn_into_ends_draw_mode_and_the_status_bar_says_so)
{
    openArea(QString());
    DORNAXClass& f = window->form();
    const QStringList keys = addGroups({QStringLiteral("Lobby"), QStringLiteral("Office")});
    canvas->addRectToGroupShape(QRect(1800, 1800, 900, 700), keys[1]);
    QListWidgetItem* lobby = groups->findGroupItem(keys[0]);
    emit f.groupsListWidget->itemClicked(lobby);
    ASSERT_EQ(canvas->activeLassoTool, f.selectTool);

    groups->listWidget->itemWidget(lobby)->findChild<QCheckBox*>()->setChecked(true);
    dialogs.answer(QMessageBox::Yes);  // "Delete Group(s)"
    f.toolButton->deleteAction->trigger();
    EXPECT_EQ(canvas->activeLassoTool, nullptr);
    EXPECT_EQ(groups->selectedItem, nullptr);
    EXPECT_EQ(window->applicationStatusBar()->operationLabel->text(),
              QStringLiteral("Draw mode ended: the group \"Lobby\" was deleted."));
    window->form().graphicsView->centerOn(2250, 2150);
    uitest::saveScreenshot(window.get(), QStringLiteral("mainwindow_draw_mode_ended"));
}

TEST_F(MainWindowWiring, an_area_load_reads_the_links_once_and_live_reports_and_tool_tips_read_none)
{
    const int id = openArea(QString());
    DeviceCardData light;
    light.type = QStringLiteral("LightServer");
    for (int i = 0; i < 20; ++i)
        canvas->createNodeCard(canvas->addNode(light, {QStringLiteral("OnOff")}, 1, 500 + i * 200, 800, QStringLiteral("Led")));
    const MapNode first = canvas->mapNodes[0];
    MeshToMapDocument& document = MeshToMapDocument::shared();
    ASSERT_TRUE(document.read());
    MeshToMapStore links = document.links();
    ASSERT_TRUE(links.linkAddress(0x0002, first.channels[0].mapChannelId));
    document.adopt(links);
    ASSERT_TRUE(areas->saveArea(false, true));

    const long before = document.documentReads();
    QSignalSpy told(canvas, &Canvas::nodesOnMapChanged);
    ASSERT_TRUE(areas->loadArea(id));
    ASSERT_EQ(canvas->mapNodes.size(), 20);
    // The tree hears of the cleared and the loaded map, not of every card;
    // the document is read for the new area, not for every card.
    EXPECT_LE(told.count(), 5);
    QCoreApplication::processEvents();
    EXPECT_EQ(document.documentReads() - before, 1);

    // A live report redraws its card; the tree's list of map devices and the
    // link targets are not rebuilt for it.
    const long loaded = document.documentReads();
    told.clear();
    QSignalSpy targets(window->sidePanel(), &MainProvWindow::linkageMapTargetsChanged);
    emit window->sidePanel()->meshElementOnOffStateChanged(0x0002, true);
    EXPECT_TRUE(canvas->findChannel(first.channels[0].mapChannelId)->on);
    const DeviceChannelCard* card = nullptr;
    for (QGraphicsItem* item : canvas->mapView->scene()->items()) {
        const auto* proxy = dynamic_cast<const NodeOnMapProxy*>(item);
        if (proxy && proxy->mapNodeId == first.mapNodeId) card = qobject_cast<const DeviceChannelCard*>(proxy->widget());
    }
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->cardData().channelOn, QByteArray(1, char(1)));
    EXPECT_EQ(told.count(), 0);
    EXPECT_EQ(targets.count(), 0);
    EXPECT_FALSE(canvas->channelToolTipText(first.mapNodeId, first.channels[0].mapChannelId).isEmpty());
    EXPECT_EQ(document.documentReads(), loaded);
}

}  // namespace

TEST_F(MainWindowWiring, a_failed_model_request_and_a_run_summary_reach_the_status_bar)
{
    openArea(QString());
    auto* bar = window->findChild<ApplicationStatusBar*>();
    ASSERT_NE(bar, nullptr);
    MeshHostWrapper* wrapper = window->sidePanel()->meshHostWrapper();
    CfgUiEvent ev;
    ev.op = CfgOp::SubAdd;
    ev.phase = CfgPhase::Fail;
    ev.unicast = 0x0005;
    ev.elementAddress = 0x0005;
    ev.modelId = 0x1000;
    ev.address = 0xC001;
    ev.status = 0x01;  // Invalid Address
    emit wrapper->cfgUiEventReceived(ev);
    EXPECT_TRUE(bar->operationLabel->text().startsWith(QStringLiteral("SubAdd \u2717 failed")))
        << bar->operationLabel->text().toStdString();
    uitest::saveScreenshot(bar, QStringLiteral("mainwindow_statusbar_config_failure"));

    emit window->sidePanel()->provPanel()->configController()->assignSummaryChanged(
        2, 1, {QStringLiteral("Bind 0x0005")}, {QStringLiteral("SubAdd 0x0005 - timed out")});
    EXPECT_EQ(bar->failureCount, 1);
}
