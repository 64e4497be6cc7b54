/*
 * Creates, opens and deletes areas in a project database under a temporary folder, then reads the
 * rows back with SQL to see what was really stored. A test reaches its starting point through
 * create() or by writing rows by hand, and then compares rows, ids and messages. Refusals mostly
 * go through expectRefused, which dumps the database before and after the call so that a half-done
 * change shows up. The calls of a test share the fixture's error string, so a message has to be
 * checked before the next call.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/AreaLifecycle.h"
#include "storage/NetworkModelJson.h"
#include "storage/ProjectSqliteDb.h"
#include "support/MeshDb.h"

namespace fs = std::filesystem;

namespace {

using testsupport::MeshDbTest;
using testsupport::TempExecutableDir;

// The stored payload is compared with this text byte for byte, so the order of the keys matters.
// The name goes in unescaped and must not hold quotes or backslashes.
std::string record(int id, const std::string& name = "Hall") {
    return R"({"area_id":)" + std::to_string(id) + R"(,"area_name":")" + name +
           R"(","devices":[],"floorplan":"","groups":[],"project_id":0})";
}

class AreaLifecycleTest : public MeshDbTest {
protected:
    std::string error;

    // Creates the next area and returns its id.
    int create(const std::string& name = "Hall", int source = -1) {
        // createArea refuses an id other than the next free one, so the id is asked for right
        // before it is used. A failed creation is reported, but the id is still returned.
        const int id = nextAreaId();
        EXPECT_TRUE(createArea(id, record(id, name), error, source)) << error;
        return id;
    }
    std::string archive(const std::string& name) const { return (exe.project(0) / "archive" / name).string(); }
    // Runs a refused operation and checks that it changed nothing.
    template <typename Op>
    void expectRefused(Op op, const std::string& text) {
        // The project must be migrated before this dump is taken. Otherwise the migration that the
        // operation sets off would count as a change.
        const std::string before = dump();
        EXPECT_FALSE(op());
        EXPECT_EQ(error, text);
        EXPECT_EQ(dump(), before) << text;
    }
};

// Area 0 stands for the state a project had before it knew areas. The first creation therefore
// gets id 0, not 1, and sets the adopted flag, which ends legacy mode.
TEST_F(AreaLifecycleTest, a_new_project_runs_its_single_legacy_state_until_an_area_is_created) {
    EXPECT_TRUE(isLegacySingleMeshMode());
    EXPECT_EQ(nextAreaId(), 0);
    EXPECT_TRUE(requireOpenArea(0, error)) << error;
    EXPECT_NE(value("SELECT payload_json FROM project_state WHERE id=0;"), "");
    EXPECT_FALSE(requireOpenArea(-1, error));
    EXPECT_EQ(error, "");

    EXPECT_EQ(create(), 0);
    EXPECT_FALSE(isLegacySingleMeshMode());
    EXPECT_EQ(nextAreaId(), 1);
    EXPECT_EQ(value("SELECT adopted FROM area_lifecycle;"), "1");
}

TEST_F(AreaLifecycleTest, created_area_has_all_its_rows) {
    ASSERT_TRUE(requireOpenArea(0, error));
    const int first = create("First");
    const int second = create("Second");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(value("SELECT payload_json FROM area_map.area_file_data WHERE id=1;"), record(1, "Second"));
    EXPECT_EQ(value("SELECT payload_json FROM area_map.group_data WHERE id=1;"), R"({"area_id":1,"groups":[]})");
    EXPECT_EQ(value("SELECT payload_json FROM area_map.mesh_to_map_data WHERE id=1;"), R"({"area_id":1,"data":[]})");
    EXPECT_EQ(value("SELECT payload_json FROM area_map.config_input_map_data WHERE id=1;"), R"({"area_id":1,"data":[]})");
    // Each area has a network of its own.
    ProjectSqliteDb a(areaStoreDescriptor(0));
    // Both stores are opened side by side to compare their first network keys; at(0) throws, and
    // so fails the test, if an area was created without one.
    ProjectSqliteDb b(areaStoreDescriptor(1));
    ASSERT_TRUE(a.load());
    ASSERT_TRUE(b.load());
    EXPECT_NE(a.netKeys().at(0).netKey, b.netKeys().at(0).netKey);
    EXPECT_TRUE(requireOpenArea(1, error)) << error;
}

// Creating area 0 must take over the rows that exist and add those that are missing: the group row
// written here survives, while the mesh_to_map_data row, which the test never writes, appears with
// an empty list.
TEST_F(AreaLifecycleTest, legacy_area_0_keeps_its_state_and_map_rows) {
    createSchema();
    putState(0, stateJson(0, keyText(0), {uuidText(0)}));
    sql(R"(INSERT INTO area_map.group_data VALUES(0,1,'{"area_id":0,"groups":[{"name":"old"}]}');)");
    const std::string state = value("SELECT payload_json FROM project_state WHERE id=0;");
    EXPECT_EQ(create(), 0);
    EXPECT_EQ(value("SELECT payload_json FROM project_state WHERE id=0;"), state);
    EXPECT_EQ(value("SELECT payload_json FROM area_map.group_data WHERE id=0;"),
              R"({"area_id":0,"groups":[{"name":"old"}]})");
    EXPECT_EQ(value("SELECT payload_json FROM area_map.mesh_to_map_data WHERE id=0;"), R"({"area_id":0,"data":[]})");
}

TEST_F(AreaLifecycleTest, refused_creations_change_nothing) {
    ASSERT_EQ(nextAreaId(), 0);  // migrated
    expectRefused([&] { return createArea(1, record(1), error, -1); }, "Area ID allocation changed; retry creation.");
    expectRefused([&] { return createArea(-1, record(-1), error, -1); }, "Area ID allocation changed; retry creation.");
    // The id is the right one, but the record names area 3. The mismatch is found inside the
    // transaction, which has to roll back.
    expectRefused([&] { return createArea(0, record(3), error, -1); },
                  "Area transaction could not be completed; database rows were left unchanged.");
    expectRefused([&] { return createArea(0, "[]", error, -1); },
                  "Area transaction could not be completed; database rows were left unchanged.");
    expectRefused([&] { return createArea(0, record(0), error, 5); }, "Source area group data is unavailable.");
    // Inserted outside expectRefused, so that the row is already part of the dump taken before the
    // call. Its groups value is an object where a list is needed.
    sql(R"(INSERT INTO area_map.group_data VALUES(5,1,'{"area_id":5,"groups":{}}');)");
    expectRefused([&] { return createArea(0, record(0), error, 5); }, "Source area group data is invalid.");

    // An adopted project whose row 0 exists without an area record.
    putState(0, stateJson(0, keyText(0)));
    // With the flag set, a state row alone is enough to occupy id 0. With the flag cleared again
    // below, it is the area record that occupies it.
    sql("UPDATE area_lifecycle SET adopted=1;");
    expectRefused([&] { return createArea(0, record(0), error, -1); }, "Area ID is already allocated.");
    sql("UPDATE area_lifecycle SET adopted=0;");
    putAreaRecord(0, R"({"area_id":0})");
    expectRefused([&] { return createArea(0, record(0), error, -1); }, "Area ID is already allocated.");
}

TEST_F(AreaLifecycleTest, a_source_area_lends_its_whole_group_data) {
    const int source = create("Source");
    // The extra key shows that the source's object is copied as a whole. In the copy just area_id
    // is replaced, here 0 by 1.
    sql(R"(UPDATE area_map.group_data SET payload_json='{"area_id":0,"extra":7,"groups":[{"name":"G"}]}' WHERE id=0;)");
    const int copy = create("Copy", source);
    EXPECT_EQ(value("SELECT payload_json FROM area_map.group_data WHERE id=" + std::to_string(copy) + ";"),
              R"({"area_id":1,"extra":7,"groups":[{"name":"G"}]})");
}

TEST_F(AreaLifecycleTest, deletion_archives_the_state_byte_for_byte_then_removes_every_row) {
    create("Keep");
    const int id = create("Gone");
    sql("INSERT INTO area_application_keys VALUES(1,1,0,0);");
    // State and key have to be read before the deletion, since the row they come from is gone
    // afterwards.
    const std::string state = value("SELECT payload_json FROM project_state WHERE id=1;");
    picojson::object parsed;
    ASSERT_TRUE(parseJsonObject(state, parsed));
    const std::string key = singleNetKeyText(parsed);

    const std::string path = archive("deleted_mesh_20240101_000000_000_0123456789abcdef0123456789abcdef.json");
    ASSERT_TRUE(deleteArea(id, path, error)) << error;
    EXPECT_EQ(TempExecutableDir::read(path), state);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    for (const char* table : {"project_state", "area_map.area_file_data", "area_map.group_data",
                              "area_map.mesh_to_map_data", "area_map.config_input_map_data"}) {
        EXPECT_EQ(value(std::string("SELECT count(*) FROM ") + table + " WHERE id=1;"), "0") << table;
    }
    EXPECT_EQ(value("SELECT count(*) FROM area_application_keys;"), "0");
    // The key outlives its area in removed_netkeys, together with the id of the area that used it.
    EXPECT_EQ(value("SELECT area_id FROM removed_netkeys WHERE netkey_value='" + key + "';"), "1");
    EXPECT_EQ(nextAreaId(), 2);  // the id never comes back

    // The retired key can serve no other area.
    std::string err;
    DbSession s(err, false);
    EXPECT_FALSE(s.checkNetKeyAvailable(2, key));
    EXPECT_EQ(err, "Network key has already been retired, or its history cannot be read.");
}

TEST_F(AreaLifecycleTest, refused_deletions_change_nothing) {
    const int id = create();
    const std::string taken = archive("taken.json");
    TempExecutableDir::write(taken, "old");
    expectRefused([&] { return deleteArea(id, taken, error); }, "Archive path already exists or cannot be created.");
    EXPECT_EQ(TempExecutableDir::read(taken), "old");
    // The parent of this path is a regular file, so no folder can be made there.
    expectRefused([&] { return deleteArea(id, taken + "/below.json", error); },
                  "Archive path already exists or cannot be created.");
    // 250 letters still fit the 255 bytes that common Linux file systems allow for a name, so this
    // refusal comes from the saving step and has a message of its own.
    const std::string tooLong = archive(std::string(250, 'a'));
    expectRefused([&] { return deleteArea(id, tooLong, error); },
                  "Mesh archive could not be saved; area was not deleted.");
    expectRefused([&] { return deleteArea(7, archive("seven.json"), error); },
                  "Cannot archive missing mesh state; area was not deleted.");
    EXPECT_FALSE(fs::exists(archive("seven.json")));
    // Filled beforehand, so that a call that leaves the string untouched is noticed.
    error = "x";
    EXPECT_FALSE(deleteArea(-1, archive("neg.json"), error));
    EXPECT_EQ(error, "");

    ASSERT_TRUE(deleteArea(id, archive("first.json"), error));
    // The archive name is a new one, so the refusal is due to the missing state and not to a path
    // already taken.
    expectRefused([&] { return deleteArea(id, archive("second.json"), error); },
                  "Cannot archive missing mesh state; area was not deleted.");
}

TEST_F(AreaLifecycleTest, a_state_of_another_area_is_archived_but_not_deleted) {
    const int id = create();
    // The row holds a state that names another area (written before the triggers existed).
    sql("DROP TRIGGER project_state_identity_update;");
    sql("UPDATE project_state SET payload_json='{\"id\":9}' WHERE id=0;");
    createSchema();
    const std::string tampered = dump();
    EXPECT_FALSE(deleteArea(id, archive("x.json"), error));
    EXPECT_EQ(error, "Area transaction could not be completed; database rows were left unchanged.");
    // The archive is written before the rows are removed, so it is there even though the
    // transaction then fails.
    EXPECT_EQ(TempExecutableDir::read(archive("x.json")), "{\"id\":9}");
    EXPECT_EQ(dump(), tampered);  // the archive stays, every row too
}

TEST_F(AreaLifecycleTest, an_adopted_project_needs_an_area_record_for_area_0) {
    ASSERT_TRUE(requireOpenArea(0, error));
    const int id = create();
    ASSERT_TRUE(deleteArea(id, archive("a.json"), error));
    const std::string before = dump();
    // In a new project this same call succeeds and leaves a state in row 0. After adoption it must
    // not bring a deleted area 0 back.
    EXPECT_FALSE(requireOpenArea(0, error));
    EXPECT_EQ(error, "No area is open; select or create an area before starting mesh operations.");
    EXPECT_EQ(dump(), before);
    EXPECT_FALSE(isLegacySingleMeshMode());
}

TEST_F(AreaLifecycleTest, a_refused_migration_blocks_every_lifecycle_question) {
    createSchema();
    // The area record exists but no project_state row does, which the migration refuses to settle
    // by itself.
    putAreaRecord(0, R"({"area_id":0,"mesh_id":7})");
    // False is also the answer when the migration fails, so it does not prove that the project was
    // adopted.
    EXPECT_FALSE(isLegacySingleMeshMode());
    EXPECT_EQ(nextAreaId(), -1);
    EXPECT_FALSE(requireOpenArea(0, error));
    EXPECT_EQ(error, "An existing area references missing mesh state; migration requires review.");
    EXPECT_FALSE(createArea(0, record(0), error, -1));
    EXPECT_EQ(error, "An existing area references missing mesh state; migration requires review.");
}

}  // namespace
