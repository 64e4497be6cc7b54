/*
 * Tests the session that opens the mesh database and attaches the map database, together with the
 * schema it creates. Most tests build the schema, run statements through short-lived sessions and
 * compare error texts or whole dumps. The rules under test are that a payload ID matches its row
 * ID, that retired keys stay unique, that an unfinished transaction is rolled back in both files,
 * and that opening an existing schema again changes nothing. The last test sets the waiting time
 * of a session against that of a model save.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>

#include "storage/MeshDatabase.h"
#include "storage/ProjectSqliteDb.h"
#include "support/MeshDb.h"

namespace {

using testsupport::MeshDbTest;

class MeshDatabaseTest : public MeshDbTest {
protected:
    // The time-out is set through a free function and outlives the fixture, so it goes back to
    // 5000 ms for the tests that follow.
    void TearDown() override { setDbSessionBusyTimeoutForTesting(5000); }

    // Runs one statement on a fresh session; its error text, "" on success.
    std::string run(const std::string& statement, bool attachMap = true) const {
        std::string error;
        DbSession s(error, attachMap);
        // After a failed open the statement is skipped, so the caller gets the reason for the open
        // failure.
        if (s.usable()) s.exec(statement);
        return error;
    }
};

TEST_F(MeshDatabaseTest, first_session_creates_the_schema_in_both_files) {
    createSchema();
    const std::string d = dump();
    for (const char* name : {"main table project_state", "main table removed_netkeys", "main table area_lifecycle",
                             "main table area_application_keys", "main trigger project_state_identity_insert",
                             "main trigger project_state_identity_update", "area_map table area_file_data",
                             "area_map table mesh_to_map_data", "area_map table group_data",
                             "area_map table config_input_map_data"}) {
        EXPECT_NE(d.find(name), std::string::npos) << name;
    }
    // The lifecycle table starts with a single row whose values after the first are all 0, so a
    // new project is not yet migrated.
    EXPECT_NE(d.find("main.area_lifecycle: [1] [0] [0] [0]"), std::string::npos) << d;
    // Area transactions write to both files. With a rollback journal SQLite commits attached files
    // as one unit, which it does not promise across files in WAL mode.
    EXPECT_EQ(value("PRAGMA main.journal_mode;"), "delete");
    // A second session changes nothing.
    createSchema();
    EXPECT_EQ(dump(), d);
}

TEST_F(MeshDatabaseTest, identity_triggers_refuse_a_payload_of_another_row) {
    createSchema();
    putState(2, R"({"id":2})");
    const std::string before = dump();
    // One payload for each way to fail: not JSON, no id, an id that is text, a fraction, and a
    // whole number of another row. The text "2" must fail even for row 2, because the type is
    // checked as well as the value.
    for (const std::string& payload : {std::string("not json"), std::string(R"({"x":1})"), std::string(R"({"id":"2"})"),
                                       std::string(R"({"id":2.5})"), std::string(R"({"id":4})")}) {
        EXPECT_EQ(run("INSERT INTO project_state VALUES(3,6,'" + payload + "');"), "Mesh payload ID must equal row ID")
            << payload;
        EXPECT_EQ(run("UPDATE project_state SET payload_json='" + payload + "' WHERE id=2;"),
                  "Mesh payload ID must equal row ID")
            << payload;
    }
    // The payload agrees with the row here, so it is the negative ID itself that is refused.
    EXPECT_EQ(run(R"(INSERT INTO project_state VALUES(-1,6,'{"id":-1}');)"), "Mesh payload ID must equal row ID");
    EXPECT_EQ(dump(), before);

    std::string error;
    {
        // The map triggers are installed by this call and not by createSchema, which leaves room
        // for old map rows to be loaded before the migration. The inner scope closes the session
        // before other sessions write.
        DbSession s(error, true);
        ASSERT_TRUE(s.ensureMapIdentityTriggers());
    }
    EXPECT_EQ(run(R"(INSERT INTO area_map.group_data VALUES(4,1,'{"area_id":5,"groups":[]}');)"),
              "Map payload area_id must equal row ID");
    EXPECT_EQ(run(R"(INSERT INTO area_map.area_file_data VALUES(4,1,'{"area_id":4}');)"), "");
    // An update is guarded like an insert: '[]' has no area_id, so it cannot replace the valid
    // payload of row 4.
    EXPECT_EQ(run(R"(UPDATE area_map.area_file_data SET payload_json='[]' WHERE id=4;)"),
              "Map payload area_id must equal row ID");
}

TEST_F(MeshDatabaseTest, retired_keys_ignore_letter_case_and_key_rows_keep_their_ranges) {
    createSchema();
    EXPECT_EQ(run("INSERT INTO removed_netkeys VALUES('" + keyText(1) + "',0,'t');"), "");
    std::string upper = keyText(1);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The same key in capitals with another second value must still collide, otherwise a retired
    // key could come back in a different spelling.
    EXPECT_NE(run("INSERT INTO removed_netkeys VALUES('" + upper + "',1,'t');"), "");

    EXPECT_EQ(run("INSERT INTO area_application_keys VALUES(1,1,0,0);"), "");
    // The second value must lie within 1 to 3, so 4 and 0 fail, and 4096 is too large for the
    // third and the fourth. The last row is within range but clashes with the row already stored
    // above.
    for (const char* bad : {"INSERT INTO area_application_keys VALUES(1,4,1,0);",
                            "INSERT INTO area_application_keys VALUES(1,0,1,0);",
                            "INSERT INTO area_application_keys VALUES(1,2,4096,0);",
                            "INSERT INTO area_application_keys VALUES(1,2,1,4096);",
                            "INSERT INTO area_application_keys VALUES(1,2,0,0);"}) {
        EXPECT_NE(run(bad), "") << bad;
    }
    // This differs from the last refused row only in its first value, so the clash is limited to
    // rows that share that value.
    EXPECT_EQ(run("INSERT INTO area_application_keys VALUES(2,2,0,0);"), "");
}

TEST_F(MeshDatabaseTest, single_row_legacy_table_is_converted_once) {
    // The old table allowed just row 1. It is created before the first session so that
    // createSchema finds it and has to convert it.
    sql("CREATE TABLE project_state (id INTEGER PRIMARY KEY CHECK(id = 1), schema_version INTEGER NOT NULL, "
        "payload_json TEXT NOT NULL);"
        "INSERT INTO project_state VALUES(1, 5, '{\"id\":1,\"legacy\":true}');");
    createSchema();
    // The stored SQL shows that CHECK(id = 1) is gone; with it, a second area could not have a
    // row.
    EXPECT_EQ(value("SELECT sql FROM sqlite_master WHERE name='project_state';"),
              "CREATE TABLE project_state (id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,payload_json TEXT NOT "
              "NULL)");
    // Row 1 becomes row 0 while version 5 and the payload stay as they were. The payload still
    // says id 1, which the identity trigger would reject under row 0, so the copy has to happen
    // while that trigger is not in place.
    EXPECT_EQ(value("SELECT id||' '||schema_version||' '||payload_json FROM project_state;"),
              "0 5 {\"id\":1,\"legacy\":true}");
    const std::string converted = dump();
    createSchema();
    EXPECT_EQ(dump(), converted);
}

TEST_F(MeshDatabaseTest, an_open_transaction_at_close_is_rolled_back_and_reported) {
    createSchema();
    const std::string before = dump();
    std::string error;
    {
        // The session must be destroyed before the checks below, because its closing rolls back
        // and fills in error. One row goes to each file to show that both are undone.
        DbSession s(error, true);
        ASSERT_TRUE(s.exec("BEGIN IMMEDIATE;"));
        ASSERT_TRUE(s.upsertRow("project_state", 1, R"({"id":1})"));
        ASSERT_TRUE(s.upsertRow("area_map.group_data", 1, R"({"area_id":1,"groups":[]})"));
    }
    EXPECT_EQ(error, "Area transaction could not be completed; database rows were left unchanged.");
    EXPECT_EQ(dump(), before);

    // A session without the map database cannot see the area tables.
    EXPECT_NE(run("SELECT * FROM area_map.group_data;", false), "");
    EXPECT_EQ(run("SELECT * FROM project_state;", false), "");
}

TEST_F(MeshDatabaseTest, unusable_folder_and_missing_connection) {
    // A file where the data folder should be makes both opens fail.
    testsupport::TempExecutableDir::write(exe.data(), "not a folder");
    std::string error;
    // The constructor itself reports the failure, so the text is there while the session is still
    // alive.
    DbSession s(error, true);
    EXPECT_EQ(error, "Cannot open mesh database.");
    EXPECT_FALSE(s.usable());

    std::string borrowedError;
    // This session is handed a connection instead of opening one. With a null connection, exec
    // returns false and sets a text.
    DbSession none(nullptr, borrowedError);
    EXPECT_FALSE(none.exec("SELECT 1;"));
    EXPECT_EQ(borrowedError, "Database unavailable.");
}

// A session waits for a competing writer up to its busy time-out; a model's
// own save does not wait at all.
TEST_F(MeshDatabaseTest, sessions_wait_for_a_held_write_lock_and_model_saves_fail_at_once) {
    createSchema();
    putState(0, stateJson(0, keyText(0)));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(meshDb().c_str(), &holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without any write, and holder keeps it until
    // the rollback at the end.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);

    setDbSessionBusyTimeoutForTesting(300);
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    {
        // The scope closes the session before the clock is read. The lower bound of 280 ms leaves
        // some slack below the 300 ms time-out for timer precision.
        DbSession s(error, false);
        if (s.usable()) s.exec("BEGIN IMMEDIATE;");
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, "database is locked");
    EXPECT_GE(waited, std::chrono::milliseconds(280));

    // The model's connection has no busy time-out (the session's would be 5 s).
    setDbSessionBusyTimeoutForTesting(5000);
    // With 5 s set for sessions, a save that used the same time-out would break the 2.5 s limit
    // below. The model is built before the capture starts, so the log holds the output of save
    // alone.
    ProjectSqliteDb model(areaStoreDescriptor(0));
    testing::internal::CaptureStderr();
    const auto saveStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(model.save());
    const auto saveTook = std::chrono::steady_clock::now() - saveStart;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(saveTook, std::chrono::milliseconds(2500));
    EXPECT_EQ(log, "[ProjectSqliteDb] SQLite schema setup failed: database is locked\n");

    // Releases the lock and closes the file before the fixture is torn down.
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

}  // namespace
