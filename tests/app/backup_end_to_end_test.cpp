// A project with nodes commissioned through the real wrapper over the
// simulated mesh goes through a protected backup: exported, removed from the
// catalogue and the disk, imported and opened again with the same network.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/BackupOperations.h"
#include "sim/SimComposition.h"
#include "storage/AreaLifecycle.h"
#include "storage/NetworkModelJson.h"
#include "storage/ProjectSqliteDb.h"
#include "support/BackupFixture.h"
#include "support/SqliteProbe.h"
#include "uisupport/WrapperMesh.h"

namespace fs = std::filesystem;

namespace {

// The group address 49153 is 0xC001, the same group the test later adds to the mesh network.
const std::string kAreaRecord =
    R"({"area_id":0,"area_name":"Hall","devices":[{"id":"lamp-1","x":120,"y":80}],"floorplan":"iVBORw0KGgo=",)"
    R"("groups":[{"address":49153,"name":"Hall lights"}],"project_id":0})";

// The parts of a network model the test compares, copied out of a database so that they stay valid
// after it is closed or changed.
struct Network {
    std::vector<NodeRecord> nodes;
    std::vector<NetKeyRecord> netKeys;
    std::vector<AppKeyRecord> appKeys;
    std::vector<GroupRecord> groups;
};

Network networkOf(const ProjectDatabase& db) { return {db.nodes(), db.netKeys(), db.appKeys(), db.listGroups()}; }

// The wrapper's network model, saved as its JSON text, becomes the mesh state
// of the project's area (the state a host on the project's databases would write).
void storeInArea(ProjectDatabase& source, const std::string& modelPath, const fs::path& meshDb, int area) {
    // flush() runs first, and a false from it is accepted as long as nothing is left unsaved
    // afterwards.
    ASSERT_TRUE(source.flush() || !source.isDirty());
    ASSERT_TRUE(source.foldChanges());  // the file's text alone then holds the model
    picojson::object doc;
    ASSERT_TRUE(parseJsonObject(testsupport::TempExecutableDir::read(modelPath), doc));
    // The saved model carries its own ids. They are overwritten so that the document matches the
    // area row and project 0 that it is stored under.
    doc["id"] = picojson::value(int64_t{area});
    doc["project_id"] = picojson::value(int64_t{0});
    const std::string text = serializeJson(picojson::value(doc), false);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(meshDb.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "UPDATE project_state SET payload_json=? WHERE id=?;", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, area);
    // An UPDATE that matches no row also ends with SQLITE_DONE, so the change count is what proves
    // that the area's row existed and took the model.
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Opens the area's store afresh on each call, so the result comes from the disk and not from an
// object that was already loaded. It returns a value, which rules out ASSERT macros here.
Network storedNetwork(int area) {
    ProjectSqliteDb db(areaStoreDescriptor(area));
    EXPECT_TRUE(db.load());
    return networkOf(db);
}

// Nodes are compared whole, keys by their key bytes, and groups by address and name, all in stored
// order. Sizes are asserted before each loop so that no index runs past the shorter list.
void expectSame(const Network& a, const Network& b) {
    EXPECT_EQ(a.nodes, b.nodes);
    ASSERT_EQ(a.netKeys.size(), b.netKeys.size());
    for (std::size_t i = 0; i < a.netKeys.size(); ++i) EXPECT_EQ(a.netKeys[i].netKey, b.netKeys[i].netKey);
    ASSERT_EQ(a.appKeys.size(), b.appKeys.size());
    for (std::size_t i = 0; i < a.appKeys.size(); ++i) EXPECT_EQ(a.appKeys[i].key, b.appKeys[i].key);
    ASSERT_EQ(a.groups.size(), b.groups.size());
    for (std::size_t i = 0; i < a.groups.size(); ++i) {
        EXPECT_EQ(a.groups[i].address, b.groups[i].address);
        EXPECT_EQ(a.groups[i].name, b.groups[i].name);
    }
}

TEST(BackupEndToEnd, ACommissionedProjectComesBackFromItsProtectedBackup) {
    apptest::BackupFixture files;
    std::string error;
    // The area has to exist before the model is stored, because storeInArea updates a row and does
    // not insert one.
    ASSERT_TRUE(createArea(nextAreaId(), kAreaRecord, error, -1)) << error;

    uitest::WrapperMesh m;
    m.addNode({.composition = sim::SimComposition::ctlLight(2), .uuidTag = 1});
    m.addNode({.composition = sim::SimComposition::switchNode(), .uuidTag = 2});
    ASSERT_TRUE(m.openDongle());
    const uint16_t light = m.commission(0);
    const uint16_t button = m.commission(1);
    ASSERT_NE(light, 0);
    ASSERT_NE(button, 0);
    m.wrapper().dbAddGroup(0xC001, "Hall lights");
    m.drain();
    const Network commissioned = networkOf(*m.harness->db);
    ASSERT_EQ(commissioned.nodes.size(), 2u);
    ASSERT_EQ(commissioned.groups.size(), 1u);
    storeInArea(*m.harness->db, m.harness->modelPath(), files.project(0) / "mesh_db.sqlite", 0);
    // Checked before the export, so that a difference found after the import comes from the backup
    // and not from storing the model.
    const Network before = storedNetwork(0);
    expectSame(before, commissioned);
    const auto mapBefore = testsupport::rowPayload(files.project(0) / "map_db.sqlite", "area_file_data", 0);
    // Without this check, a payload missing both before and after the import would compare as
    // equal at the end.
    ASSERT_TRUE(mapBefore);

    const QString backup = files.q(files.out("hall.zip"));
    const BackupResult exported = exportProjectBackup(backup, "installer's password");
    ASSERT_TRUE(exported.ok) << exported.error.toStdString();
    // The catalogue entry and the folder both go, so whatever is found after the import can only
    // have come from the archive.
    ASSERT_TRUE(files.manager.removeProject(0));
    fs::remove_all(files.project(0));

    const BackupResult imported = importProjectBackup(backup, "installer's password");
    ASSERT_TRUE(imported.ok) << imported.error.toStdString();
    // A new manager has to find the project through the catalogue on disk. The fixture's manager
    // still holds state from before the import.
    ProjectsManager reopened;
    reopened.initialize();
    ASSERT_EQ(reopened.currentProjectId(), 0);
    EXPECT_EQ(reopened.currentProject().name, "Project 0");

    const Network after = storedNetwork(0);
    expectSame(after, before);
    // Nodes are stored in the order they were commissioned, so index 0 is the light and index 1
    // the switch.
    EXPECT_EQ(after.nodes[0].unicast, light);
    EXPECT_EQ(after.nodes[1].unicast, button);
    EXPECT_FALSE(after.nodes[0].appKeyIndexes.empty());  // configured, not only provisioned
    EXPECT_EQ(testsupport::rowPayload(files.project(0) / "map_db.sqlite", "area_file_data", 0), mapBefore);
}

}  // namespace
