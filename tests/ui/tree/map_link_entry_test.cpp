// What the floor map asks of the tree: a click on a map device, the "Link to
// mesh" menu and unlinking a map device.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "storage/support/Documents.h"
#include "support/LinkFixture.h"
#include "ui/tree/ControlTargets.h"
#include "ui/tree/MapLinkEntryPoints.h"
#include "uisupport/DialogScript.h"

using namespace treetest;

namespace {

// Runs MapLinkEntryPoints against hooks that note each request in shared fixture lists instead of
// reaching a panel. A test sets up links through `linking`, calls an entry point or triggers a
// menu action, then compares the lists, the menu texts or the stored link document. Menu filling
// can be tested on a bare QMenu, while a click goes through activateMapNode and the runMenu hook.
// The hooks read `linkingMode` and `connected` at call time, so a test can change them between two
// clicks.
QStringList texts(const QMenu& menu)
{
    QStringList out;
    for (QAction* a : menu.actions()) out.append(a->text());
    return out;
}

class MapLinkEntryTest : public LinkFixture {
protected:
    bool linkingMode = false;
    QStringList calls;  // what the entry points asked the panel for
    QList<UICommandTarget> opened;
    QStringList menuShown;
    // Declared after the lists its hooks write to, so it is destroyed before them; the hooks hold
    // only `this`.
    MapLinkEntryPoints entry{entryHooks(), &linking, nullptr};

    MapLinkEntryPoints::Hooks entryHooks()
    {
        MapLinkEntryPoints::Hooks h;
        h.linkingMode = [this] { return linkingMode; };
        h.startLinkageConfigureForSelection = [this](const QString& a, const QString& b) {
            calls.append("link " + a + " " + b);
        };
        h.openSensorWindowForMapNode = [this](const QString& id) { calls.append("sensor " + id); };
        // The target comes from the real buildChannelTarget, so an address checked in `opened` is
        // a computed one and not a fixture constant.
        h.controlTarget = [](const UiNodeDetails& n, int i) { return tree::buildChannelTarget(n, i, {}); };
        h.ensureConnected = [this] { return connected; };
        h.openControlDialog = [this](const UICommandTarget& t) { opened.append(t); };
        h.clearHoverHighlights = [this] { calls.append("clear"); };
        h.highlightRow = [this](const QString& key) { calls.append("row " + key); };
        h.highlightLinkedMeshItem = [this](const QString& a, const QString& b) { calls.append("item " + a + " " + b); };
        h.afterUnlink = [this] { calls.append("rebuilt"); };
        // Takes the place of showing the menu, which would block the test. The menu's own texts
        // come first and those of the first action's submenu are added behind them, so a "Link to
        // mesh" entry and its devices arrive as one flat list.
        h.runMenu = [this](QMenu& menu) {
            menuShown = texts(menu);
            EXPECT_TRUE(menu.property("dialogTheme").toBool());
            EXPECT_EQ(menu.minimumWidth(), 180);
            // value(0) gives null on an empty menu, where first() would be invalid.
            if (QMenu* sub = menu.actions().value(0) ? menu.actions().value(0)->menu() : nullptr)
                menuShown += texts(*sub);
        };
        return h;
    }

    void SetUp() override
    {
        LinkFixture::SetUp();
        UiNodeDetails office = dimmableLight(0x001A, "Office");
        // Lower case on purpose: the menu labels must show it in upper case, while the unlink
        // question shows it as stored.
        office.mac = QStringLiteral("aa:bb:cc:dd:ee:01");
        nodes.append(office);
        nodes.append(wallSwitch(0x0050, "Switch"));
        // setMapNodes gets the base fixture's devices plus the new ones, because the click and
        // unlink tests still need "led-1" from there.
        QList<MapNodeInfo> map = linking.mapNodes();
        map.append(device("duo", "LightServer", {"OnOff", "Lightness"}, {channel("d-1", {}), channel("d-2", {})}));
        map.append(device("sen-1", "Sensor", {}, {channel("s-1", {})}));
        linking.setMapNodes(map);
    }

    // The menu and its actions die on return and only the texts survive. A test that triggers or
    // hovers an action must fill a QMenu of its own.
    QStringList menuFor(const QString& mapNodeId, const QString& channelId)
    {
        QMenu menu;
        entry.populateMapMeshLinkMenu(mapNodeId, channelId, &menu);
        return texts(menu);
    }
};

TEST_F(MapLinkEntryTest, mesh_devices_are_named_by_six_hex_digits_mac_and_channel)
{
    // Element address 0 leaves out the channel part. With 0x0051 on the node at 0x0050 the label
    // ends in "Channel 2", the second element.
    EXPECT_EQ(entry.meshDeviceMenuLabel(nodes[3], 0), QStringLiteral("0x00001a, AA:BB:CC:DD:EE:01"));
    EXPECT_EQ(entry.meshDeviceMenuLabel(nodes[4], 0x0051), QStringLiteral("0x000050, C0:FF:EE:00:00:50, Channel 2"));
    UiNodeDetails anonymous = nodes[0];
    anonymous.mac.clear();
    EXPECT_EQ(entry.meshDeviceMenuLabel(anonymous, 0x0010), QStringLiteral("0x000010, (unknown), Channel 1"));
}

TEST_F(MapLinkEntryTest, link_menu_lists_the_free_matching_mesh_devices)
{
    // Light channels: every unlinked matching channel element; the CTL lamp does not match.
    EXPECT_EQ(menuFor("duo", "d-1"),
              (QStringList{"0x000010, C0:FF:EE:00:00:10, Channel 1", "0x00001a, AA:BB:CC:DD:EE:01, Channel 1"}));
    // No channel id, or a device the map does not hold.
    EXPECT_EQ(menuFor("duo", ""), QStringList{"No matching mesh devices"});
    QMenu unknown;
    entry.populateMapMeshLinkMenu("gone", "x", &unknown);
    // An unknown device still gets one entry, a disabled one, so the menu is not empty. The count
    // is asserted because first() needs an action.
    ASSERT_EQ(unknown.actions().size(), 1);
    EXPECT_FALSE(unknown.actions().first()->isEnabled());
    // Sensor devices: whole sensor nodes without any link.
    EXPECT_EQ(menuFor("sen-1", "s-1"), QStringList{"0x000030, C0:FF:EE:00:00:30"});

    QMenu menu;
    entry.populateMapMeshLinkMenu("duo", "d-2", &menu);
    // Index 1 is the Office light, second after 0x0010 in the list expected for the same device
    // above; triggering it writes the link at once.
    menu.actions().at(1)->trigger();
    EXPECT_EQ(linking.meshToMap().mapIdForAddress(0x001A), QStringLiteral("d-2"));
    // The single-channel node's key now holds the device too: it is the device's current node.
    EXPECT_EQ(menuFor("duo", "d-1"), QStringList{"0x00001a, AA:BB:CC:DD:EE:01 (Current)"});
}

TEST_F(MapLinkEntryTest, a_linked_channel_shows_its_element_as_current_and_hover_highlights_rows)
{
    linking.linkMeshElementToMapChannel(0x001A, 0x001A, "duo", "d-2");
    QMenu menu;
    entry.populateMapMeshLinkMenu("duo", "d-2", &menu);
    ASSERT_EQ(texts(menu), QStringList{"0x00001a, AA:BB:CC:DD:EE:01, Channel 1 (Current)"});
    QAction* current = menu.actions().first();
    // The row key carries the element address in decimal: 0x001A is 26.
    EXPECT_EQ(current->data().toString(), QStringLiteral("element:26"));

    // The signals are emitted by hand, as the menu is not shown. A hover clears the old highlight
    // before it marks the row, and hiding the menu clears again, which gives the three calls in
    // this order.
    emit menu.hovered(current);
    emit menu.aboutToHide();
    EXPECT_EQ(calls, (QStringList{"clear", "row element:26", "clear"}));

    calls.clear();
    current->trigger();
    EXPECT_TRUE(calls.isEmpty());  // after a zero-delay shot
    // Runs the zero-delay shot; without it the request to highlight the linked item would not have
    // been made yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, QStringList{"item duo d-2"});
}

TEST_F(MapLinkEntryTest, a_click_links_in_linking_mode_offers_a_link_or_opens_the_linked_element)
{
    linkingMode = true;
    entry.activateMapNode("duo", "d-1");
    EXPECT_EQ(calls, QStringList{"link duo d-1"});
    EXPECT_TRUE(menuShown.isEmpty());

    linkingMode = false;
    entry.activateMapNode("sen-1", "s-1");
    EXPECT_EQ(menuShown, (QStringList{"Link to mesh", "0x000030, C0:FF:EE:00:00:30"}));

    linking.linkMeshElementToMapChannel(0x0010, 0x0010, "led-1", "ch-1");
    // An element link opens its control dialog only if ensureConnected agrees, so the same click
    // opens nothing now and one dialog after `connected` is set.
    connected = false;
    entry.activateMapNode("led-1", "ch-1");
    EXPECT_TRUE(opened.isEmpty());
    connected = true;
    entry.activateMapNode("led-1", "ch-1");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().elementAddress, 0x0010);

    // A whole-node sensor link opens the sensor window.
    linking.linkMeshNodeToMapNode(0x0030, "sen-1");
    // Drops the requests of the earlier clicks, so that the sensor window must be the only one
    // made by this click.
    calls.clear();
    entry.activateMapNode("sen-1", "");
    EXPECT_EQ(calls, QStringList{"sensor sen-1"});
}

TEST_F(MapLinkEntryTest, unlink_asks_and_unlinks_the_node_or_each_linked_element)
{
    linking.linkMeshElementToMapChannel(0x001A, 0x001A, "led-1", "ch-1");
    uitest::DialogScript dialogs;
    // Answers are used in the order they are queued: the first unlink meets No and must keep the
    // link, the second meets Yes.
    dialogs.answer(QMessageBox::No);
    dialogs.answer(QMessageBox::Yes);
    entry.unlinkMapNode("led-1", "ch-1");
    EXPECT_EQ(dialogs.texts(), QStringList{"Please confirm to unlink with mesh 0X00001A aa:bb:cc:dd:ee:01."});
    EXPECT_EQ(linking.meshToMap().mapIdForAddress(0x001A), QStringLiteral("ch-1"));
    // Linked through its node key: the whole node goes.
    entry.unlinkMapNode("led-1", "");
    EXPECT_TRUE(stored(QStringLiteral("_mesh_to_map_data.json")).isEmpty());
    EXPECT_TRUE(calls.contains("rebuilt"));

    // Channel links only: each linked element is its own change.
    testsupport::storeDocument(QStringLiteral("_mesh_to_map_data.json"), R"({"0x0010": "d-1", "0x001A": "d-2"})");
    // The document was written directly to storage, so `linking` must read it again before it
    // knows the two channel links.
    linking.reloadMeshToMapData();
    dialogs.answer(QMessageBox::Yes);
    entry.unlinkMapNode("duo", "");
    EXPECT_TRUE(stored(QStringLiteral("_mesh_to_map_data.json")).isEmpty());
    // The inputs name elements in decimal, 0x0010 as 16 and 0x001A as 26. Both must be there,
    // since an emptied document alone would not show two separate changes.
    EXPECT_TRUE(linkage.inputs().contains("element:16"));
    EXPECT_TRUE(linkage.inputs().contains("element:26"));
}

}  // namespace
