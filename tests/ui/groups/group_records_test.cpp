// The group UI records: key texts, the stored document, and the identifiers
// that every area of the project uses.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <sqlite3.h>

#include "storage/DataFolders.h"
#include "storage/support/TempExecutableDir.h"
#include "ui/groups/GroupRecords.h"
#include "ui/groups/GroupRoles.h"
#include "ui/map/GroupKeys.h"

namespace {

QJsonDocument json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)); }

class GroupRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { currentAreaId = 1; }
    static void storeArea(int area, const std::vector<GroupUiRecord>& records) {
        currentAreaId = area;
        ASSERT_TRUE(saveGroupUiRecords(records));
    }
    // schema_version and payload_json of the area's stored row.
    std::pair<int, QByteArray> storedRow(int area) const {
        sqlite3* db = nullptr;
        const std::string path = (exe.project(0) / "map_db.sqlite").string();
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT schema_version, payload_json FROM group_data WHERE id=?;", -1, &st, nullptr);
        sqlite3_bind_int(st, 1, area);
        std::pair<int, QByteArray> out{-1, {}};
        if (sqlite3_step(st) == SQLITE_ROW) {
            out = {sqlite3_column_int(st, 0), QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)))};
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    testsupport::TempExecutableDir exe;
};

TEST(GroupKeys, keys_normalise_and_number_as_one_rule) {
    constexpr int kNoNumber = -100;  // callers use only numbers of 0 or more
    struct Case {
        const char* text;
        const char* normal;
        int number;
    } cases[] = {{"group_12", "group_12", 12}, {"12", "group_12", 12},       {"-3", "", kNoNumber},
                 {"group_-1", "", kNoNumber},  {"group_x", "", -1},           {"kitchen", "kitchen", -1},
                 {"group_007", "group_007", 7}, {"", "", -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(normaliseGroupKey(c.text), QString(c.normal)) << c.text;
        if (c.number != kNoNumber) {
            EXPECT_EQ(groupKeyNumber(c.text), c.number) << c.text;
        }
    }
    EXPECT_NE(normaliseGroupKey("group_007"), normaliseGroupKey("group_7"));
}

TEST(GroupDocument, stored_objects_are_read_with_their_fallbacks) {
    std::vector<GroupUiRecord> r;
    ASSERT_TRUE(parseGroupUiDocument(json(R"({"groups":[
        {"id":5,"label":"Hall","color":"#059467","addrRef":49154,"application":"HVAC"},
        {"id":-2,"name":"gone","addrRef":49155},
        {"id":"group_3","name":"no address","addrRef":0},
        7,
        {"id":"group_4","group_name":"Desk","addrRef":49156,"application":7},
        {"id":"9","groupName":"Lab","addrRef":49157,"application":"Lighting"},
        {"id":"group_6","addrRef":49158,"application":" access control "}]})"),
                                     r));
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].key, "group_5");
    EXPECT_EQ(r[0].name, "Hall");
    EXPECT_EQ(r[0].addrRef, 0xC002);
    EXPECT_EQ(r[0].application, 2);
    EXPECT_EQ(r[0].color, "#059467");
    EXPECT_EQ(r[1].name, "Desk");
    EXPECT_EQ(r[1].application, 1);
    EXPECT_EQ(r[2].key, "group_9");
    EXPECT_EQ(r[2].application, 1);
    EXPECT_EQ(r[3].application, 3);
    EXPECT_FALSE(parseGroupUiDocument(json("[1,2]"), r));
}

TEST_F(GroupRecordsTest, the_stored_row_holds_the_area_and_its_groups_with_schema_version_1) {
    ASSERT_TRUE(saveGroupUiRecords({GroupUiRecord{"group_1", "Hall", "#1772e8", "", 0xC00A, 0}}));
    const auto [version, payload] = storedRow(1);
    EXPECT_EQ(version, 1);
    const QJsonObject stored = QJsonDocument::fromJson(payload).object();
    EXPECT_EQ(stored.keys(), (QStringList{"area_id", "groups"}));
    EXPECT_EQ(stored["area_id"].toInt(), 1);
    const QJsonObject group = stored["groups"].toArray().at(0).toObject();
    EXPECT_EQ(group["application"].toInt(), 1);  // 0 is written as 1
    EXPECT_EQ(group["addrRef"].toInt(), 49162);
    EXPECT_TRUE(payload.contains("\"addrRef\": 49162"));

    std::vector<GroupUiRecord> back;
    EXPECT_EQ(loadGroupUiRecordsState(back), GroupUiLoad::Loaded);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "Hall");
}

TEST_F(GroupRecordsTest, a_fresh_area_has_no_row_and_a_broken_one_fails) {
    std::vector<GroupUiRecord> records;
    EXPECT_EQ(loadGroupUiRecordsState(records), GroupUiLoad::NoRow);
    storeArea(2, {GroupUiRecord{"group_1", "", "#1772e8", "", 0xC001, 1}});
    currentAreaId = 1;
    EXPECT_EQ(loadGroupUiRecordsState(records), GroupUiLoad::NoRow);
    currentAreaId = -1;
    EXPECT_EQ(loadGroupUiRecordsState(records), GroupUiLoad::Failed);
}

TEST_F(GroupRecordsTest, used_ids_span_every_area_of_the_project) {
    storeArea(1, {GroupUiRecord{"group_4", "", "#1772e8", "", 0xC000, 1}});
    storeArea(2, {GroupUiRecord{"group_9", "", "#1772e8", "", 0xC006, 1}});
    for (int area : {1, 2}) {
        currentAreaId = area;
        const UsedGroupIds used = collectUsedGroupIds();
        EXPECT_EQ(used.nextNumber, 10);
        EXPECT_EQ(used.keys, (QSet<QString>{"group_4", "group_9"}));
        EXPECT_EQ(used.addresses, (QSet<quint16>{0xC000, 0xC006}));
    }
    UsedGroupIds used;
    used.keys = {"group_1", "group_2", "group_5"};
    EXPECT_EQ(firstFreeGroupKey(used, 0), "group_3");
    EXPECT_EQ(firstFreeGroupKey(used, 5), "group_6");
}

TEST(GroupRows, the_row_roles_follow_the_user_role) {
    EXPECT_EQ(int(GroupKeyRole), 256);
    EXPECT_EQ(int(GroupNameRole), 257);
    EXPECT_EQ(int(GroupColorRole), 258);
    EXPECT_EQ(int(GroupIconRole), 259);
    EXPECT_EQ(int(GroupVirtualRole), 260);
    EXPECT_EQ(int(GroupAddressRole), 261);
    EXPECT_EQ(int(GroupUuidRole), 262);
    EXPECT_EQ(int(GroupApplicationRole), 263);
}

TEST(GroupColours, blank_unreadable_and_white_colours_need_a_default) {
    EXPECT_TRUE(needsDefaultGroupColor(""));
    EXPECT_TRUE(needsDefaultGroupColor("  "));
    EXPECT_TRUE(needsDefaultGroupColor("white"));
    EXPECT_TRUE(needsDefaultGroupColor("#ffffff"));
    EXPECT_TRUE(needsDefaultGroupColor("nocolour"));
    EXPECT_FALSE(needsDefaultGroupColor("#b58900"));
}

}  // namespace
