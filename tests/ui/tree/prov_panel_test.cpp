// The tree panel as a widget: its form, the null-collaborator build, view
// switching, the filter, the connection check and the status line, with
// screenshots of a 20-node area in both views and filtered.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include "host/support/WrapperHarness.h"
#include "storage/AreaApplicationKeys.h"
#include "storage/DataFolders.h"
#include "ui/common/ComPortController.h"
#include "ui/common/TextButton.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/TreeNodes.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperCallLog.h"
#include "uisupport/WrapperMesh.h"

using namespace treetest;

namespace {

// Twenty nodes of a small office floor: CTL and HSL lights, dimmable
// downlights, wall switches and sensors, in commissioning order.
QList<UiNodeDetails> officeFloor()
{
    QList<UiNodeDetails> nodes;
    // The first free unicast address. It is passed to the helper that builds a node, so it has to
    // be right before each call.
    quint16 next = 0x0002;
    auto add = [&](UiNodeDetails n) {
        // Moves on by the number of elements, since each element takes one address. A node with
        // two elements at 0x0002 leaves 0x0004 for the next, and no two nodes overlap.
        next = quint16(next + n.elements.size());
        nodes.append(n);
    };
    for (int i = 0; i < 5; ++i) add(ctlLight(next, QStringLiteral("Node_Desk %1").arg(i + 1)));
    for (int i = 0; i < 3; ++i) add(dimmableLight(next, QStringLiteral("Downlight %1").arg(i + 1)));
    for (int i = 0; i < 2; ++i) add(hslLight(next, QStringLiteral("Accent %1").arg(i + 1)));
    // Odd values of i get 4 and even ones 2, so switches 2 and 4 differ from switches 1, 3 and 5.
    // The five loops add up to 5 + 3 + 2 + 5 + 5 = 20 nodes.
    for (int i = 0; i < 5; ++i) add(wallSwitch(next, QStringLiteral("Switch %1").arg(i + 1), i % 2 ? 4 : 2));
    for (int i = 0; i < 5; ++i) add(sensor(next, QStringLiteral("Sensor %1").arg(i + 1)));
    return nodes;
}

// Puts the snapshot straight into the wrapper's store, as if the mesh had reported it, so the
// tests need no link and no nodes.
void publish(MeshHostWrapper& wrapper, const QList<UiNodeDetails>& nodes)
{
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(nodes);
    wrapper.uiStore()->apply(e);
}

// The side panel's card the panel sits in, so the picture shows it as installed.
struct SidePanel {
    explicit SidePanel(ProvPanel* panel)
    {
        // The selector names the frame's object, so the background does not spread to the frames
        // inside the panel.
        frame.setStyleSheet(QStringLiteral("QFrame#side { background: #F1F5F9; }"));
        frame.setObjectName(QStringLiteral("side"));
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(12, 12, 12, 12);
        // The frame becomes the panel's parent and deletes it, so the panel has to be created with
        // new and must not be deleted by the test.
        panel->setParent(&frame);
        layout->addWidget(panel);
    }
    QFrame frame;
};

QStringList topLevelTexts(QStandardItemModel* model)
{
    QStringList texts;
    for (int r = 0; r < model->rowCount(); ++r) texts.append(model->item(r)->text());
    return texts;
}

}  // namespace

TEST(ProvPanel, builds_with_null_collaborators) {
    ProvPanel panel(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(panel.objectName(), QStringLiteral("ProvPanel"));
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Form"));
    ASSERT_NE(panel.sniffManager(), nullptr);
    EXPECT_EQ(panel.treeModelForTesting()->rowCount(), 0);

    // Filter row, tree, actions, alert, linking-mode row.
    auto* layout = qobject_cast<QVBoxLayout*>(panel.layout());
    // The positions checked below run from 0 to 4, so an added or moved row shows up here first.
    ASSERT_EQ(layout->count(), 5);
    EXPECT_EQ(layout->itemAt(0)->layout()->objectName(), QStringLiteral("horizontalLayoutTopologyFilter"));
    EXPECT_EQ(layout->itemAt(1)->widget()->objectName(), QStringLiteral("treeViewNodes"));
    EXPECT_EQ(layout->itemAt(2)->layout()->objectName(), QStringLiteral("horizontalLayoutActions"));
    EXPECT_EQ(layout->itemAt(3)->widget()->objectName(), QStringLiteral("mapReconfigurationAlert"));
    EXPECT_EQ(layout->itemAt(4)->layout()->objectName(), QStringLiteral("horizontalLayoutLinkageMode"));
    // The tree is the item that takes spare height when the panel grows.
    EXPECT_EQ(layout->stretch(1), 1);

    // Shown before the visibility checks: in a hidden panel every child reports that it is not
    // visible, and the checks would pass for the wrong reason.
    panel.show();
    auto* compose = panel.findChild<TextButton*>(QStringLiteral("btnInitiateSelected"));
    EXPECT_FALSE(compose->isVisible());
    EXPECT_EQ(compose->text(), QStringLiteral("Compose"));
    // "Configure" shows only while a configuration run is active.
    EXPECT_FALSE(panel.findChild<TextButton*>(QStringLiteral("btnAssign"))->isVisible());
    EXPECT_FALSE(panel.findChild<QFrame*>(QStringLiteral("mapReconfigurationAlert"))->isVisible());
    EXPECT_EQ(panel.findChild<QLineEdit*>(QStringLiteral("lineEditTopologyFilter"))->placeholderText(),
              QStringLiteral("Search devices"));

    QSignalSpy count(&panel, &ProvPanel::meshNodeCountChanged);
    // Even without a wrapper a rebuild reports its node count, here zero, exactly once.
    panel.rebuildTopologyTree(false);
    ASSERT_EQ(count.count(), 1);
    EXPECT_EQ(count.at(0).at(0).toInt(), 0);

    // Created before the connection check, so the message that check raises is handled by the
    // script and can be read back.
    uitest::DialogScript dialogs;
    EXPECT_FALSE(panel.ensureConnected());
    EXPECT_EQ(dialogs.titles(), QStringList{"Connection required"});
    EXPECT_EQ(dialogs.texts(), QStringList{"Please connect first."});
}

TEST(ProvPanel, area_key_context_is_read_once_per_area) {
    // The area id and its keys are shared by the whole process. They are saved here and put back
    // at the end so that other tests see them unchanged.
    const int savedArea = currentAreaId.load();
    const CurrentAreaAppKeys savedKeys = currentAreaAppKeysSnapshot();
    // The lock lasts for this call alone, so it is free again when the panel reads the keys.
    auto setKeys = [](uint16_t app, uint16_t net) {
        std::lock_guard<std::mutex> lock(currentAreaAppKeysMutex);
        currentAreaAppKeys.lightingAppKeyIndex = app;
        currentAreaAppKeys.netKeyIndex = net;
    };
    ProvPanel panel(nullptr, nullptr, nullptr, nullptr);
    currentAreaId = 7;
    setKeys(3, 1);
    panel.refreshAreaKeyContext(false);
    EXPECT_EQ(panel.lightingAppKeyIndex(), 3);
    EXPECT_EQ(panel.lightingNetKeyIndex(), 1);
    setKeys(4, 1);
    // The area is still 7, so the cached index 3 stays although the shared keys now say 4. The
    // forced refresh that follows reads the 4.
    panel.refreshAreaKeyContext(false);
    EXPECT_EQ(panel.lightingAppKeyIndex(), 3);
    panel.refreshAreaKeyContext(true);
    EXPECT_EQ(panel.lightingAppKeyIndex(), 4);
    setKeys(5, 2);
    // A changed area id is enough for an unforced refresh to read again, which gives index 5 and
    // area 8.
    currentAreaId = 8;
    panel.refreshAreaKeyContext(false);
    EXPECT_EQ(panel.lightingAppKeyIndex(), 5);
    EXPECT_EQ(panel.areaKeyContextAreaId(), 8);
    currentAreaId = savedArea;
    std::lock_guard<std::mutex> lock(currentAreaAppKeysMutex);
    currentAreaAppKeys = savedKeys;
}

TEST(ProvPanel, connection_check_accepts_dongle_or_open_gatt_link) {
    wrappertest::WrapperHarness h;
    ComPortController com(h.wrapper.get(), nullptr);
    ProvPanel panel(h.wrapper.get(), &com, nullptr, nullptr);
    uitest::DialogScript dialogs;
    EXPECT_FALSE(panel.ensureConnected());
    com.setStateForTesting(2, true);
    EXPECT_TRUE(panel.ensureConnected());
    // The dongle's state is taken back first, so from here a positive answer can come only from
    // the GATT link.
    com.setStateForTesting(0, false);
    h.wrapper->setUseGatt(true);
    // The switch to GATT does not have to be complete when setUseGatt returns, so events are
    // processed until the wrapper reports the mode.
    ASSERT_TRUE(uitest::pumpUntil([&] { return h.wrapper->isGattMode(); }));
    MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, false);
    EXPECT_FALSE(panel.ensureConnected());  // GATT mode, link not open
    MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, true);
    EXPECT_TRUE(panel.ensureConnected());
    // One message for each of the two refusals; the two accepted checks ask nothing.
    EXPECT_EQ(dialogs.asked().size(), 2);
}

TEST(ProvPanel, asks_for_snapshots_and_keys_when_the_link_opens) {
    wrappertest::WrapperHarness h;
    ComPortController com(h.wrapper.get(), nullptr);
    ProvPanel panel(h.wrapper.get(), &com, nullptr, nullptr);
    // Started after the panel is built, so calls made during construction are not in the list.
    uitest::WrapperCallLog calls;
    emit h.wrapper->ioStateChanged(true);
    emit com.backendStateChanged(true);
    // Both signals report an open link, yet the exact list allows each request once. A repeated or
    // reordered request fails the test.
    EXPECT_EQ(calls.slotNames(), (QStringList{"requestNodesSnapshot", "requestNetKeys", "requestGroups"}));
}

TEST(ProvPanel, views_filter_and_node_count) {
    wrappertest::WrapperHarness h;
    ProvPanel panel(h.wrapper.get(), nullptr, nullptr, nullptr);
    QSignalSpy count(&panel, &ProvPanel::meshNodeCountChanged);
    QSignalSpy mode(&panel, &ProvPanel::advancedModeChanged);
    publish(*h.wrapper, officeFloor());
    // A snapshot may report the count more than once, so the last value is the one that matters.
    ASSERT_GE(count.count(), 1);
    EXPECT_EQ(count.last().at(0).toInt(), 20);
    QStandardItemModel* model = panel.treeModelForTesting();
    ASSERT_EQ(model->rowCount(), 20);
    EXPECT_TRUE(model->item(0)->text().startsWith(QLatin1String("LED, HSL")));  // HSL lights lead
    EXPECT_TRUE(model->item(19)->text().startsWith(QLatin1String("SEN")));

    panel.setAdvancedMode(false);
    // The panel starts in the channel view, so asking for that view again changes nothing and
    // emits nothing.
    EXPECT_EQ(mode.count(), 0);
    // Entering the element view discards the remembered keys. With none left, the first node is
    // opened and the second stays closed.
    panel.expandedPathKeysForTesting() = {QStringLiteral("node:2")};
    panel.setAdvancedMode(true);
    EXPECT_EQ(mode.count(), 1);
    EXPECT_TRUE(panel.expandedPathKeysForTesting().isEmpty());
    EXPECT_EQ(model->item(0)->child(0)->text(), QStringLiteral("AppKeys"));
    auto* view = panel.findChild<QTreeView*>(QStringLiteral("treeViewNodes"));
    EXPECT_TRUE(view->isExpanded(model->index(0, 0)));
    EXPECT_FALSE(view->isExpanded(model->index(1, 0)));
    // Leaving the element view, unlike entering it, keeps the remembered keys.
    panel.expandedPathKeysForTesting() = {QStringLiteral("keep")};
    panel.setAdvancedMode(false);
    EXPECT_EQ(panel.expandedPathKeysForTesting(), QStringList{"keep"});

    auto* filter = panel.findChild<QLineEdit*>(QStringLiteral("lineEditTopologyFilter"));
    // Cleared so that the next value read comes from the filter and not from the snapshot.
    count.clear();
    // The spaces are trimmed and the case is ignored, so this finds the five rows that begin with
    // SWI. The reported count stays at 20, as it covers the mesh and not the rows shown.
    filter->setText(QStringLiteral("  swi "));
    EXPECT_EQ(count.last().at(0).toInt(), 20);
    EXPECT_EQ(model->rowCount(), 5);
    for (const QString& text : topLevelTexts(model)) EXPECT_TRUE(text.startsWith(QLatin1String("SWI"))) << text.toStdString();
    // A filter of spaces alone is empty after trimming, so every node is back.
    filter->setText(QStringLiteral("   "));
    EXPECT_EQ(model->rowCount(), 20);
}

TEST(ProvPanel, selection_names_the_row_under_its_parent) {
    wrappertest::WrapperHarness h;
    ProvPanel panel(h.wrapper.get(), nullptr, nullptr, nullptr);
    panel.setAdvancedMode(true);
    publish(*h.wrapper, {ctlLight(0x0002, QStringLiteral("Desk"))});
    QSignalSpy selected(&panel, &ProvPanel::selectedElement);
    auto* view = panel.findChild<QTreeView*>(QStringLiteral("treeViewNodes"));
    QStandardItemModel* model = panel.treeModelForTesting();
    // Row 1 under the node is its first element, after the AppKeys folder. The index names column
    // 1, but the Rows flag selects the whole row, and the signal must come once with the text of
    // the first column.
    view->selectionModel()->select(model->index(1, 1, model->index(0, 0)),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toString(),
              model->item(0)->text() + QStringLiteral(" Elem 0x0002 (5m) (srv)"));
}

TEST(ProvPanel, linking_mode_off_clears_map_targets) {
    ProvPanel panel(nullptr, nullptr, nullptr, nullptr);
    QSignalSpy targets(&panel, &ProvPanel::linkageMapTargetsChanged);
    auto* box = panel.findChild<QCheckBox*>(QStringLiteral("checkBoxLinkageMode"));
    box->setChecked(true);
    // Drops what switching on emitted, so the loop below looks only at the signals from switching
    // off.
    targets.clear();
    box->setChecked(false);
    // Without at least one signal the loop would check nothing and the test would pass empty.
    ASSERT_FALSE(targets.isEmpty());
    for (const QList<QVariant>& emitted : targets) {
        EXPECT_TRUE(emitted.at(0).toStringList().isEmpty());
        EXPECT_TRUE(emitted.at(1).toStringList().isEmpty());
    }
}

TEST(ProvPanelScreens, twenty_nodes_in_both_views_and_filtered) {
    wrappertest::WrapperHarness h;
    // Created with new because the side frame becomes its parent and deletes it.
    auto* panel = new ProvPanel(h.wrapper.get(), nullptr, nullptr, nullptr);
    SidePanel side(panel);
    side.frame.resize(420, 980);
    const QList<UiNodeDetails> nodes = officeFloor();
    publish(*h.wrapper, nodes);
    EXPECT_FALSE(uitest::saveScreenshot(&side.frame, QStringLiteral("tree_channel_view_20_nodes")).isEmpty());

    // Element view with the first light's elements and one model opened.
    panel->setAdvancedMode(true);
    QStandardItemModel* model = panel->treeModelForTesting();
    const QString first = model->item(0)->data(tree::PathKeyRole).toString();
    // The model rows are made when a view opens the element.
    if (const QModelIndex e = model->index(1, 0, model->index(0, 0)); model->canFetchMore(e)) model->fetchMore(e);
    // Child 0 is the AppKeys folder, so child 1 is the first element. Its model rows had to be
    // fetched above, or the lookup of the model key would meet a null item.
    const QString elementKey = model->item(0)->child(1)->data(tree::PathKeyRole).toString();
    const QString modelKey = model->item(0)->child(1)->child(1)->data(tree::PathKeyRole).toString();
    const QString second = model->item(2)->data(tree::PathKeyRole).toString();
    const QString secondElement = model->item(2)->child(1)->data(tree::PathKeyRole).toString();
    // The folders below a model use its key with a suffix. A row shows only when its ancestors are
    // open too, so the node, element and model keys are listed as well.
    panel->expandedPathKeysForTesting() = {first,         elementKey, modelKey, modelKey + QStringLiteral("/subs"),
                                           modelKey + QStringLiteral("/binds"), second, secondElement};
    // The keys were only stored so far; this rebuild opens the rows they name.
    panel->rebuildTopologyTree(false);
    auto* view = panel->findChild<QTreeView*>(QStringLiteral("treeViewNodes"));
    EXPECT_TRUE(view->isExpanded(model->index(1, 0, model->index(0, 0))));
    EXPECT_FALSE(uitest::saveScreenshot(&side.frame, QStringLiteral("tree_element_view_20_nodes")).isEmpty());

    panel->setAdvancedMode(false);
    // Typed key by key, so the filter runs through "s" and "se" as it would for a user, and ends
    // with the five sensors.
    QTest::keyClicks(panel->findChild<QLineEdit*>(QStringLiteral("lineEditTopologyFilter")), QStringLiteral("sen"));
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_FALSE(uitest::saveScreenshot(&side.frame, QStringLiteral("tree_filtered_sensors")).isEmpty());

    // Element view filtered to the desk lights: the first one opened.
    panel->setAdvancedMode(true);
    auto* filter = panel->findChild<QLineEdit*>(QStringLiteral("lineEditTopologyFilter"));
    // The filter also finds node names: the five lights called Node_Desk 1 to 5 match, although
    // their rows were found by type in the earlier filters.
    filter->setText(QStringLiteral("Desk"));
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_FALSE(uitest::saveScreenshot(&side.frame, QStringLiteral("tree_filtered_element_view")).isEmpty());
}

TEST(ProvPanel, focus_highlight_lasts_one_rebuild_and_waits_while_filtered) {
    wrappertest::WrapperHarness h;
    ProvPanel panel(h.wrapper.get(), nullptr, nullptr, nullptr);
    publish(*h.wrapper, {ctlLight(0x0002, QStringLiteral("Desk")), sensor(0x0004, QStringLiteral("S"))});
    QStandardItemModel* model = panel.treeModelForTesting();
    // The highlight is a background brush on the row, so a row without one has the style NoBrush.
    auto highlighted = [&](int row) { return model->item(row)->background().style() != Qt::NoBrush; };

    auto* filter = panel.findChild<QLineEdit*>(QStringLiteral("lineEditTopologyFilter"));
    filter->setText(QStringLiteral("LED"));
    panel.setFocusNodeForTesting(0x0004);
    panel.rebuildTopologyTree(false);  // the node is filtered out: the focus waits
    // Clearing the filter rebuilds the tree with the sensor in it, and this is the rebuild that
    // uses up the waiting focus.
    filter->clear();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_TRUE(highlighted(1));
    // The focus was spent on the rebuild before, so this one draws the row plain, and the next
    // must not bring the highlight back.
    panel.rebuildTopologyTree(false);
    EXPECT_FALSE(highlighted(1));
    panel.rebuildTopologyTree(false);
    EXPECT_FALSE(highlighted(1));
    EXPECT_FALSE(highlighted(0));
}
