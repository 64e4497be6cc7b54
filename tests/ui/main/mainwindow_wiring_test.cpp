// The floor-map managers inside the main window: a group row switches the
// map to drawing and erase mode ends it, the card menu deletes a group's
// area, the application selector filters palette, groups and map, a palette
// button places a device that the counter and the tree see, and an area
// opens with its floor plan in sight.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "app/AreasManager.h"
#include "host/MeshHostWrapper.h"
#include "storage/DataFolders.h"
#include "support/MainWindowFixture.h"
#include "ui/common/CounterLabel.h"
#include "ui/groups/ApplicationsManager.h"
#include "ui/groups/GroupsManager.h"
#include "ui/groups/GroupRoles.h"
#include "ui/main/FullWidthCheckBox.h"
#include "ui/main/MainProvWindow.h"
#include "ui/map/Canvas.h"
#include "ui/map/DeviceChannelsManager.h"
#include "ui/map/DevicesManager.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

QString floorPlanFile(const QString& folder)
{
    QImage plan(800, 500, QImage::Format_RGB32);
    plan.fill(QColor(QStringLiteral("#F1F5F9")));
    QPainter p(&plan);
    p.setPen(QPen(QColor(QStringLiteral("#475569")), 6));
    p.drawRect(3, 3, 794, 494);
    p.drawLine(400, 3, 400, 300);
    p.drawLine(3, 300, 600, 300);
    p.end();
    const QString path = QDir(folder).filePath(QStringLiteral("plan.png"));
    plan.save(path);
    return path;
}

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
    openArea(floorPlanFile(folders.path()));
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

}  // namespace
