/*
 * Checks how JSON documents are kept under logical names, some as rows of map_db.sqlite and some
 * as plain files. A JsonFile resolves its name to a path; saveJsonFile and loadJsonFile then carry
 * its document to and from the table row or file that the name stands for. For area-keyed names
 * the row follows currentAreaId, and without an area the lifecycle queries decide whether row 0
 * may be used. Several tests alter the database with direct SQL between a save and a load, to
 * reach states that a save does not produce, and then look at the result, the stored row and the
 * warnings.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>

#include "storage/AreaLifecycleQueries.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/JsonFile.h"
#include "support/Documents.h"
#include "support/SqliteProbe.h"
#include "support/TempExecutableDir.h"
#include "support/WarningCapture.h"

namespace fs = std::filesystem;
using testsupport::rowPayload;
using testsupport::TempExecutableDir;

namespace {

QJsonDocument parse(const std::string& text) { return testsupport::parseJson(text); }
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

class JsonFileTest : public ::testing::Test {
protected:
    TempExecutableDir exe;
    testsupport::WarningCapture warnings;

    // The lifecycle queries and the environment variable belong to the process, not to the
    // fixture, and would otherwise reach the next test.
    void TearDown() override {
        setAreaLifecycleQueries({});
        unsetenv("PROGRAMDATA");
    }
    fs::path project() const { return exe.project(0); }
    fs::path mapDb() const { return project() / "map_db.sqlite"; }
    // Installs the two lifecycle queries: whether legacy mode is on, and the next area id. The
    // lambdas capture by value because they are called after this function has returned.
    void legacyMode(bool on, int nextId = -1) {
        setAreaLifecycleQueries({[on] { return on; }, [nextId] { return nextId; }});
    }
    // Uses a new JsonFile for each call, as load does, so a document can pass from a save to a
    // load only through storage.
    static bool save(const QString& name, const QJsonDocument& doc) {
        JsonFile f(name);
        f.document = doc;
        return saveJsonFile(f);
    }
    // Returns the document even when the load failed. Callers that need to tell a failure from an
    // empty document pass ok.
    static QJsonDocument load(const QString& name, bool* ok = nullptr) {
        JsonFile f(name);
        const bool loaded = loadJsonFile(f);
        if (ok) *ok = loaded;
        return f.document;
    }
};

TEST_F(JsonFileTest, every_logical_name_reaches_its_table_and_row) {
    // Expected table and row of a name. The three row columns stand for area 5 selected, no area
    // in legacy mode, and no area outside legacy mode; -1 means that there is no row.
    struct Case {
        const char* name;
        const char* table;
        int rowWithArea5;
        int rowWithoutAreaLegacy;
        int rowWithoutArea;
    };
    // Global names use row 1 and ignore the current area. A numbered area name carries its row in
    // the name, so 7 gives row 7, while "x", a negative number and one too large for an int give
    // -1. Folder parts and letter case do not matter. An empty table name marks a document that is
    // kept as a plain file.
    const Case cases[] = {
        {"_project_data.json", "project_data", 1, 1, 1},
        {"_application_data.json", "application_data", 1, 1, 1},
        {"_USER_Data.json", "user_data", 1, 1, 1},
        {"some/folder/_roles_data.json", "roles_data", 1, 1, 1},
        {"_area_data.json", "area_data", 1, 1, 1},
        {"_area_7_data.json", "area_file_data", 7, 7, 7},
        {"_area_x_data.json", "area_file_data", -1, -1, -1},
        {"_area_-1_data.json", "area_file_data", -1, -1, -1},
        {"_area_99999999999_data.json", "area_file_data", -1, -1, -1},
        {"_group_data.json", "group_data", 5, 0, -1},
        {"/abs/_mesh_to_map_data.json", "mesh_to_map_data", 5, 0, -1},
        {"_config_input_map_data.json", "config_input_map_data", 5, 0, -1},
        {"_device_data.json", "", -1, -1, -1},
        {"notes.json", "", -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapTableForFileName(c.name), c.table);
        // The area is set before the first legacyMode call; a selected area decides the row
        // without needing legacy mode.
        currentAreaId = 5;
        EXPECT_EQ(mapRowIdForFileName(c.name), c.rowWithArea5);
        currentAreaId = -1;
        legacyMode(true);
        EXPECT_EQ(mapRowIdForFileName(c.name), c.rowWithoutAreaLegacy);
        legacyMode(false);
        EXPECT_EQ(mapRowIdForFileName(c.name), c.rowWithoutArea);
    }
}

TEST_F(JsonFileTest, names_resolve_into_the_data_folders) {
    // Known relative names lose their folder part and go to the data folder if global, or to the
    // project folder otherwise. Absolute paths and unknown names stay as given.
    EXPECT_EQ(JsonFile("sub/dir/_roles_data.json").path, q(exe.data() / "_roles_data.json"));
    EXPECT_EQ(JsonFile("_group_data.json").path, q(project() / "_group_data.json"));
    EXPECT_EQ(JsonFile("_device_data.json").path, q(project() / "_device_data.json"));
    EXPECT_EQ(JsonFile("_area_x_data.json").path, q(project() / "_area_x_data.json"));
    EXPECT_EQ(JsonFile("/elsewhere/_user_data.json").path, "/elsewhere/_user_data.json");
    EXPECT_EQ(JsonFile("other/notes.json").path, "other/notes.json");
    EXPECT_TRUE(JsonFile("_user_data.json").document.isNull());
}

TEST_F(JsonFileTest, global_document_round_trips_through_its_row_whatever_the_letter_case) {
    const QJsonDocument users = parse(R"({"users": [{"name": "ann"}]})");
    ASSERT_TRUE(save("_user_data.json", users));
    // The row holds the indented text exactly, so this compares bytes and not just parsed content.
    EXPECT_EQ(rowPayload(mapDb(), "user_data", 1), users.toJson(QJsonDocument::Indented).toStdString());
    EXPECT_EQ(load("_USER_DATA.JSON"), users);
    EXPECT_FALSE(fs::exists(exe.data() / "_user_data.json"));  // no file copy is kept
    EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join('\n').toStdString();
}

TEST_F(JsonFileTest, area_keyed_documents_live_in_an_envelope_per_area) {
    currentAreaId = 4;
    // The group document is its own envelope: the save adds area_id, keeps "groups" and drops
    // "other", and the load returns the envelope as stored. The map document below is instead
    // wrapped under "data" and unwrapped again on load.
    ASSERT_TRUE(save("_group_data.json", parse(R"({"groups": [{"g": 1}], "other": 1})")));
    EXPECT_EQ(parse(*rowPayload(mapDb(), "group_data", 4)), parse(R"({"area_id": 4, "groups": [{"g": 1}]})"));
    EXPECT_EQ(load("_group_data.json"), parse(R"({"area_id": 4, "groups": [{"g": 1}]})"));

    ASSERT_TRUE(save("_mesh_to_map_data.json", parse(R"({"0x0001": "lamp"})")));
    EXPECT_EQ(parse(*rowPayload(mapDb(), "mesh_to_map_data", 4)), parse(R"({"area_id": 4, "data": {"0x0001": "lamp"}})"));
    EXPECT_EQ(load("_mesh_to_map_data.json"), parse(R"({"0x0001": "lamp"})"));

    // Another area sees its own row.
    currentAreaId = 2;
    // Preset to true, so the check below also shows that the failed load reported itself.
    bool ok = true;
    EXPECT_TRUE(load("_mesh_to_map_data.json", &ok).isNull());
    EXPECT_FALSE(ok);
}

TEST_F(JsonFileTest, a_bare_stored_row_is_rewritten_into_its_envelope_on_load) {
    currentAreaId = 4;
    ASSERT_TRUE(save("_mesh_to_map_data.json", parse("{}")));  // creates table and triggers
    // The update trigger would refuse a payload without area_id, so it is dropped before the bare
    // payload is put in.
    ASSERT_EQ(testsupport::execSql(mapDb(), "DROP TRIGGER mesh_to_map_data_identity_UPDATE;"
                                            "UPDATE mesh_to_map_data SET payload_json='{\"a\":\"b\"}' WHERE id=4;"),
              "");
    // This load performs the rewrite that the next check looks at, so the two cannot be swapped.
    EXPECT_EQ(load("_mesh_to_map_data.json"), parse(R"({"a": "b"})"));
    EXPECT_EQ(parse(*rowPayload(mapDb(), "mesh_to_map_data", 4)), parse(R"({"area_id": 4, "data": {"a": "b"}})"));
}

TEST_F(JsonFileTest, area_keyed_names_need_an_area_outside_legacy_mode) {
    // The test sets no area itself and relies on starting without one.
    legacyMode(false);
    bool ok = true;
    EXPECT_TRUE(load("_group_data.json", &ok).isNull());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(save("_group_data.json", parse(R"({"groups": []})")));
    // Both calls are refused before the database is opened, as no file has been made.
    EXPECT_FALSE(fs::exists(mapDb()));

    // In legacy mode the same save succeeds and lands in row 0, with area_id 0 in the envelope.
    legacyMode(true);
    ASSERT_TRUE(save("_group_data.json", parse(R"({"groups": []})")));
    EXPECT_EQ(parse(*rowPayload(mapDb(), "group_data", 0)), parse(R"({"area_id": 0, "groups": []})"));
}

TEST_F(JsonFileTest, guard_triggers_refuse_a_payload_that_names_another_row) {
    testsupport::WarningCapture& w = warnings;
    // The name asks for row 7 but the payload says 8. The trigger's own message must come through
    // in the warning.
    EXPECT_FALSE(save("_area_7_data.json", parse(R"({"area_id": 8})")));
    EXPECT_TRUE(w.contains("Failed to write SQLite map payload: area_file_data Map payload area_id must equal row ID"));
    ASSERT_TRUE(save("_area_7_data.json", parse(R"({"area_id": 7, "area_name": "Hall"})")));

    // Each statement breaks the rule in its own way: another id, a negative row even though the
    // payload agrees with it, text that is not JSON, an id given as text, and a fractional id.
    for (const char* sql : {"UPDATE area_file_data SET payload_json='{\"area_id\":6}' WHERE id=7;",
                            "INSERT INTO group_data VALUES (-1, 1, '{\"area_id\":-1,\"groups\":[]}');",
                            "INSERT INTO mesh_to_map_data VALUES (3, 1, 'not json');",
                            "INSERT INTO config_input_map_data VALUES (3, 1, '{\"area_id\":\"3\",\"data\":{}}');",
                            "INSERT INTO area_file_data VALUES (5, 1, '{\"area_id\":5.5}');"}) {
        SCOPED_TRACE(sql);
        currentAreaId = 3;
        for (const char* name : {"_group_data.json", "_mesh_to_map_data.json", "_config_input_map_data.json"}) {
            // A save creates the table with its triggers, which the direct SQL needs. It also
            // fills row 3, so for the inserts into that row the guard must answer ahead of the
            // primary key conflict.
            ASSERT_TRUE(save(name, parse("{}")));
        }
        EXPECT_EQ(testsupport::execSql(mapDb(), sql), "Map payload area_id must equal row ID");
    }
    // The refused update must have left row 7 as it was saved.
    EXPECT_EQ(parse(*rowPayload(mapDb(), "area_file_data", 7)), parse(R"({"area_id": 7, "area_name": "Hall"})"));
}

TEST_F(JsonFileTest, the_area_index_is_built_from_the_area_records) {
    // The next id is 9, and the index reports the last one given out, hence an areaIdCounter of 8.
    legacyMode(false, 9);
    ASSERT_TRUE(save("_area_0_data.json", parse(R"({"area_id": 0, "area_name": "Ground", "project_id": 2})")));
    // This record has neither name nor project, so the index fills in "Area 3" and project 0.
    ASSERT_TRUE(save("_area_3_data.json", parse(R"({"area_id": 3})")));
    // A row that is not JSON can only get in without the insert trigger. The index must skip it
    // and still count as loaded.
    ASSERT_EQ(testsupport::execSql(mapDb(), "DROP TRIGGER area_file_data_identity_INSERT;"
                                            "INSERT INTO area_file_data VALUES (5, 1, 'broken');"),
              "");
    bool ok = false;
    const QJsonDocument index = load("_area_data.json", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(index, parse(R"({"areas": [{"id": 0, "name": "Ground", "project_id": 2},
                                         {"id": 3, "name": "Area 3", "project_id": 0}],
                               "areaIdCounter": 8})"));
}

TEST_F(JsonFileTest, an_older_global_file_moves_into_its_row_on_first_load) {
    const fs::path programData = exe.path() / "programdata";
    // The older shared folder is found through this variable, so it has to be set before the first
    // load.
    setenv("PROGRAMDATA", programData.c_str(), 1);
    const fs::path shared = programData / "Palvorin" / "Palvorin" / "_user_data.json";
    TempExecutableDir::write(shared, R"({"users": ["old"]})");
    TempExecutableDir::write(exe.path() / "_roles_data.json", R"({"roles": []})");  // beside the executable

    bool ok = false;
    EXPECT_EQ(load("_user_data.json", &ok), parse(R"({"users": ["old"]})"));
    EXPECT_TRUE(ok);
    // The text of the old file is taken over as it was, not reformatted into the indented form
    // that a save writes.
    EXPECT_EQ(rowPayload(mapDb(), "user_data", 1), R"({"users": ["old"]})");
    EXPECT_FALSE(fs::exists(shared));

    EXPECT_EQ(load("_roles_data.json"), parse(R"({"roles": []})"));
    EXPECT_FALSE(fs::exists(exe.path() / "_roles_data.json"));

    // Once the row exists, a stray copy is removed by the next load.
    TempExecutableDir::write(exe.data() / "_user_data.json", R"({"users": ["stray"]})");
    EXPECT_EQ(load("_user_data.json"), parse(R"({"users": ["old"]})"));
    EXPECT_FALSE(fs::exists(exe.data() / "_user_data.json"));
}

TEST_F(JsonFileTest, content_that_is_not_json_fails_the_load_and_stays) {
    TempExecutableDir::write(exe.data() / "_application_data.json", "{oops");
    bool ok = true;
    load("_application_data.json", &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(warnings.contains("File is not valid JSON and was left unchanged:"));
    EXPECT_EQ(TempExecutableDir::read(exe.data() / "_application_data.json"), "{oops");
    // A count of 0, not the -1 that rowCount gives for a table that does not exist: the table was
    // made, but the broken file was not taken into it.
    EXPECT_EQ(testsupport::rowCount(mapDb(), "application_data"), 0);

    // A stored row that is not JSON is reported; no older file replaces it.
    ASSERT_TRUE(save("_project_data.json", parse(R"({"p": 1})")));
    // No trigger has to be dropped here, as project_data accepts a payload that is not JSON.
    ASSERT_EQ(testsupport::execSql(mapDb(), "UPDATE project_data SET payload_json='{bad' WHERE id=1;"), "");
    TempExecutableDir::write(exe.data() / "_project_data.json", R"({"p": 2})");
    // Clears the warning of the first half, so the next check can be met only by this load.
    warnings.clear();
    EXPECT_TRUE(load("_project_data.json", &ok).isNull());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(warnings.contains("SQLite map payload is not valid JSON: project_data 1"));
    EXPECT_EQ(rowPayload(mapDb(), "project_data", 1), "{bad");
    // A stray copy is removed when the row can be read; with a broken row it may be the last good
    // content, so it has to stay.
    EXPECT_TRUE(fs::exists(exe.data() / "_project_data.json"));

    // Nor is an area-keyed row rewritten into an empty envelope.
    currentAreaId = 1;
    ASSERT_TRUE(save("_config_input_map_data.json", parse("{}")));
    // Unlike project_data, this table has a guard that would refuse the broken text.
    ASSERT_EQ(testsupport::execSql(mapDb(), "DROP TRIGGER config_input_map_data_identity_UPDATE;"
                                            "UPDATE config_input_map_data SET payload_json='{bad' WHERE id=1;"),
              "");
    EXPECT_FALSE(load("_config_input_map_data.json", &ok).isObject());
    EXPECT_FALSE(ok);
    EXPECT_EQ(rowPayload(mapDb(), "config_input_map_data", 1), "{bad");
}

TEST_F(JsonFileTest, plain_files_are_written_whole_and_older_copies_move) {
    const QJsonDocument devices = parse(R"({"devices": [1]})");
    ASSERT_TRUE(save("_device_data.json", devices));
    EXPECT_EQ(parse(TempExecutableDir::read(project() / "_device_data.json")), devices);
    // The file must be readable and writable by its owner alone (0600), whatever the umask of the
    // test run.
    EXPECT_EQ(fs::status(project() / "_device_data.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A copy in the layout before per-project folders moves into the project folder.
    fs::remove(project() / "_device_data.json");
    TempExecutableDir::write(exe.data() / "_device_data.json", R"({"devices": [2]})");
    // With the current copy removed above, the load has just the older one to find; it returns
    // that content and moves the file.
    EXPECT_EQ(load("_device_data.json"), parse(R"({"devices": [2]})"));
    EXPECT_FALSE(fs::exists(exe.data() / "_device_data.json"));
    EXPECT_TRUE(fs::exists(project() / "_device_data.json"));

    // An absolute path of a known plain name also writes its current location.
    const fs::path elsewhere = exe.path() / "export" / "_device_data.json";
    ASSERT_TRUE(save(q(elsewhere), devices));
    EXPECT_EQ(parse(TempExecutableDir::read(elsewhere)), devices);
    // The project copy held [2] after the move, so finding [1] proves that the save to the other
    // path replaced it.
    EXPECT_EQ(parse(TempExecutableDir::read(project() / "_device_data.json")), devices);

    bool ok = true;
    load("missing.json", &ok);
    EXPECT_FALSE(ok);
}

TEST_F(JsonFileTest, a_failed_save_keeps_the_stored_row) {
    const QJsonDocument first = parse(R"({"v": 1})");
    ASSERT_TRUE(save("_project_data.json", first));
    {
        // Holds the database's write lock from a second connection, so the save cannot begin its
        // transaction. The inner block releases it before the load.
        testsupport::WriteLock lock(mapDb());
        ASSERT_TRUE(lock.held());
        EXPECT_FALSE(save("_project_data.json", parse(R"({"v": 2})")));
        EXPECT_TRUE(warnings.contains("Failed to begin SQLite map transaction: project_data database is locked"));
    }
    EXPECT_EQ(load("_project_data.json"), first);
}

TEST_F(JsonFileTest, the_earlier_area_table_is_folded_in) {
    // The earlier table is created by hand, before any save or load has made the current one.
    ASSERT_EQ(testsupport::execSql(mapDb(), "CREATE TABLE template_file_data (id INTEGER PRIMARY KEY,"
                                            "schema_version INTEGER NOT NULL,payload_json TEXT NOT NULL);"
                                            "INSERT INTO template_file_data VALUES (2, 1, '{\"area_id\":2}');"),
              "");
    EXPECT_EQ(load("_area_2_data.json"), parse(R"({"area_id": 2})"));
    // The count of -1 shows that the old table was dropped after its row had moved.
    EXPECT_EQ(testsupport::rowCount(mapDb(), "template_file_data"), -1);

    // The old table comes back with row 2, which the current table already has, and row 6, which
    // it lacks. Row 2 must keep its current content without "x", and row 6 must move over.
    ASSERT_EQ(testsupport::execSql(mapDb(), "CREATE TABLE template_file_data (id INTEGER PRIMARY KEY,"
                                            "schema_version INTEGER NOT NULL,payload_json TEXT NOT NULL);"
                                            "INSERT INTO template_file_data VALUES (2, 1, '{\"area_id\":2,\"x\":1}');"
                                            "INSERT INTO template_file_data VALUES (6, 1, '{\"area_id\":6}');"),
              "");
    EXPECT_EQ(load("_area_2_data.json"), parse(R"({"area_id": 2})"));
    EXPECT_EQ(load("_area_6_data.json"), parse(R"({"area_id": 6})"));
    EXPECT_EQ(testsupport::rowCount(mapDb(), "template_file_data"), -1);
}

TEST_F(JsonFileTest, all_areas_of_an_area_keyed_name_can_be_read) {
    QList<MapTableDocument> docs;
    // A table without rows is a success with an empty list. A global name is refused instead,
    // since it has no row per area.
    EXPECT_TRUE(readMapTableDocuments(JsonFile("_mesh_to_map_data.json"), docs));
    EXPECT_TRUE(docs.isEmpty());
    EXPECT_FALSE(readMapTableDocuments(JsonFile("_user_data.json"), docs));

    // Area 6 is saved before area 1, so the checks below show that the rows come back in order of
    // id and not of writing.
    for (int area : {6, 1}) {
        currentAreaId = area;
        ASSERT_TRUE(save("_mesh_to_map_data.json", parse(QStringLiteral("{\"k\": \"%1\"}").arg(area).toStdString())));
        ASSERT_TRUE(save("_group_data.json", parse(R"({"groups": []})")));
    }
    ASSERT_TRUE(readMapTableDocuments(JsonFile("_mesh_to_map_data.json"), docs));
    ASSERT_EQ(docs.size(), 2);
    EXPECT_EQ(docs[0].id, 1);
    // The documents come in the same form as from a load: this one taken out of "data", the group
    // document with its area_id.
    EXPECT_EQ(docs[0].document, parse(R"({"k": "1"})"));
    EXPECT_EQ(docs[1].id, 6);
    ASSERT_TRUE(readMapTableDocuments(JsonFile("_group_data.json"), docs));
    EXPECT_EQ(docs[1].document, parse(R"({"area_id": 6, "groups": []})"));
}

// A row walk that SQLite ends with an error must fail: a list cut short would read
// as rows that had gone. The second row's payload raises an error when it is read
// (json() of text that is not JSON, in a generated column).
TEST_F(JsonFileTest, a_row_walk_stopped_by_an_error_fails_instead_of_returning_a_cut_list) {
    legacyMode(false, 9);
    // Rebuilds a table with one good and one broken row. Dropping the table also drops its
    // triggers, which would refuse the broken row. SQLite can add a generated column to an
    // existing table only as a virtual one, computed at each read, so the rows go in without
    // trouble and the error comes in the middle of the walk.
    const auto breakSecondRow = [this](const std::string& table, int first, int second) {
        const std::string a = std::to_string(first), b = std::to_string(second);
        ASSERT_EQ(testsupport::execSql(mapDb(), "DROP TABLE " + table + "; CREATE TABLE " + table +
                                                    " (id INTEGER PRIMARY KEY, schema_version INTEGER NOT NULL, raw "
                                                    "TEXT NOT NULL); INSERT INTO " + table + " VALUES (" + a +
                                                    ", 1, '{\"area_id\": " + a + "}'), (" + b +
                                                    ", 1, '{bad'); ALTER TABLE " + table +
                                                    " ADD COLUMN payload_json TEXT AS (json(raw));"),
                  "");
    };
    // One reader of several rows: prepare stores the broken table, read tells whether the walk
    // counted as a success, and warning is what must be reported.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<bool()> read;
        QString warning;
    };
    const Case cases[] = {
        {"area index",
         [&] {
             // The save creates the database and the table, which the DROP TABLE in breakSecondRow
             // needs.
             ASSERT_TRUE(save("_area_0_data.json", parse(R"({"area_id": 0, "area_name": "Ground"})")));
             breakSecondRow("area_file_data", 0, 3);
         },
         [&] {
             // Counts as a success only with both the flag and a document, so neither of them may
             // hint at a usable index.
             bool ok = false;
             const QJsonDocument index = load("_area_data.json", &ok);
             return ok && !index.isNull();
         },
         QStringLiteral("Failed to read SQLite area index:")},
        {"map rows",
         [&] {
             // The save needs a selected area. The broken row 6 has a higher id than row 1, so a
             // good row has already been read when the error comes.
             currentAreaId = 1;
             ASSERT_TRUE(save("_mesh_to_map_data.json", parse(R"({"k": "1"})")));
             breakSecondRow("mesh_to_map_data", 1, 6);
         },
         [] {
             // The list starts with a marker entry, so a reader that clears or fills it before it
             // fails is noticed.
             QList<MapTableDocument> docs{{42, {}}};
             const bool ok = readMapTableDocuments(JsonFile("_mesh_to_map_data.json"), docs);
             EXPECT_EQ(docs.size(), 1) << "the list given is left as it was";
             return ok;
         },
         QStringLiteral("Failed to read SQLite map rows: mesh_to_map_data")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Preparing also saves and may warn, so the list is emptied before the read whose warning
        // is checked.
        warnings.clear();
        EXPECT_FALSE(c.read());
        EXPECT_TRUE(warnings.contains(c.warning)) << warnings.lines().join('\n').toStdString();
    }
}

}  // namespace
