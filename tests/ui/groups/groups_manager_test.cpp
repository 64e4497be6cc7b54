// The groups panel on a real wrapper: reloads, the write-back and its echo,
// the legacy migration, and what the user does with the rows.
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

#include <fstream>

#include "storage/GroupUuid.h"
#include "storage/JsonFile.h"
#include "support/GroupsFixture.h"
#include "ui/map/Canvas.h"
#include "ui/map/SharedWidgets.h"
#include "ui/map/ZoomableView.h"
#include "ui/map/support/MapFakes.h"
#include "ui/groups/GroupRoles.h"
#include "ui/common/HelperFunc.h"
#include <QPainter>
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

using namespace groupstest;

namespace {

std::vector<quint16> meshAddresses(ProjectDatabase& db) {
    std::vector<quint16> out;
    for (const GroupRecord& g : db.listGroups()) out.push_back(g.address);
    return out;
}

class GroupsManagerTest : public GroupsFixture {
protected:
    // Stores groups in the mesh and their records, then reloads the panel.
    void storeAndReload(const std::vector<GroupRecord>& mesh, const std::vector<GroupUiRecord>& records) {
        ASSERT_TRUE(harness.db->replaceGroups(mesh));
        storeArea(kArea, records);
        harness.wrapper->requestGroups();
        harness.drain();
        if (!manager) start();
        manager->reloadGroups();
    }
};

TEST_F(GroupsManagerTest, reload_gives_default_colours_by_position_and_lists_unknown_groups_by_address) {
    storeAndReload({meshGroup("Hall", 0xC001), meshGroup("Desk", 0xC002), meshGroup("Lab", 0xC003)},
                   {record("group_1", 0xC001, ""), record("group_2", 0xC002, "#b58900"),
                    record("group_3", 0xC00A, "white")});
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(row(0)->data(GroupColorRole).value<QColor>(), QColor("#1772e8"));
    EXPECT_EQ(row(1)->data(GroupColorRole).value<QColor>(), QColor("#b58900"));
    EXPECT_EQ(row(2)->data(GroupColorRole).value<QColor>(), QColor("#059467"));
    EXPECT_EQ(row(0)->data(GroupNameRole).toString(), "Hall");
    // No mesh group at 0xC00A and no name: named by its address.
    EXPECT_EQ(row(2)->data(GroupNameRole).toString(), "Group 0XC00A");
    EXPECT_FALSE(row(2)->data(GroupVirtualRole).toBool());
    EXPECT_EQ(row(2)->data(GroupUuidRole).value<GroupUuid>(), GroupUuid{});
    std::vector<GroupUiRecord> stored;
    ASSERT_TRUE(loadGroupUiRecords(stored));
    EXPECT_EQ(stored[0].color, "#1772e8");
    EXPECT_EQ(stored[2].color, "#059467");
    EXPECT_EQ(manager->nextGroupNumber, 4);
}

TEST_F(GroupsManagerTest, own_write_back_does_not_rebuild_the_list_but_another_snapshot_does) {
    storeAndReload({meshGroup("Hall", 0xC001)}, {record("group_1", 0xC001)});
    QSignalSpy reloads(manager.get(), &GroupsManager::groupsListChanged);
    manager->persistAllGroups();
    harness.drain();
    EXPECT_EQ(reloads.count(), 0);
    EXPECT_FALSE(manager->suppressNextReload);
    harness.wrapper->requestGroups();
    harness.drain();
    EXPECT_EQ(reloads.count(), 1);
}

TEST_F(GroupsManagerTest, legacy_appearance_records_migrate_once_with_fresh_keys) {
    // An older network model that kept the groups' look inside the mesh state.
    const std::string path = harness.modelPath();
    QJsonObject model;
    {
        JsonFile file(QString::fromStdString(path));
        ASSERT_TRUE(loadJsonFile(file));
        model = file.document.object();
    }
    model["groups"] = QJsonArray{
        QJsonObject{{"type", "addr"}, {"addr", 0xC001}, {"name", "Hall"}, {"id", ""}, {"color", "#059467"}},
        QJsonObject{{"type", "addr"}, {"addr", 0xC002}, {"name", "Desk"}, {"id", "group_2"}, {"color", "#b58900"}},
        QJsonObject{{"type", "addr"}, {"addr", 0xC003}, {"name", "Lab"}, {"id", "group_2"}, {"color", "#d65f32"}}};
    std::ofstream(path) << QJsonDocument(model).toJson().toStdString();
    ASSERT_TRUE(harness.db->load());
    ASSERT_EQ(harness.db->groupAppearances().size(), 3u);

    start().reloadGroups();
    harness.drain();
    EXPECT_EQ(rowKeys(), (QStringList{"group_0", "group_2", "group_3"}));
    EXPECT_EQ(row(1)->data(GroupNameRole).toString(), "Desk");
    EXPECT_EQ(row(2)->data(GroupColorRole).value<QColor>(), QColor("#d65f32"));
    for (const GroupUiRecord& r : manager->groupUiRecords) EXPECT_EQ(r.application, 1);
    EXPECT_TRUE(harness.db->groupAppearances().empty());  // the mesh state lost its legacy records
    EXPECT_EQ(meshAddresses(*harness.db), (std::vector<quint16>{0xC001, 0xC002, 0xC003}));
}

TEST_F(GroupsManagerTest, a_failed_load_never_wipes_the_areas_groups) {
    storeAndReload({meshGroup("Hall", 0xC001), meshGroup("Desk", 0xC002)},
                   {record("group_1", 0xC001), record("group_2", 0xC002)});
    ASSERT_EQ(list->count(), 2);
    currentAreaId = -1;  // the store cannot be addressed
    manager->reloadGroups();
    EXPECT_EQ(list->count(), 0);
    manager->persistAllGroups();  // as the main window's destructor does
    currentAreaId = kArea;
    EXPECT_EQ(meshAddresses(*harness.db), (std::vector<quint16>{0xC001, 0xC002}));
    std::vector<GroupUiRecord> stored;
    ASSERT_TRUE(loadGroupUiRecords(stored));
    EXPECT_EQ(stored.size(), 2u);
}

TEST_F(GroupsManagerTest, a_mesh_group_without_a_row_is_kept_unless_the_user_deleted_it) {
    storeAndReload({meshGroup("Hall", 0xC001), meshGroup("Made elsewhere", 0xC005)}, {record("group_1", 0xC001)});
    ASSERT_EQ(list->count(), 1);
    row(0)->setData(GroupNameRole, "Hall 2");
    manager->persistAllGroups();
    EXPECT_EQ(meshAddresses(*harness.db), (std::vector<quint16>{0xC001, 0xC005}));
    EXPECT_EQ(harness.db->listGroups()[0].name, "Hall 2");

    uitest::DialogScript dialogs;
    dialogs.answer(QMessageBox::Yes);
    check(0);
    manager->onDeleteGroups();
    EXPECT_EQ(meshAddresses(*harness.db), (std::vector<quint16>{0xC005}));
}

TEST_F(GroupsManagerTest, delete_counts_only_visible_checked_rows_and_keeps_the_selection_of_a_row_that_stays) {
    storeAndReload({meshGroup("A", 0xC001), meshGroup("B", 0xC002), meshGroup("C", 0xC003)},
                   {record("group_1", 0xC001), record("group_2", 0xC002, "#1772e8", {}, 2), record("group_3", 0xC003)});
    ASSERT_TRUE(row(1)->isHidden());
    uitest::DialogScript dialogs;
    manager->onDeleteGroups();
    EXPECT_TRUE(dialogs.asked().isEmpty());  // nothing checked: nothing asked

    check(0);
    check(1);  // hidden by the application filter
    manager->onClickGroupWidgetItem(row(2));
    QSignalSpy lasso(manager.get(), &GroupsManager::disableLassoSelectTool);
    QSignalSpy deleted(manager.get(), &GroupsManager::deleteGroups);
    dialogs.answer(QMessageBox::Yes);
    manager->onDeleteGroups();
    ASSERT_EQ(dialogs.asked().size(), 1);
    EXPECT_EQ(dialogs.asked()[0].title, "Delete Group(s)");
    EXPECT_EQ(dialogs.asked()[0].text,
              "Are you sure you want to delete 1 selected group(s)?\nThis action cannot be undone.");
    EXPECT_EQ(dialogs.asked()[0].defaultButton, QMessageBox::No);
    EXPECT_EQ(rowKeys(), (QStringList{"group_2", "group_3"}));
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted[0][0].toStringList(), QStringList{"group_1"});
    // The row drawn into stays, and so does draw mode.
    EXPECT_EQ(manager->selectedItem, row(1));
    EXPECT_EQ(lasso.count(), 0);
    EXPECT_EQ(meshAddresses(*harness.db), (std::vector<quint16>{0xC002, 0xC003}));
}

TEST_F(GroupsManagerTest, merge_names_the_bottom_checked_group_first_and_removes_the_others_when_done) {
    std::vector<GroupRecord> mesh;
    std::vector<GroupUiRecord> records;
    for (int i = 0; i < 5; ++i) {
        mesh.push_back(meshGroup("G" + std::to_string(i), quint16(0xC000 + i)));
        records.push_back(record(QStringLiteral("group_%1").arg(i + 1), quint16(0xC000 + i)));
    }
    storeAndReload(mesh, records);
    uitest::DialogScript dialogs;
    check(1);
    manager->onMergeGroups();
    EXPECT_TRUE(dialogs.asked().isEmpty());

    check(3);
    check(4);
    QSignalSpy merge(manager.get(), &GroupsManager::mergeGroups);
    dialogs.answer(QMessageBox::Yes);
    manager->onMergeGroups();
    EXPECT_EQ(dialogs.asked()[0].text,
              "Are you sure you want to merge 3 selected groups into one?\nThis action cannot be undone.");
    ASSERT_EQ(merge.count(), 1);
    EXPECT_EQ(merge[0][0].toStringList(), (QStringList{"group_5", "group_4", "group_2"}));
    EXPECT_EQ(merge[0][1].value<QList<int>>(), (QList<int>{3, 1}));
    EXPECT_EQ(list->count(), 5);  // the map answers first

    manager->onClickGroupWidgetItem(row(3));
    QSignalSpy lasso(manager.get(), &GroupsManager::disableLassoSelectTool);
    manager->doneMergeGroups({3, 1});
    EXPECT_EQ(rowKeys(), (QStringList{"group_1", "group_3", "group_5"}));
    EXPECT_EQ(lasso.count(), 1);
    EXPECT_EQ(meshAddresses(*harness.db), (std::vector<quint16>{0xC000, 0xC002, 0xC004}));
}

// Two heating and cooling groups merged through the panel and the map: no
// channel keeps the merged-away group, which the panel no longer knows.
TEST_F(GroupsManagerTest, a_merge_of_hvac_groups_leaves_no_channel_with_the_merged_away_group) {
    storeAndReload({meshGroup("North", 0xC001), meshGroup("South", 0xC002)},
                   {record("group_1", 0xC001, "#059467", {}, 2), record("group_2", 0xC002, "#b58900", {}, 2)});
    manager->setApplication(2);
    ZoomableView view;
    Canvas* canvas = view.canvas;
    maptest::FakeLinkStore::State links;
    canvas->setLinkStore(std::make_unique<maptest::FakeLinkStore>(links));
    canvas->groupsManager = manager.get();
    canvas->setCurrentApplication(2);
    QObject::connect(manager.get(), &GroupsManager::mergeGroups, canvas, &Canvas::mergeGroupShapes);
    for (const auto& [key, area] : {std::pair{"group_1", QRectF(500, 500, 1000, 1000)},
                                    std::pair{"group_2", QRectF(2500, 500, 1000, 1000)}}) {
        MapGroupShape shape{key, {}};
        shape.path.addRect(area);
        canvas->groupShapes.append(shape);
    }
    DeviceCardData sensor;
    sensor.type = "Sensor";
    for (const int x : {1000, 3000}) {
        const MapNode node = canvas->addNode(sensor, {}, 4, x, 1000, "Sensor");
        canvas->createNodeCard(*canvas->findNode(node.mapNodeId));
    }
    ASSERT_EQ(canvas->mapNodes[0].channels[0].subs, QJsonArray({"group_1"}));

    check(0);
    check(1);
    uitest::DialogScript dialogs;
    dialogs.answer(QMessageBox::Yes);
    manager->onMergeGroups();
    ASSERT_EQ(rowKeys(), QStringList{"group_2"});
    for (const MapNode& node : canvas->mapNodes) {
        for (const MapChannel& ch : node.channels) {
            EXPECT_EQ(QJsonDocument(ch.subs).toJson(QJsonDocument::Compact).toStdString(), R"(["group_2"])") << ch.mapChannelId.toStdString();
            EXPECT_EQ(ch.pub, QJsonValue("group_2")) << ch.mapChannelId.toStdString();
        }
    }
    for (const MapNodeInfo& node : canvas->collectMapNodes()) {
        for (const MapChannelInfo& ch : node.channels) {
            EXPECT_TRUE(ch.resolved) << ch.channelId.toStdString();
            EXPECT_EQ(ch.subscriptionAddresses, QList<quint16>{0xC002}) << ch.channelId.toStdString();
        }
    }
}

TEST_F(GroupsManagerTest, a_click_toggles_the_selection_and_tells_the_lasso_tool_first) {
    storeAndReload({meshGroup("A", 0xC001), meshGroup("B", 0xC002)}, {record("group_1", 0xC001), record("group_2", 0xC002)});
    QStringList order;
    QObject::connect(manager.get(), &GroupsManager::enableLassoSelectTool, [&] {
        order << QStringLiteral("enable:%1").arg(manager->selectedItem ? "selected" : "none");
    });
    QObject::connect(manager.get(), &GroupsManager::disableLassoSelectTool, [&] { order << "disable"; });
    const auto marker = [&](int i) {
        return list->itemWidget(row(i))->findChild<QLabel*>("selectedLabel")->styleSheet();
    };
    manager->onClickGroupWidgetItem(row(0));
    EXPECT_EQ(marker(0), "color: black;");
    manager->onClickGroupWidgetItem(row(0));
    EXPECT_EQ(marker(0), "color: transparent;");
    EXPECT_EQ(manager->selectedItem, nullptr);
    manager->onClickGroupWidgetItem(row(0));
    manager->onClickGroupWidgetItem(row(1));
    EXPECT_EQ(marker(0), "color: transparent;");
    EXPECT_EQ(manager->selectedItem, row(1));
    EXPECT_EQ(order, (QStringList{"enable:none", "disable", "enable:none", "enable:selected"}));
}

// The map reaches the panel only through its group directory: a drawn area
// goes to the selected row, and merged rows come back to be removed.
TEST_F(GroupsManagerTest, the_map_draws_into_the_selected_row_and_hands_merged_rows_back) {
    storeAndReload({meshGroup("A", 0xC001), meshGroup("B", 0xC002)},
                   {record("group_1", 0xC001), record("group_2", 0xC002, "#b58900")});
    MapGroupDirectory& map = *manager;
    QString key, colour;
    EXPECT_FALSE(map.selectedGroup(key, colour));
    manager->onClickGroupWidgetItem(row(1));
    ASSERT_TRUE(map.selectedGroup(key, colour));
    EXPECT_EQ(key, "group_2");
    EXPECT_EQ(colour, "#b58900");
    manager->onClickGroupWidgetItem(row(1));
    EXPECT_FALSE(map.selectedGroup(key, colour));

    map.doneMergeGroups({1});
    EXPECT_EQ(rowKeys(), (QStringList{"group_1"}));
}

TEST_F(GroupsManagerTest, hover_ends_before_the_next_begins) {
    storeAndReload({meshGroup("A", 0xC001), meshGroup("B", 0xC002)},
                   {record("group_1", 0xC001, "#059467"), record("group_2", 0xC002)});
    QSignalSpy hover(manager.get(), &GroupsManager::groupHoverChanged);
    manager->setHoveredGroup(row(0));
    manager->setHoveredGroup(row(0));
    manager->setHoveredGroup(row(1));
    manager->setHoveredGroup(nullptr);
    ASSERT_EQ(hover.count(), 4);
    EXPECT_EQ(hover[0], (QList<QVariant>{"group_1", "#059467", true}));
    EXPECT_EQ(hover[1], (QList<QVariant>{"group_1", "", false}));
    EXPECT_EQ(hover[2][0].toString(), "group_2");
    EXPECT_EQ(hover[3], (QList<QVariant>{"group_2", "", false}));
}

TEST_F(GroupsManagerTest, a_rename_stores_the_text_as_typed_and_the_application_switch_filters_rows) {
    storeAndReload({meshGroup("A", 0xC001), meshGroup("B", 0xC002)},
                   {record("group_1", 0xC001), record("group_2", 0xC002, "#1772e8", {}, 2)});
    auto* label = list->itemWidget(row(0))->findChild<EditableLabel*>();
    label->startEditing();
    label->field()->setText("");
    label->finishEditing();
    EXPECT_EQ(row(0)->data(GroupNameRole).toString(), "");
    EXPECT_EQ(harness.db->listGroups()[0].name, "");

    QSignalSpy changed(manager.get(), &GroupsManager::groupsListChanged);
    manager->setApplication(1);
    EXPECT_EQ(changed.count(), 0);
    manager->setApplication(2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(row(0)->isHidden());
    EXPECT_FALSE(row(1)->isHidden());
    EXPECT_EQ(manager->groupApplication("group_2"), 2);
    EXPECT_EQ(manager->groupApplication("group_77"), 1);
}

TEST_F(GroupsManagerTest, the_panel_with_several_groups) {
    std::vector<GroupRecord> mesh;
    std::vector<GroupUiRecord> records;
    const char* names[] = {"Reception", "Open office", "Meeting room 2", "Corridor north", "Kitchen"};
    for (int i = 0; i < 5; ++i) {
        mesh.push_back(meshGroup(names[i], quint16(0xC001 + i)));
        records.push_back(record(QStringLiteral("group_%1").arg(i + 1), quint16(0xC001 + i),
                                 groupColorPalette().at(i * 2 % 9), names[i]));
    }
    QPixmap icon(24, 24);
    icon.fill(Qt::transparent);
    {
        QPainter p(&icon);
        p.setBrush(Qt::black);
        p.drawEllipse(3, 3, 18, 18);
    }
    records[2].icon = HelperFunc::pixmapToBase64(icon);
    storeAndReload(mesh, records);
    panel.resize(300, 240);
    panel.show();
    check(1);
    check(3);
    manager->onClickGroupWidgetItem(row(2));
    EXPECT_FALSE(uitest::saveScreenshot(&panel, "groups_panel").isEmpty());
}

// Draw mode lives as long as its group row: a snapshot that keeps the group
// selects it again, one that drops it, an application switch and a delete
// end draw mode and say why.
TEST_F(GroupsManagerTest, draw_mode_ends_when_its_row_goes_away_and_says_so) {
    enum class Change { SnapshotKeeps, SnapshotDrops, ApplicationSwitch, Delete };
    const std::pair<Change, QString> cases[] = {
        {Change::SnapshotKeeps, {}},
        {Change::SnapshotDrops, "Draw mode ended: the group \"Hall\" is no longer in the list."},
        {Change::ApplicationSwitch, "Draw mode ended: the group \"Hall\" belongs to another application."},
        {Change::Delete, "Draw mode ended: the group \"Hall\" was deleted."}};
    for (const auto& [change, message] : cases) {
        storeAndReload({meshGroup("Hall", 0xC001), meshGroup("Desk", 0xC002)},
                       {record("group_1", 0xC001, "#1772e8", "Hall"), record("group_2", 0xC002)});
        manager->setApplication(1);
        manager->clearSelection();
        manager->onClickGroupWidgetItem(row(0));
        QSignalSpy ended(manager.get(), &GroupsManager::disableLassoSelectTool);
        QSignalSpy said(manager.get(), &GroupsManager::drawingStopped);
        uitest::DialogScript dialogs;
        switch (change) {
        case Change::SnapshotKeeps:
        case Change::SnapshotDrops:
            if (change == Change::SnapshotDrops) {
                storeArea(kArea, {record("group_2", 0xC002)});
                ASSERT_TRUE(harness.db->replaceGroups({meshGroup("Desk", 0xC002)}));
            }
            {
                QSignalSpy rebuilt(manager.get(), &GroupsManager::groupsListChanged);
                harness.wrapper->requestGroups();
                harness.drain();
                EXPECT_EQ(rebuilt.count(), 1);
            }
            break;
        case Change::ApplicationSwitch: manager->setApplication(2); break;
        case Change::Delete:
            check(0);
            dialogs.answer(QMessageBox::Yes);
            manager->onDeleteGroups();
            break;
        }
        if (message.isEmpty()) {
            EXPECT_EQ(ended.count(), 0);
            EXPECT_EQ(said.count(), 0);
            ASSERT_NE(manager->selectedItem, nullptr);
            EXPECT_EQ(manager->selectedItem->data(GroupKeyRole).toString(), "group_1");
        } else {
            EXPECT_EQ(ended.count(), 1) << message.toStdString();
            ASSERT_EQ(said.count(), 1) << message.toStdString();
            EXPECT_EQ(said[0][0].toString(), message);
            EXPECT_EQ(manager->selectedItem, nullptr);
        }
    }
}

}  // namespace
