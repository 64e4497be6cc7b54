// The panel's events, column sizing, the Configure button, linking-mode
// controls and the reset when the area's operations are abandoned; with
// screenshots of the pop-up menus.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "host/support/WrapperHarness.h"
#include "support/Snapshot.h"
#include "storage/AreaApplicationKeys.h"
#include "storage/DataFolders.h"
#include "storage/support/Documents.h"
#include "support/LinkFixture.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/common/ComPortController.h"
#include "ui/common/TextButton.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

using namespace treetest;

namespace {

// Separators are left out, so a test compares the commands in menu order. A submenu appears under
// its title, because its action carries that text.
QStringList texts(const QMenu& menu)
{
    QStringList out;
    for (QAction* a : menu.actions())
        if (!a->isSeparator()) out.append(a->text());
    return out;
}

class PanelEvents : public ::testing::Test {
protected:
    testsupport::TempExecutableDir exe;
    wrappertest::WrapperHarness h;
    ComPortController com{h.wrapper.get(), nullptr};
    uitest::DialogScript dialogs;
    // Declared after the wrapper and the port controller it holds pointers to, so it is destroyed
    // before them.
    std::unique_ptr<ProvPanel> panel;
    QList<QStringList> menus;  // the pop-up menus the panel opened

    void SetUp() override
    {
        // The area id is shared by the whole process. It is set before the panel is built, so
        // whatever the panel reads about the area refers to area 2.
        currentAreaId = 2;
        com.setStateForTesting(ComPortController::Open, true);
        panel = std::make_unique<ProvPanel>(h.wrapper.get(), &com, nullptr, nullptr);
        // With this runner a menu is recorded instead of being shown. The texts are copied while
        // the menu exists, and nothing waits for a user to choose.
        panel->setMenuRunnerForTesting([this](QMenu& menu, const QPoint&) { menus.append(texts(menu)); });
        publish(*h.wrapper, {dimmableLight(0x0010, "Dimmer"), ctlLight(0x0020, "Lamp"), sensor(0x0030, "Sensor")});
        // Both light devices have the same functions, so one light has two possible targets, ch-1
        // and ch-2. The sensor's channel has no address.
        panel->setMapNodes({device("led-1", "LightServer", {"OnOff", "Lightness"}, {channel("ch-1", {0xC000})}),
                            device("led-2", "LightServer", {"OnOff", "Lightness"}, {channel("ch-2", {0xC001})}),
                            device("sen-1", "Sensor", {}, {channel("s-1", {})})});
        panel->resize(420, 420);
        // The panel must be on screen and laid out before a test starts: isVisible() is false for
        // the children of a hidden panel, and the mouse helper needs real row rectangles.
        panel->show();
        QCoreApplication::processEvents();
    }
    QTreeView* view() const { return panel->findChild<QTreeView*>(QStringLiteral("treeViewNodes")); }
    TextButton* configure() const { return panel->findChild<TextButton*>(QStringLiteral("btnAssign")); }
    // Searches the top-level rows and gives an invalid index when no node has the address. The
    // index is not persistent, so look it up again after anything that rebuilds the rows.
    QModelIndex nodeRow(int unicast) const
    {
        QStandardItemModel* model = panel->treeModelForTesting();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data(tree::NodeUnicastRole).toInt() == unicast) return model->index(r, 0);
        return {};
    }
    // The row must be showing, so a child row needs its parent expanded first; a hidden row has no
    // rectangle to click in.
    void doubleClick(const QModelIndex& index)
    {
        // As the platform sends it: a click, then the double click and its release.
        view()->scrollTo(index);
        QWidget* viewport = view()->viewport();
        // Measured after scrollTo, which can move the row. The point is in viewport coordinates,
        // which is why the events go to the viewport and not to the view itself.
        const QPoint at = view()->visualRect(index).center();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QMouseEvent dbl(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
        // sendEvent delivers before it returns, so a menu opened by the double click is already in
        // the list when the helper ends.
        QCoreApplication::sendEvent(viewport, &dbl);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    }
};

TEST_F(PanelEvents, columns_share_the_viewport_width)
{
    // In the first two cases the columns fill the viewport: 318 + 102 = 420 and 135 + 45 = 180. At
    // 120 a three to one split would give 90 and 30, but the first column is expected at 100, so
    // the sum of 130 is wider than the viewport.
    struct Case {
        int viewport, first, second;
    };
    for (const Case c : {Case{420, 318, 102}, Case{180, 135, 45}, Case{120, 100, 30}}) {
        // Grow or shrink the panel until the tree's viewport has the width.
        for (int i = 0; i < 4 && view()->viewport()->width() != c.viewport; ++i) {
            // The viewport is smaller than the panel by whatever surrounds it, so the missing
            // difference is added to the panel's width. A new layout can change that difference,
            // hence the repeated tries.
            panel->resize(panel->width() + c.viewport - view()->viewport()->width(), panel->height());
            QCoreApplication::processEvents();
        }
        // Stops here if the width was not reached, since the expected column sizes hold for that
        // viewport width alone.
        ASSERT_EQ(view()->viewport()->width(), c.viewport);
        EXPECT_EQ(view()->header()->sectionSize(0), c.first) << c.viewport;
        EXPECT_EQ(view()->header()->sectionSize(1), c.second) << c.viewport;
    }
}

TEST_F(PanelEvents, a_double_click_opens_the_menu_only_where_it_offers_a_link)
{
    // A light's node row is no link source: the double click goes on to the tree.
    QSignalSpy reached(view(), &QTreeView::doubleClicked);
    doubleClick(nodeRow(0x0020));
    EXPECT_TRUE(menus.isEmpty());
    EXPECT_EQ(reached.count(), 1);

    // A channel row and a sensor node get the menu.
    view()->expand(nodeRow(0x0010));
    // The node was expanded just before, so its first channel row has a rectangle to click.
    doubleClick(panel->treeModelForTesting()->index(0, 0, nodeRow(0x0010)));
    doubleClick(nodeRow(0x0030));
    ASSERT_EQ(menus.size(), 2);
    // The count is still 1 from the light's node row: a double click that opens the menu does not
    // reach the tree's own signal.
    EXPECT_EQ(reached.count(), 1);
    EXPECT_EQ(menus[0], QStringList{"Link to map"});
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(menus[1], (QStringList{"Link to map", "Delete device"}));

    // In linking mode the channel row becomes the link source instead.
    panel->findChild<QCheckBox*>(QStringLiteral("checkBoxLinkageMode"))->setChecked(true);
    view()->expand(nodeRow(0x0010));
    doubleClick(panel->treeModelForTesting()->index(0, 0, nodeRow(0x0010)));
    // Still the two earlier menus, so in this mode the double click selected the source without
    // opening a third.
    EXPECT_EQ(menus.size(), 2);
    EXPECT_EQ(panel->linkSelectedElement(), 0x0010);
}

TEST_F(PanelEvents, a_node_selected_with_its_rows_is_one_selected_node)
{
    publish(*h.wrapper, {hslLight(0x0010, "Accent"), sensor(0x0030, "Sensor")});
    // The new snapshot and the view switch both come before the index is taken, because they
    // change the rows it would point into.
    panel->setAdvancedMode(true);
    const QModelIndex accent = nodeRow(0x0010);
    QItemSelectionModel* selection = view()->selectionModel();
    // Select without Clear adds to the selection, so four rows end up selected: the node, two of
    // its children and the sensor. The three rows of 0x0010 must count as one node.
    for (const QModelIndex& index : {accent, panel->treeModelForTesting()->index(1, 0, accent),
                                     panel->treeModelForTesting()->index(2, 0, accent), nodeRow(0x0030)})
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(panel->selectedNodeUnicasts(), (QList<int>{0x0010, 0x0030}));
}

TEST_F(PanelEvents, linking_mode_controls_show_the_mode)
{
    auto* box = panel->findChild<QCheckBox*>(QStringLiteral("checkBoxLinkageMode"));
    auto* info = panel->findChild<QToolButton*>(QStringLiteral("btnLinkageModeInfo"));
    EXPECT_EQ(box->text(), QStringLiteral("Linking Mode"));
    EXPECT_FALSE(box->font().bold());
    EXPECT_FALSE(info->isVisible());
    // setChecked emits the same toggled signal as a click by the user, so the panel's own handler
    // changes the font, the colour and the info button.
    box->setChecked(true);
    EXPECT_TRUE(box->font().bold());
    EXPECT_EQ(box->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(info->isVisible());
    view()->expand(nodeRow(0x0010));
    // A source is chosen before the picture is taken, so the screenshot shows linking mode in use.
    // The node is expanded first to show its channel row.
    ASSERT_TRUE(panel->selectLinkingElement(0x0010, 0x0010));
    EXPECT_FALSE(uitest::saveScreenshot(panel.get(), QStringLiteral("linking_mode_on")).isEmpty());
    box->setChecked(false);
    EXPECT_FALSE(box->font().bold());
    EXPECT_FALSE(info->isVisible());
}

TEST_F(PanelEvents, configure_shows_only_during_a_run_and_cancels_it)
{
    // Rows but nothing to configure: hidden and disabled.
    EXPECT_FALSE(configure()->isVisible());
    EXPECT_FALSE(configure()->isEnabled());

    // The new link gives the panel something to configure, and the run is active once the events
    // are processed. The button then turns from hidden and disabled into the cancel button.
    panel->linking()->linkMeshElementToMapChannel(0x0010, 0x0010, "led-1", "ch-1");
    // The background run waits for the node's answers, which the harness never sends.
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel->configController()->isAssignActive());
    EXPECT_TRUE(configure()->isVisible());
    EXPECT_TRUE(configure()->isEnabled());
    EXPECT_EQ(configure()->text(), QStringLiteral("Cancel.."));

    configure()->click();
    QCoreApplication::processEvents();  // the runner's cancel is queued
    EXPECT_FALSE(panel->configController()->isAssignActive());
    EXPECT_TRUE(panel->linkage()->runningKey().isEmpty());
    EXPECT_FALSE(configure()->isVisible());
    EXPECT_EQ(configure()->text(), QStringLiteral("Configure"));
    // Idle with an input: enabled for the main window's own use.
    EXPECT_TRUE(configure()->isEnabled());
    // With the run over, the remaining input is what keeps the button enabled; removing it
    // disables the button again.
    panel->clearConfigInputMap();
    EXPECT_FALSE(configure()->isEnabled());
}

TEST_F(PanelEvents, after_the_area_operations_are_cancelled_the_panel_is_empty_and_idle)
{
    // The key context is made valid first. Otherwise the later check that it is invalid could pass
    // without the reset having done anything.
    panel->refreshAreaKeyContext(true);
    panel->linking()->linkMeshElementToMapChannel(0x0010, 0x0010, "led-1", "ch-1");
    // A second change is committed while the first link's run has not finished, so the reset has
    // both a running entry and a waiting one to remove. The key uses the decimal address: 0x0020
    // is 32.
    panel->commitLinkChange(QStringLiteral("element:32"), {{0x0020, {{0x0020, {}}}}});
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel->configController()->isAssignActive());
    ASSERT_FALSE(panel->linkage()->queue().isEmpty());

    // The checks follow without processing events, so the panel has to do the whole reset while
    // the signal is being emitted.
    emit h.wrapper->areaOperationsCancelled();
    EXPECT_EQ(panel->treeModelForTesting()->rowCount(), 0);
    EXPECT_FALSE(panel->configController()->isAssignActive());
    EXPECT_TRUE(panel->linkage()->runningKey().isEmpty());
    EXPECT_TRUE(panel->linkage()->queue().isEmpty());
    EXPECT_TRUE(panel->linkage()->inputs().isEmpty());
    EXPECT_TRUE(panel->linking()->configInputMap().isEmpty());
    EXPECT_FALSE(panel->linking()->meshToMapLoaded());
    EXPECT_FALSE(panel->areaKeyContextValid());
    EXPECT_FALSE(panel->liveRefreshTimerActiveForTesting());
    EXPECT_FALSE(configure()->isVisible());
    // The document keeps the link: only the panel's copies went.
    EXPECT_EQ(panel->linking()->meshToMap().mapIdForAddress(0x0010), QStringLiteral("ch-1"));

    // The key context is read again although the area is the same.
    {
        // The block releases the lock before the panel refreshes from these keys; a std::mutex
        // must not be locked twice by the same thread.
        std::lock_guard<std::mutex> lock(currentAreaAppKeysMutex);
        currentAreaAppKeys.lightingAppKeyIndex = 3;
    }
    panel->refreshAreaKeyContext(false);
    // An unforced refresh still picks up index 3, which shows that the reset dropped the earlier
    // context even though the area id stayed at 2.
    EXPECT_EQ(panel->lightingAppKeyIndex(), 3);
    {
        std::lock_guard<std::mutex> lock(currentAreaAppKeysMutex);
        // The keys are shared by the whole process, so they go back to their defaults for the
        // tests that follow.
        currentAreaAppKeys = {};
    }
}

TEST_F(PanelEvents, a_newly_composed_node_already_linked_is_reported_on_its_snapshot)
{
    // The link is on disk and loaded before the node reports its composition, so the node arrives
    // already linked to ch-1.
    testsupport::storeDocument(QStringLiteral("_mesh_to_map_data.json"), R"({"0x0010": "ch-1"})");
    panel->reloadMeshToMapData();
    CfgUiEvent done;
    done.op = CfgOp::CompositionGet;
    done.phase = CfgPhase::Done;
    done.unicast = 0x0010;
    // The finished composition marks the node, and the next snapshot containing it raises the
    // message. The second snapshot has no new composition before it and must stay silent.
    emit h.wrapper->cfgUiEventReceived(done);
    publish(*h.wrapper, {dimmableLight(0x0010, "Dimmer")});
    EXPECT_EQ(dialogs.titles(), QStringList{"Mesh-to-map data error"});
    publish(*h.wrapper, {dimmableLight(0x0010, "Dimmer")});
    EXPECT_EQ(dialogs.titles().size(), 1);  // once per composition
}

// The menus as an installer sees them.
TEST_F(PanelEvents, screenshots_of_the_tree_and_map_menus)
{
    publish(*h.wrapper, {dimmableLight(0x0010, "Dimmer"), ctlLight(0x0020, "Lamp"), sensor(0x0030, "Sensor"),
                         dimmableLight(0x0040, "Desk")});
    // Linking 0x0010 to ch-2 prepares both menus: led-2 is marked as current in the first, and
    // ch-1 stays free for the map card.
    panel->linking()->linkMeshElementToMapChannel(0x0010, 0x0010, "led-2", "ch-2");
    panel->setAdvancedMode(true);
    // This is the row of node 0x0010, the one published as Dimmer.
    const QModelIndex lamp = nodeRow(0x0010);
    QModelIndex element;
    // Element rows are found by their kind and not by position, because other rows can stand among
    // the node's children. The loop ends at the first one.
    for (int r = 0; r < panel->treeModelForTesting()->rowCount(lamp) && !element.isValid(); ++r) {
        const QModelIndex child = panel->treeModelForTesting()->index(r, 0, lamp);
        if (child.data(tree::RowKindRole).toInt() == tree::ElementRow) element = child;
    }
    ASSERT_TRUE(element.isValid());
    view()->expand(lamp);

    QMenu* shown = nullptr;
    QMenu* sub = nullptr;
    // Replaces the recording runner from SetUp. Pictures and texts are taken inside the call,
    // while the menu and its submenu are open.
    panel->setMenuRunnerForTesting([&](QMenu& menu, const QPoint& at) {
        menu.popup(at);
        QCoreApplication::processEvents();
        EXPECT_FALSE(uitest::saveScreenshot(&menu, QStringLiteral("tree_context_menu_element")).isEmpty());
        // Relies on the first action being the one with the submenu, which the text check below
        // confirms as "Link to map".
        sub = menu.actions().first()->menu();
        sub->popup(at + QPoint(menu.width(), 0));
        QCoreApplication::processEvents();
        EXPECT_FALSE(uitest::saveScreenshot(sub, QStringLiteral("tree_context_menu_link_to_map")).isEmpty());
        shown = &menu;
        menus.append(texts(menu));
        menus.append(texts(*sub));
        sub->hide();
        menu.hide();
    });
    panel->showAdvancedContextMenu(view()->visualRect(element).center());
    // The pointer only tells that the runner was called; the menu is not used through it after the
    // call.
    ASSERT_TRUE(shown);
    EXPECT_EQ(menus[0], (QStringList{"Link to map", "Unlink", "RSSI from dongle"}));
    EXPECT_EQ(menus[1], (QStringList{"id-led-1, LED", "id-led-2, LED (Current)"}));

    // The map card's menu for an unlinked light channel.
    QMenu card(panel.get());
    card.setProperty("dialogTheme", true);
    card.setMinimumWidth(180);
    card.addAction(QStringLiteral("Delete"));
    QMenu* link = card.addMenu(QStringLiteral("Link to mesh"));
    panel->populateMapMeshLinkMenu("led-1", "ch-1", link);
    // Node 0x0010 is already linked to ch-2, so 0x0040 is the one light of its kind left to offer.
    EXPECT_EQ(texts(*link), QStringList{"0x000040, C0:FF:EE:00:00:40, Channel 1"});
    card.popup(QPoint(40, 40));
    link->popup(QPoint(40 + card.width(), 40));
    QCoreApplication::processEvents();
    EXPECT_FALSE(uitest::saveScreenshot(link, QStringLiteral("map_link_to_mesh_menu")).isEmpty());
    link->hide();
    card.hide();
}

}  // namespace
