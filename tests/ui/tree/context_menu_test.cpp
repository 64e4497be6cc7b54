// The device tree's pop-up menu: its entries per row, their enabling and
// texts, what choosing them does, and the configuration-menu targets.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QStandardItemModel>

#include <functional>

#include "storage/AreaApplicationKeys.h"
#include "support/LinkFixture.h"
#include "ui/tree/ControlTargets.h"
#include "ui/tree/DeviceTreeBuilder.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/TreeContextMenu.h"
#include "uisupport/DialogScript.h"

using namespace treetest;

namespace {

QStringList texts(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions()) out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

QAction* action(const QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

QModelIndex findRow(const QStandardItemModel& model, const std::function<bool(const QModelIndex&)>& match,
                    const QModelIndex& parent = {})
{
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex i = model.index(r, 0, parent);
        if (match(i)) return i;
        const QModelIndex below = findRow(model, match, i);
        if (below.isValid()) return below;
    }
    return {};
}

QModelIndex row(const QStandardItemModel& model, int kind, int unicast, int element = 0, quint32 modelId = 0)
{
    return findRow(model, [=](const QModelIndex& i) {
        return i.data(tree::RowKindRole).toInt() == kind && tree::rowNodeUnicast(i) == unicast &&
               (element == 0 || i.data(tree::ElementAddressRole).toInt() == element) &&
               (modelId == 0 || i.data(tree::ModelIdRole).toUInt() == modelId);
    });
}

UiNodeDetails vendorLight(quint16 unicast, bool withKey)
{
    UiNodeDetails n = dimmableLight(unicast, "Vendor");
    n.elements[0].models.append(boundModel(0x02E50001));
    if (!withKey) {
        n.appKeyIndexes.clear();
        for (UiModelDetails& m : n.elements[0].models) m.boundAppKeys.clear();
    }
    return n;
}

class ContextMenuTest : public LinkFixture {
protected:
    bool advanced = false;
    bool linkingMode = false;
    QList<int> selected;
    QList<QList<int>> deletions;
    QList<QStringList> hovers;
    int unlinks = 0;
    QStandardItemModel model;
    TreeContextMenu menus{menuHooks(), &linking, &config, nullptr};

    TreeContextMenu::Hooks menuHooks()
    {
        TreeContextMenu::Hooks h;
        h.advancedMode = [this] { return advanced; };
        h.linkingMode = [this] { return linkingMode; };
        h.ensureConnected = [] { return true; };
        h.appKeyNetKeys = [] { return QHash<int, int>{{0, 0}, {1, 0}, {2, 1}}; };
        h.selectedNodeUnicasts = [this] { return selected; };
        h.requestNodeDeletion = [this](const QList<int>& unicasts) { deletions.append(unicasts); };
        h.setHoverLink = [this](const QString& a, const QString& b) { hovers.append({a, b}); };
        h.afterUnlink = [this] { ++unlinks; };
        h.vendorModelTarget = tree::buildVendorModelMenuTarget;
        return h;
    }

    void SetUp() override
    {
        LinkFixture::SetUp();
        nodes.append(dimmableLight(0x0040, "Dimmer 2"));
        QList<MapNodeInfo> map = linking.mapNodes();
        map.append(device("duo", "LightServer", {"OnOff", "Lightness"}, {channel("d-1", {}), channel("d-2", {})}));
        map.append(device("sen-1", "Sensor", {}, {channel("s-1", {})}));
        linking.setMapNodes(map);
        rebuild();
    }

    void rebuild()
    {
        tree::DeviceTreeOptions options;
        options.advancedMode = advanced;
        tree::buildDeviceTree(model, nodes, options);
    }
};

TEST_F(ContextMenuTest, element_menu_offers_free_matching_channels_and_marks_the_current_one)
{
    linking.linkMeshElementToMapChannel(0x0010, 0x0010, "led-1", "ch-1");
    linking.linkMeshElementToMapChannel(0x0040, 0x0040, "duo", "d-1");
    rebuild();

    // A click in the second column acts on the row.
    const QModelIndex dimmer = row(model, tree::ElementRow, 0x0010, 0x0010);
    auto menu = menus.buildMenu(dimmer.siblingAtColumn(1), false);
    ASSERT_TRUE(menu);
    EXPECT_EQ(texts(menu.get()), (QStringList{"Link to map", "-", "Unlink"}));
    QMenu* link = action(menu.get(), "Link to map")->menu();
    // "bad" has an unknown group and d-1 belongs to the other dimmer.
    EXPECT_EQ(texts(link), (QStringList{"id-led-1, LED (Current)", "id-led-2, LED", "id-duo, Channel 2, LED"}));

    emit link->hovered(action(link, "id-duo, Channel 2, LED"));
    emit link->aboutToHide();
    EXPECT_EQ(hovers, (QList<QStringList>{{"duo", "d-2"}, {"", ""}}));

    action(link, "id-duo, Channel 2, LED")->trigger();
    EXPECT_EQ(linking.meshToMap().mapIdForAddress(0x0010), QStringLiteral("d-2"));
}

TEST_F(ContextMenuTest, linking_mode_disables_link_to_map_and_no_candidate_says_so)
{
    linkingMode = true;
    auto menu = menus.buildMenu(row(model, tree::ElementRow, 0x0020, 0x0020), false);
    ASSERT_TRUE(menu);
    QMenu* link = action(menu.get(), "Link to map")->menu();
    EXPECT_FALSE(link->isEnabled());
    EXPECT_EQ(texts(link), QStringList{"No matching map channels"});
    EXPECT_FALSE(link->actions().first()->isEnabled());
}

TEST_F(ContextMenuTest, sensor_elements_offer_no_link_and_outside_the_element_view_no_menu)
{
    EXPECT_FALSE(menus.buildMenu(row(model, tree::ElementRow, 0x0030, 0x0030), false));
    advanced = true;
    rebuild();
    auto menu = menus.buildMenu(row(model, tree::ElementRow, 0x0030, 0x0030), false);
    ASSERT_TRUE(menu);
    EXPECT_EQ(texts(menu.get()), QStringList{"RSSI from dongle"});
}

TEST_F(ContextMenuTest, node_menus_link_sensors_and_delete_the_selection_or_the_clicked_node)
{
    auto lamp = menus.buildMenu(row(model, tree::NodeRow, 0x0020), false);
    ASSERT_TRUE(lamp);
    EXPECT_EQ(texts(lamp.get()), QStringList{"Delete device"});

    auto sensorMenu = menus.buildMenu(row(model, tree::NodeRow, 0x0030), false);
    ASSERT_TRUE(sensorMenu);
    EXPECT_EQ(texts(sensorMenu.get()), (QStringList{"Link to map", "-", "Delete device"}));
    QMenu* link = action(sensorMenu.get(), "Link to map")->menu();
    EXPECT_EQ(texts(link), QStringList{"id-sen-1, SENSOR, 1 Ch"});
    action(link, "id-sen-1, SENSOR, 1 Ch")->trigger();
    EXPECT_EQ(linking.meshToMap().mapIdForUuid(tree::meshNodeKey(nodes[2])), QStringLiteral("sen-1"));

    // Linked now: "Unlink" joins, and the link menu has no other device to offer.
    auto linked = menus.buildMenu(row(model, tree::NodeRow, 0x0030), false);
    EXPECT_EQ(texts(linked.get()), (QStringList{"Link to map", "-", "Unlink", "-", "Delete device"}));

    selected = {0x0010, 0x0020, 0x0030};
    action(menus.buildMenu(row(model, tree::NodeRow, 0x0020), true).get(), "Delete device")->trigger();
    action(menus.buildMenu(row(model, tree::NodeRow, 0x0020), false).get(), "Delete device")->trigger();
    EXPECT_EQ(deletions, (QList<QList<int>>{{0x0010, 0x0020, 0x0030}, {0x0020}}));
}

TEST_F(ContextMenuTest, bootloader_entry_only_in_the_element_view_for_vendor_nodes)
{
    nodes = {vendorLight(0x0050, true), vendorLight(0x0060, false), dimmableLight(0x0070, "Plain")};
    rebuild();
    EXPECT_FALSE(action(menus.buildMenu(row(model, tree::NodeRow, 0x0050), false).get(), "Set to Bootloader Mode"));

    advanced = true;
    rebuild();
    QAction* keyed = nullptr;
    auto withKey = menus.buildMenu(row(model, tree::NodeRow, 0x0050), false);
    keyed = action(withKey.get(), "Set to Bootloader Mode");
    ASSERT_TRUE(keyed);
    EXPECT_TRUE(keyed->isEnabled());
    auto withoutKey = menus.buildMenu(row(model, tree::NodeRow, 0x0060), false);
    QAction* unkeyed = action(withoutKey.get(), "Set to Bootloader Mode");
    ASSERT_TRUE(unkeyed);
    EXPECT_FALSE(unkeyed->isEnabled());
    EXPECT_EQ(unkeyed->toolTip(), QStringLiteral("No AppKey is available for this vendor model."));
    EXPECT_FALSE(action(menus.buildMenu(row(model, tree::NodeRow, 0x0070), false).get(), "Set to Bootloader Mode"));
}

TEST_F(ContextMenuTest, unlink_asks_first_and_no_keeps_the_link)
{
    linking.linkMeshElementToMapChannel(0x0010, 0x0010, "led-1", "ch-1");
    uitest::DialogScript dialogs;
    dialogs.answer(QMessageBox::No);
    dialogs.answer(QMessageBox::Yes);
    auto menu = menus.buildMenu(row(model, tree::ElementRow, 0x0010, 0x0010), false);
    action(menu.get(), "Unlink")->trigger();
    EXPECT_EQ(linking.meshToMap().mapIdForAddress(0x0010), QStringLiteral("ch-1"));
    EXPECT_EQ(unlinks, 0);
    action(menu.get(), "Unlink")->trigger();
    EXPECT_TRUE(linking.meshToMap().mapIdForAddress(0x0010).isEmpty());
    EXPECT_EQ(unlinks, 1);
    EXPECT_EQ(dialogs.titles(), (QStringList{"Unlink", "Unlink"}));
    EXPECT_EQ(dialogs.texts().first(), QStringLiteral("Please confirm to unlink with mesh Dimmer 0X000010."));
}

TEST_F(ContextMenuTest, configuration_targets_of_key_and_model_rows)
{
    {
        std::lock_guard<std::mutex> lock(currentAreaAppKeysMutex);
        currentAreaAppKeys = {};
    }
    nodes[0].netKeyIndexes = {0};
    nodes[0].appKeyIndexes = {UiNodeAppKey{0, 0}};
    EXPECT_FALSE(menus.configMenuTarget(row(model, tree::NodeRow, 0x0010)));
    advanced = true;
    rebuild();

    // Keys already held and keys of a NetKey the node lacks are not offered.
    const std::optional<ConfigMenuTarget> keys = menus.configMenuTarget(row(model, tree::AppKeysFolderRow, 0x0010));
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->kind, ConfigMenuKind::AppKeysFolder);
    EXPECT_EQ(keys->nodeName, QStringLiteral("Dimmer"));
    EXPECT_EQ(keys->compatibleAppKeys, (QList<QPair<int, int>>{{0, 1}}));

    // A model without a publication: 0xC000 and the model's own TTL.
    const std::optional<ConfigMenuTarget> onOff =
        menus.configMenuTarget(row(model, tree::ModelRow, 0x0010, 0x0010, 0x1000));
    ASSERT_TRUE(onOff);
    EXPECT_EQ(onOff->kind, ConfigMenuKind::ModelRow);
    EXPECT_EQ(onOff->elementAddress, 0x0010);
    EXPECT_EQ(onOff->publishAddress, 0xC000);
    EXPECT_EQ(onOff->publishTtl, 5);
    EXPECT_EQ(onOff->appKeyIndex, 0);
    EXPECT_TRUE(onOff->nodeAppKeyBound);

    // The model left the snapshot while the row stayed: the row's values and the defaults.
    const QModelIndex stale = row(model, tree::ModelRow, 0x0010, 0x0010, 0x1000);
    nodes[0].elements[0].models.removeIf([](const UiModelDetails& m) { return m.modelId == 0x1000; });
    const std::optional<ConfigMenuTarget> gone = menus.configMenuTarget(stale);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->appKeyIndex, -1);
    EXPECT_EQ(gone->publishAddress, 0xC000);
    EXPECT_EQ(gone->publishTtl, 5);
    EXPECT_FALSE(gone->nodeAppKeyBound);
}

}  // namespace
