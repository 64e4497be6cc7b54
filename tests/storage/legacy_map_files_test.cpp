/*
 * Checks how old JSON files are moved into rows of the map database. Tests write files into a
 * temporary data or project folder, run the migration, then look at the rows, the files still on
 * disk and the text on stderr. Files with a fixed name go to a set row, per-area files to the row
 * numbered in their name. A file disappears once its content is stored; an empty or invalid one
 * stays, and a database error keeps them all. Once area_lifecycle is marked migrated, the files
 * are left alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "support/SqliteProbe.h"
#include "support/TempExecutableDir.h"

namespace fs = std::filesystem;
using testsupport::rowPayload;
using testsupport::TempExecutableDir;

namespace {

// Lets a test make the database reject a row in the middle of a migration. IS NOT is used instead
// of <> because json_type gives NULL when area_id is missing; a comparison with <> would then be
// NULL and the trigger would not fire. For row 12 with area_id 7 the type test passes, but 7 IS
// NOT 12 holds, so the insert is aborted.
const char* kGuardTrigger =
    "CREATE TABLE IF NOT EXISTS area_file_data (id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,"
    "payload_json TEXT NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS area_file_data_identity_INSERT BEFORE INSERT ON area_file_data WHEN NEW.id<0 OR "
    "NOT json_valid(NEW.payload_json) OR json_type(NEW.payload_json,'$.area_id') IS NOT 'integer' OR "
    "json_extract(NEW.payload_json,'$.area_id') IS NOT NEW.id BEGIN SELECT RAISE(ABORT,'Map payload area_id must "
    "equal row ID'); END;";

class LegacyMapFilesTest : public ::testing::Test {
protected:
    // Owns the temporary folders from which the path helpers below are derived. gtest builds a new
    // fixture for each test, so files do not carry over.
    TempExecutableDir exe;
    fs::path project() const { return exe.project(0); }
    fs::path mapDb() const { return project() / "map_db.sqlite"; }
    fs::path meshDb() const { return project() / "mesh_db.sqlite"; }

    // Returns what the migration wrote to stderr; an empty string means it had nothing to report.
    // The capture is closed before returning because gtest allows one stderr capture at a time.
    std::string migrate() {
        testing::internal::CaptureStderr();
        migrateLegacyMapFiles(meshDb().string(), mapDb().string(), exe.path().string());
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(LegacyMapFilesTest, moves_every_named_and_per_area_file_into_its_row) {
    // The member x is not carried over: the row gets the groups and an area_id of 0.
    TempExecutableDir::write(project() / "_group_data.json", R"({"groups": [{"g": 1}], "x": 1})");
    // This text is stored byte for byte, including the trailing newline, whereas the group file is
    // parsed and written anew.
    TempExecutableDir::write(project() / "_area_data.json", "{\"areas\": []}\n");
    TempExecutableDir::write(exe.data() / "_user_data.json", R"({"users": [1]})");
    TempExecutableDir::write(exe.data() / "_roles_data.json", "");  // empty: left alone
    TempExecutableDir::write(project() / "_mesh_to_map_data.json", R"({"area_id": 3, "data": {}})");
    TempExecutableDir::write(project() / "_config_input_map_data.json", "[1,2]");
    // The number in the file name selects the row, here 12, and the payload is stored as it
    // stands.
    TempExecutableDir::write(project() / "_area_12_data.json", R"({"area_id": 12})");
    // These names come close to the per-area pattern but have no digits, a sign, a letter, or
    // capitals. If one were accepted, area_file_data would hold more than the single row counted
    // below.
    for (const char* name : {"_area__data.json", "_area_+1_data.json", "_area_x_data.json", "_AREA_5_DATA.JSON"}) {
        TempExecutableDir::write(project() / name, R"({"area_id": 5})");
    }

    EXPECT_EQ(migrate(), "");

    EXPECT_EQ(rowPayload(mapDb(), "group_data", 0), R"({"area_id":0,"groups":[{"g":1}]})");
    EXPECT_EQ(rowPayload(mapDb(), "area_data", 1), "{\"areas\": []}\n");
    EXPECT_EQ(rowPayload(mapDb(), "user_data", 1), R"({"users": [1]})");
    // An envelope found in a legacy file is wrapped once more.
    EXPECT_EQ(rowPayload(mapDb(), "mesh_to_map_data", 0), R"({"area_id":0,"data":{"area_id":3,"data":{}}})");
    EXPECT_EQ(rowPayload(mapDb(), "config_input_map_data", 0), R"({"area_id":0,"data":[1,2]})");
    EXPECT_EQ(rowPayload(mapDb(), "area_file_data", 12), R"({"area_id": 12})");
    EXPECT_EQ(testsupport::rowCount(mapDb(), "area_file_data"), 1);
    // The empty roles file did not even lead to a roles_data table; a table without rows would
    // count 0, not -1.
    EXPECT_EQ(testsupport::rowCount(mapDb(), "roles_data"), -1);

    for (const char* gone : {"_group_data.json", "_area_data.json", "_mesh_to_map_data.json",
                             "_config_input_map_data.json", "_area_12_data.json"}) {
        EXPECT_FALSE(fs::exists(project() / gone)) << gone;
    }
    EXPECT_FALSE(fs::exists(exe.data() / "_user_data.json"));
    EXPECT_TRUE(fs::exists(exe.data() / "_roles_data.json"));
    EXPECT_TRUE(fs::exists(project() / "_area_x_data.json"));
    EXPECT_TRUE(fs::exists(project() / "_AREA_5_DATA.JSON"));
}

// A bare array ends up in the same envelope as the object form, so readers of group_data meet one
// shape.
TEST_F(LegacyMapFilesTest, group_file_holding_a_bare_array_becomes_the_groups) {
    TempExecutableDir::write(project() / "_group_data.json", R"([{"name": "a"}])");
    migrate();
    EXPECT_EQ(rowPayload(mapDb(), "group_data", 0), R"({"area_id":0,"groups":[{"name":"a"}]})");
}

TEST_F(LegacyMapFilesTest, a_failure_inside_the_transaction_keeps_every_file_and_row) {
    // The trigger is in place before the run, so the area 12 file, whose payload says 7, fails
    // inside the transaction. The valid group file must then survive as well, which means files
    // may be deleted only after the commit.
    ASSERT_EQ(testsupport::execSql(mapDb(), kGuardTrigger), "");
    TempExecutableDir::write(project() / "_group_data.json", R"({"groups": []})");
    TempExecutableDir::write(project() / "_area_12_data.json", R"({"area_id": 7})");

    EXPECT_EQ(migrate(), "[DatabaseConfig] SQLite map DB migration failed: Map payload area_id must equal row ID\n");
    EXPECT_TRUE(fs::exists(project() / "_group_data.json"));
    EXPECT_TRUE(fs::exists(project() / "_area_12_data.json"));
    // The table made above is still there with 0 rows, while group_data counts as -1 because its
    // creation was rolled back too.
    EXPECT_EQ(testsupport::rowCount(mapDb(), "area_file_data"), 0);
    EXPECT_EQ(testsupport::rowCount(mapDb(), "group_data"), -1);
}

TEST_F(LegacyMapFilesTest, a_finished_area_migration_reads_no_file) {
    // A minimal mesh database is enough here: the migrated flag alone decides that the files are
    // not read.
    ASSERT_EQ(testsupport::execSql(meshDb(), "CREATE TABLE area_lifecycle (id INTEGER PRIMARY KEY, migrated INTEGER);"
                                             "INSERT INTO area_lifecycle VALUES (1, 1);"),
              "");
    TempExecutableDir::write(project() / "_area_12_data.json", R"({"area_id": 12})");
    migrate();
    EXPECT_TRUE(fs::exists(project() / "_area_12_data.json"));
    // The early exit comes before the map database is opened, so no empty file is left behind.
    EXPECT_FALSE(fs::exists(mapDb()));
}

// A number beyond the range of a double once ended the process.
TEST_F(LegacyMapFilesTest, a_file_that_is_not_json_stays_in_place) {
    // Bad files lie in both folders next to one good file. Each bad one is skipped on its own, so
    // area 3 must still be moved.
    TempExecutableDir::write(project() / "_mesh_to_map_data.json", "{not json");
    TempExecutableDir::write(exe.data() / "_user_data.json", "garbage");
    // The text follows the JSON grammar, but 1e400 does not fit in a double, so the file is
    // treated as invalid and keeps its content.
    TempExecutableDir::write(exe.data() / "_roles_data.json", "[1e400]");
    TempExecutableDir::write(project() / "_area_3_data.json", R"({"area_id": 3})");
    const std::string log = migrate();
    EXPECT_NE(log.find("[DatabaseConfig] Legacy file is not valid JSON and was left in place: " +
                       (project() / "_mesh_to_map_data.json").string() + "\n"),
              std::string::npos);
    EXPECT_NE(log.find((exe.data() / "_user_data.json").string()), std::string::npos);
    EXPECT_EQ(TempExecutableDir::read(project() / "_mesh_to_map_data.json"), "{not json");
    EXPECT_TRUE(fs::exists(exe.data() / "_user_data.json"));
    EXPECT_EQ(TempExecutableDir::read(exe.data() / "_roles_data.json"), "[1e400]");
    EXPECT_FALSE(fs::exists(project() / "_area_3_data.json"));
    EXPECT_EQ(rowPayload(mapDb(), "mesh_to_map_data", 0), std::nullopt);
}

TEST_F(LegacyMapFilesTest, settings_load_runs_it_for_the_open_project) {
    // With index -1 the map database lies directly in the data folder, so the old file is written
    // there and not in a project folder.
    setCurrentProjectIndex(-1);
    TempExecutableDir::write(exe.data() / "_area_4_data.json", R"({"area_id": 4})");
    testing::internal::CaptureStderr();
    // Fetching the settings is what triggers the migration, so the file and the project index must
    // be set up first. The captured stderr text is thrown away.
    const DatabaseConfig& cfg = DatabaseConfig::instance();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rowPayload(cfg.mapDbPath, "area_file_data", 4), R"({"area_id": 4})");
    EXPECT_EQ(cfg.mapDbPath, (exe.data() / "map_db.sqlite").string());
    EXPECT_FALSE(fs::exists(exe.data() / "_area_4_data.json"));
}

}  // namespace
