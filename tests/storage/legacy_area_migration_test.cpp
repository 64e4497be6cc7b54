/*
 * Runs migrateLegacyAreas over small hand-made databases and checks the rows it leaves behind. A
 * test starts from a fresh schema, puts in old-style mesh states, area records and map rows,
 * migrates, and reads the result back through SQL. A successful run gives each area a state and
 * map rows under its own ID and marks area_lifecycle as migrated. A refused run must leave the
 * database dump exactly as it was, so the old rows have to be complete before the call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "storage/LegacyAreaMigration.h"
#include "storage/NetworkModelJson.h"
#include "storage/ProjectSqliteDb.h"
#include "support/MeshDb.h"

namespace {

using testsupport::MeshDbTest;

class LegacyAreaMigrationTest : public MeshDbTest {
protected:
    // Receives the refusal text of the latest migration call, which expectRefused compares word
    // for word.
    std::string error;

    // The schema has to exist first, because the tests insert into project_state and the area_map
    // tables before they migrate.
    void SetUp() override { createSchema(); }

    // Dumps the database before and after the call, so a partial write shows up as a difference.
    // The migrated flag must stay 0, or the next call would take the project as done. These are
    // EXPECT checks, so one failing case does not stop the loop over the others.
    void expectRefused(const std::string& text) {
        const std::string before = dump();
        EXPECT_FALSE(migrateLegacyAreas(error));
        EXPECT_EQ(error, text);
        EXPECT_EQ(dump(), before) << text;
        EXPECT_EQ(value("SELECT migrated FROM area_lifecycle;"), "0");
    }
    // A failed ASSERT leaves this helper but not the test that called it, so the remaining checks
    // of the test still run. The error text is printed with the failure.
    void migrate() { ASSERT_TRUE(migrateLegacyAreas(error)) << error; }
    std::string state(int id) const {
        return value("SELECT payload_json FROM project_state WHERE id=" + std::to_string(id) + ";");
    }
    // The table name goes straight into the SQL text. Tests read an empty result as "no such row".
    std::string row(const std::string& table, int id) const {
        return value("SELECT payload_json FROM area_map." + table + " WHERE id=" + std::to_string(id) + ";");
    }
    // A parse failure is recorded with the row ID, but the object is returned all the same, so
    // later checks on it can fail too.
    picojson::object stateObject(int id) const {
        picojson::object o;
        EXPECT_TRUE(parseJsonObject(state(id), o)) << id;
        return o;
    }
};

TEST_F(LegacyAreaMigrationTest, a_project_without_areas_keeps_its_single_state) {
    putState(0, stateJson(0, keyText(0), {uuidText(0)}));
    migrate();
    // The two flags are joined as text: migrated 1 and adopted 0 give "10". A project without
    // areas is marked done but not adopted.
    EXPECT_EQ(value("SELECT migrated||adopted FROM area_lifecycle;"), "10");
    EXPECT_EQ(singleNetKeyText(stateObject(0)), keyText(0));
    EXPECT_EQ(value("SELECT count(*) FROM removed_netkeys;"), "0");

    // Later runs only re-create the triggers.
    putAreaRecord(4, R"({"area_id":4,"mesh_id":9})");
    // Area 4 names mesh 9, which has no state. A first run refuses such a record, so success with
    // an unchanged dump shows that the second run did not judge the records again.
    const std::string before = dump();
    migrate();
    EXPECT_EQ(dump(), before);
}

TEST_F(LegacyAreaMigrationTest, areas_sharing_a_state_without_devices_get_networks_of_their_own) {
    putState(0, stateJson(0, keyText(0)));
    // The records have no mesh_id, so all three areas depend on state 0, the single state present.
    for (int id : {0, 1, 2}) putAreaRecord(id, R"({"area_name":"A)" + std::to_string(id) + R"("})");
    migrate();
    // The key the areas had in common is retired under area 0, so none of them may go on using it.
    EXPECT_EQ(value("SELECT area_id||' '||netkey_value FROM removed_netkeys;"), "0 " + keyText(0));
    std::set<std::string> keys;
    for (int id : {0, 1, 2}) {
        const picojson::object s = stateObject(id);
        EXPECT_TRUE(jsonIntegerMemberIs(s, "id", id));
        // A set drops duplicates, so two areas with the same new key would bring the size below 3.
        keys.insert(singleNetKeyText(s));
        // The migration fills in the missing area_id. picojson keeps object members in a sorted
        // map, which is why area_id is written before area_name.
        EXPECT_EQ(row("area_file_data", id), R"({"area_id":)" + std::to_string(id) + R"(,"area_name":"A)" +
                                                 std::to_string(id) + R"("})");
        EXPECT_EQ(row("group_data", id), R"({"area_id":)" + std::to_string(id) + R"(,"groups":[]})");
    }
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_FALSE(keys.count(keyText(0)));
    // The highest area ID is 2, so next_id is 3; adopted 1 and migrated 1 follow, giving "311".
    EXPECT_EQ(value("SELECT next_id||adopted||migrated FROM area_lifecycle;"), "311");
}

// One area refers to mesh 0, so its device and key can move as they are: row 0 disappears, row 2
// takes over and no key is retired.
TEST_F(LegacyAreaMigrationTest, a_state_named_by_one_area_moves_there_with_its_key) {
    putState(0, R"({"area_id":0,"id":0,"netKeys":[{"netKeyIndex":0,"netKey":")" + keyText(0) +
                    R"("}],"nodes":[{"deviceUUID":")" + uuidText(0) + R"("}]})");
    putAreaRecord(2, R"({"area_id":2,"mesh_id":0,"area_name":"Two"})");
    migrate();
    EXPECT_EQ(state(0), "");
    const picojson::object moved = stateObject(2);
    EXPECT_TRUE(jsonIntegerMemberIs(moved, "id", 2));
    // The old state pointed to an area and the old record to a mesh. Both links are dropped, since
    // the common row ID now ties the two together.
    EXPECT_EQ(moved.count("area_id"), 0u);
    EXPECT_EQ(singleNetKeyText(moved), keyText(0));
    EXPECT_EQ(value("SELECT count(*) FROM removed_netkeys;"), "0");
    EXPECT_EQ(row("area_file_data", 2), R"({"area_id":2,"area_name":"Two"})");
    EXPECT_EQ(value("SELECT next_id FROM area_lifecycle;"), "3");
}

TEST_F(LegacyAreaMigrationTest, map_rows_are_given_to_their_area) {
    putState(3, stateJson(3, keyText(3)));
    putAreaRecord(3, R"({"area_id":3})");
    // Three old shapes are covered: a bare array of groups, an object with data but no area_id,
    // and a plain map without an envelope. Area 3 is the sole area, so the group row stored under
    // ID 0 can be given to it.
    sql(R"(INSERT INTO area_map.group_data VALUES(0,1,'[{"name":"g"}]');)"
        R"(INSERT INTO area_map.config_input_map_data VALUES(3,1,'{"data":{"x":1}}');)"
        R"(INSERT INTO area_map.mesh_to_map_data VALUES(3,1,'{"0x0001":"dev"}');)");
    migrate();
    EXPECT_EQ(row("group_data", 0), "");
    EXPECT_EQ(row("group_data", 3), R"({"area_id":3,"groups":[{"name":"g"}]})");
    EXPECT_EQ(row("config_input_map_data", 3), R"({"area_id":3,"data":{"x":1}})");
    EXPECT_EQ(row("mesh_to_map_data", 3), R"({"area_id":3,"data":{"0x0001":"dev"}})");
    // The triggers now guard the map rows.
    std::string err;
    // The session reports into err, so the string is declared first and outlives it. The write
    // below fails because row 3 would hold a payload for area 4.
    DbSession s(err, true);
    EXPECT_FALSE(s.upsertRow("area_map.group_data", 3, R"({"area_id":4,"groups":[]})"));
    EXPECT_EQ(err, "Map payload area_id must equal row ID");
}

TEST_F(LegacyAreaMigrationTest, empty_map_rows_of_no_area_go_and_raise_the_next_id) {
    for (int id : {0, 1}) {
        putState(id, stateJson(id, keyText(id)));
        putAreaRecord(id, R"({"area_id":)" + std::to_string(id) + "}");
    }
    // Row 9 belongs to neither area, but its data is empty, so it can be dropped. Its ID still
    // counts as used: next_id becomes 9 + 1 = 10, not 2.
    sql(R"(INSERT INTO area_map.mesh_to_map_data VALUES(9,1,'{"data":[]}');)");
    migrate();
    EXPECT_EQ(row("mesh_to_map_data", 9), "");
    EXPECT_EQ(value("SELECT next_id FROM area_lifecycle;"), "10");
}

TEST_F(LegacyAreaMigrationTest, the_older_area_counter_raises_the_next_id) {
    // A stored counter of 12 leads to next_id 13, and the project counts as adopted although it
    // has no area record.
    sql(R"(CREATE TABLE area_map.area_data (id INTEGER PRIMARY KEY, schema_version INTEGER, payload_json TEXT);)"
        R"(INSERT INTO area_map.area_data VALUES(1,1,'{"areaIdCounter":12}');)");
    migrate();
    EXPECT_EQ(value("SELECT next_id||' '||adopted FROM area_lifecycle;"), "13 1");
}

TEST_F(LegacyAreaMigrationTest, older_area_records_are_folded_in) {
    // The record moves to area_file_data with its payload unchanged and the older table is
    // dropped. Area 1 names no mesh and has no state, so a state is created for it instead of a
    // refusal.
    sql(R"(CREATE TABLE area_map.template_file_data (id INTEGER PRIMARY KEY, schema_version INTEGER, payload_json TEXT);)"
        R"(INSERT INTO area_map.template_file_data VALUES(1,1,'{"area_id":1,"area_name":"Old"}');)");
    migrate();
    EXPECT_EQ(row("area_file_data", 1), R"({"area_id":1,"area_name":"Old"})");
    EXPECT_EQ(value("SELECT count(*) FROM area_map.sqlite_master WHERE name='template_file_data';"), "0");
    EXPECT_NE(state(1), "");
}

TEST_F(LegacyAreaMigrationTest, refusals_change_nothing) {
    const std::string shared =
        "Multiple legacy areas share provisioned mesh devices. Assign each device to one area and migrate its "
        "physical network before enabling separate area networks. No data was changed.";
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string text;
    };
    // The lambdas capture the fixture by reference and run later, inside the loop, once the rows
    // of the previous case are cleared.
    const Case cases[] = {
        {"shared state with devices",
         [&] {
             // With a device in the state, nothing tells which of the three areas owns it, so the
             // split that works for a state without devices is refused.
             putState(0, stateJson(0, keyText(0), {uuidText(0)}));
             for (int id : {0, 1, 2}) putAreaRecord(id, "{}");
         },
         shared},
        {"missing referenced state", [&] { putAreaRecord(0, R"({"mesh_id":7})"); },
         "An existing area references missing mesh state; migration requires review."},
        {"unowned state with devices",
         [&] {
             // State 4 holds a device but no area record goes with it, while area 0 uses state 0.
             putState(0, stateJson(0, keyText(0)));
             putAreaRecord(0, "{}");
             putState(4, stateJson(4, keyText(4), {uuidText(4)}));
         },
         "An unowned legacy mesh network contains devices; migration requires review."},
        {"destination with devices",
         [&] {
             // Areas 1 and 3 share state 0, which has no devices and could be split. Area 3 would
             // then need row 3, and that row already holds a device.
             putState(0, stateJson(0, keyText(0)));
             putAreaRecord(1, R"({"mesh_id":0})");
             putAreaRecord(3, R"({"mesh_id":0})");
             putState(3, stateJson(3, keyText(3), {uuidText(3)}));
         },
         "A legacy mesh destination already owns devices; migration requires review."},
        {"two network keys",
         [&] {
             // No area record is put in: the rule of one key per state applies to a project
             // without areas too.
             putState(0, R"({"id":0,"netKeys":[{"netKeyIndex":0,"netKey":")" + keyText(0) +
                             R"("},{"netKeyIndex":1,"netKey":")" + keyText(1) + R"("}],"nodes":[]})");
         },
         "Each area requires exactly one valid network key at index 0."},
        {"records disagree",
         [&] {
             // Both tables describe area 1, but one record has a name and the other does not, so
             // neither can simply replace the other.
             putAreaRecord(1, R"({"area_id":1,"area_name":"New"})");
             sql(R"(CREATE TABLE area_map.template_file_data (id INTEGER PRIMARY KEY, schema_version INTEGER, )"
                 R"(payload_json TEXT); INSERT INTO area_map.template_file_data VALUES(1,1,'{"area_id":1}');)");
         },
         "Legacy and current area records disagree; migration requires review."},
        {"invalid area record", [&] { putAreaRecord(1, "[1]"); },
         "Invalid legacy area record; migration left all data unchanged."},
        {"invalid map json", [&] { sql("INSERT INTO area_map.group_data VALUES(0,1,'{oops');"); },
         "Invalid map JSON; migration requires review."},
        // Valid for SQLite, out of range for a double: it once ended the process.
        {"map number beyond a double", [&] { sql("INSERT INTO area_map.group_data VALUES(0,1,'[{\"g\":1e999}]');"); },
         "Invalid map JSON; migration requires review."},
        {"map row of no area",
         [&] {
             // With two areas, row 9 has no sole owner to go to, and because it holds a group it
             // cannot be dropped as empty either.
             for (int id : {0, 1}) {
                 putState(id, stateJson(id, keyText(id)));
                 putAreaRecord(id, "{}");
             }
             sql(R"(INSERT INTO area_map.group_data VALUES(9,1,'[{"name":"g"}]');)");
         },
         "Legacy map payload has no unambiguous owning area; migration requires review."},
        {"state that is not an object",
         [&] {
             // The insert trigger rejects '[]' because it has no id, so it is removed for this one
             // row. createSchema puts it back before expectRefused takes its first dump.
             sql("DROP TRIGGER project_state_identity_insert;");
             sql("INSERT INTO project_state VALUES(0,6,'[]');");
             createSchema();
             putAreaRecord(0, "{}");
         },
         "Area transaction could not be completed; database rows were left unchanged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database. template_file_data is not part of the schema and is
        // dropped whole, or later cases would read the record left in it.
        sql("DELETE FROM project_state; DELETE FROM removed_netkeys; DELETE FROM area_map.area_file_data;"
            "DELETE FROM area_map.group_data; DROP TABLE IF EXISTS area_map.template_file_data;");
        c.setUp();
        expectRefused(c.text);
        // Refused again on the next call: nothing is remembered.
        EXPECT_FALSE(migrateLegacyAreas(error));
    }
}

}  // namespace
