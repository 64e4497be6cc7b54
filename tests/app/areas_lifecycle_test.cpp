// The area list, switching, creating, duplicating, renaming, deleting and
// closing areas on a project's real storage.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>

#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "support/AreaRig.h"
#include "support/SqliteProbe.h"

namespace {

using apptest::AreaRig;

// The name goes into the JSON unescaped, so it must hold no double quote or backslash. The result
// has no single quote of its own, which lets insertRow put it in an SQL literal.
std::string rowText(int id, const std::string& name, int projectId = 0) {
    return R"({"area_id":)" + std::to_string(id) + R"(,"area_name":")" + name + R"(","project_id":)" +
           std::to_string(projectId) + R"(,"floorplan":"","groups":[],"devices":[]})";
}

// An apostrophe in `name` would end the SQL literal early. The id is written twice, as the row's
// key and as the record's area_id, and the two agree.
std::string insertRow(const std::string& table, int id, const std::string& name) {
    return "INSERT INTO " + table + " (id, schema_version, payload_json) VALUES (" + std::to_string(id) + ", 1, '" +
           rowText(id, name) + "');";
}

std::vector<std::pair<int, QString>> listed(const AreasManager& m) {
    std::vector<std::pair<int, QString>> out;
    for (const AreaRecord& a : m.areas()) out.emplace_back(a.id, a.name);
    return out;
}

// Each call overwrites the same plan.png, so a path from an earlier call then leads to the newer
// picture.
QString writeImage(const AreaRig& rig, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = QString::fromStdString((rig.data().parent_path() / "plan.png").string());
    EXPECT_TRUE(image.save(path));
    return path;
}

TEST(AreasLifecycleTest, RowsLoadInIdOrderAndABlankNameReadsAreaN) {
    AreaRig rig;
    // The rows go in as 5, 0, 2, so the expected 0, 2, 5 cannot come from insertion order. The
    // blank name takes its number from the row's id, not from its place in the list.
    ASSERT_EQ(testsupport::execSql(rig.mapDb(), insertRow("area_file_data", 5, "Roof") +
                                                    insertRow("area_file_data", 0, "Hall") +
                                                    insertRow("area_file_data", 2, "")),
              "");
    rig.manager.loadDataFromJson();
    ASSERT_TRUE(rig.manager.isReady());
    EXPECT_EQ(listed(rig.manager), (std::vector<std::pair<int, QString>>{{0, "Hall"}, {2, "Area 2"}, {5, "Roof"}}));
    EXPECT_EQ(rig.manager.projectAreas().size(), 3);
    // The rows belong to project 0, so with project -1 selected none of them counts as the
    // project's.
    rig.manager.setProjectId(-1);
    EXPECT_TRUE(rig.manager.projectAreas().isEmpty());

    // The index lists the same areas.
    const auto index = testsupport::rowPayload(rig.mapDb(), "area_data", 1);
    // The test wrote no index row, so this one comes from the load, and it holds the name given to
    // the blank row.
    ASSERT_TRUE(index);
    const QJsonArray areas = QJsonDocument::fromJson(QByteArray::fromStdString(*index)).object()["areas"].toArray();
    ASSERT_EQ(areas.size(), 3);
    EXPECT_EQ(areas[1].toObject()["name"].toString(), "Area 2");
}

TEST(AreasLifecycleTest, TheOlderTemplateTableIsRenamedOrMerged) {
    const std::string templateTable =
        "CREATE TABLE template_file_data (id INTEGER PRIMARY KEY, schema_version INTEGER NOT NULL, payload_json TEXT "
        "NOT NULL);";
    {
        AreaRig rig;
        // Only the older table exists here, so its row must come through under its own id. A row
        // count of -1 afterwards means that the table itself is gone, where 0 would mean an empty
        // one.
        ASSERT_EQ(testsupport::execSql(rig.mapDb(), "DROP TABLE IF EXISTS area_file_data;" + templateTable +
                                                        insertRow("template_file_data", 1, "Old hall")),
                  "");
        rig.manager.loadDataFromJson();
        EXPECT_EQ(listed(rig.manager), (std::vector<std::pair<int, QString>>{{1, "Old hall"}}));
        EXPECT_EQ(testsupport::rowCount(rig.mapDb(), "template_file_data"), -1);
    }
    {
        AreaRig rig;
        // Both tables exist and both hold id 0: the newer table's "Hall" wins and "Stale" is
        // dropped, while id 1, missing from the newer table, is taken over.
        ASSERT_EQ(testsupport::execSql(rig.mapDb(), insertRow("area_file_data", 0, "Hall") + templateTable +
                                                        insertRow("template_file_data", 0, "Stale") +
                                                        insertRow("template_file_data", 1, "Lobby")),
                  "");
        rig.manager.loadDataFromJson();
        EXPECT_EQ(listed(rig.manager), (std::vector<std::pair<int, QString>>{{0, "Hall"}, {1, "Lobby"}}));
        EXPECT_EQ(testsupport::rowCount(rig.mapDb(), "template_file_data"), -1);
    }
}

TEST(AreasLifecycleTest, CreatingNamesBlankAreasAndFitsTheFloorPlan) {
    AreaRig rig;
    for (int i = 0; i < 3; ++i) rig.create(QStringLiteral("Area %1").arg(i));
    // The spy starts after the three set-up areas, so the single snapshot it counts belongs to the
    // area created next.
    QSignalSpy snapshots(&rig.manager, &AreasManager::meshProjectSnapshotRequested);
    const int id = rig.create("   ", writeImage(rig, 200, 100));
    ASSERT_EQ(id, 3);
    // The number in the name is 3, which is both the new area's id and the count of areas before
    // it.
    EXPECT_EQ(rig.manager.currentArea().name, "New Layout #3");
    EXPECT_EQ(currentAreaId.load(), 3);
    ASSERT_EQ(snapshots.count(), 1);
    EXPECT_EQ(snapshots[0][0].toInt(), 3);

    const QJsonObject stored = rig.storedRecord(3);
    EXPECT_EQ(stored["area_name"].toString(), "New Layout #3");
    // The default of -1 makes a missing key fail the check; a plain toInt() would read it as 0,
    // the very value expected.
    EXPECT_EQ(stored["project_id"].toInt(-1), 0);
    EXPECT_FALSE(stored.contains("mesh_id"));
    QImage plan;
    ASSERT_TRUE(plan.loadFromData(QByteArray::fromBase64(stored["floorplan"].toString().toLatin1()), "PNG"));
    // The plan is scaled to a width of 5000 with its proportions kept: 200 x 100 grows 25 times to
    // 5000 x 2500. The 10000 x 4000 picture below is halved to 5000 x 2000, so the rule works in
    // both directions.
    EXPECT_EQ(plan.size(), QSize(5000, 2500));
    EXPECT_EQ(rig.map.plan.size(), QSize(5000, 2500));  // and the map shows it

    rig.create("Wide", writeImage(rig, 10000, 4000));
    plan.loadFromData(QByteArray::fromBase64(rig.storedRecord(4)["floorplan"].toString().toLatin1()), "PNG");
    EXPECT_EQ(plan.size(), QSize(5000, 2000));
    EXPECT_EQ(rig.prompts->warnings, QStringList());
}

TEST(AreasLifecycleTest, ADuplicateDropsMeshIdAndKeepsItsNameAsGiven) {
    AreaRig rig;
    const int source = rig.create("Hall");
    QJsonObject legacy = rig.storedRecord(source);
    legacy["mesh_id"] = 7;
    legacy["devices"] = QJsonArray{QJsonObject{{"id", "lamp-1"}}};
    // The record is changed directly in the database, behind the manager's back, because a record
    // made through the manager has no mesh_id to drop.
    ASSERT_EQ(testsupport::execSql(rig.mapDb(), "UPDATE area_file_data SET payload_json = '" +
                                                    QJsonDocument(legacy).toJson(QJsonDocument::Compact).toStdString() +
                                                    "' WHERE id = 0;"),
              "");
    rig.manager.duplicateArea(source, "  Hall copy");
    const int copy = rig.manager.currentArea().id;
    ASSERT_EQ(copy, 1);
    const QJsonObject stored = rig.storedRecord(copy);
    EXPECT_FALSE(stored.contains("mesh_id"));
    EXPECT_EQ(stored["area_id"].toInt(), 1);
    // The leading spaces stay, unlike in renameArea, which trims the name.
    EXPECT_EQ(stored["area_name"].toString(), "  Hall copy");
    EXPECT_EQ(rig.manager.currentArea().name, "  Hall copy");
    // The lamp was written only to storage and never put on the map, so finding it here shows that
    // the copy was made from the stored record.
    EXPECT_EQ(rig.map.nodes.size(), 1);  // the copy's map is the stored source map
}

TEST(AreasLifecycleTest, DeletingTheOpenAreaClosesItFirstAndArchivesItsState) {
    AreaRig rig;
    rig.create("Hall");
    // This leaves a change on the map that is not yet saved when the area is deleted.
    rig.map.addDevice("lamp");
    std::vector<std::string> order;
    QObject::connect(&rig.manager, &AreasManager::currentAreaChanged,
                     [&](int id) { order.push_back("current " + std::to_string(id)); });
    QObject::connect(&rig.manager, &AreasManager::areaListChanged, [&] { order.push_back("list"); });
    QObject::connect(&rig.manager, &AreasManager::areaRemoved,
                     [&](int id) { order.push_back("removed " + std::to_string(id)); });

    ASSERT_TRUE(rig.manager.deleteArea(0));
    // Listeners hear that no area is open before the list changes, and of the removal last, so a
    // handler of areaRemoved does not find the deleted area still current.
    EXPECT_EQ(order, (std::vector<std::string>{"current -1", "list", "removed 0"}));
    EXPECT_EQ(rig.guardCalls.back(), std::make_pair(true, true));
    EXPECT_EQ(rig.manager.currentArea().id, -1);
    EXPECT_EQ(currentAreaId.load(), -1);
    EXPECT_TRUE(rig.map.nodes.isEmpty());
    EXPECT_TRUE(rig.manager.areas().isEmpty());
    EXPECT_TRUE(rig.storedRecord(0).isEmpty());
    // A delayed save of the lamp that outlived the deletion would write the record again and bring
    // the area back.
    rig.time->advance(5000);  // nothing is left to save back
    EXPECT_TRUE(rig.storedRecord(0).isEmpty());

    const QStringList archives =
        QDir(QString::fromStdString(rig.project(0).string())).entryList({"deleted_mesh_*.json"}, QDir::Files);
    ASSERT_EQ(archives.size(), 1);
    // The name differs from run to run, so only its shape can be checked: groups of 8, 6 and 3
    // digits, then 32 lower-case hex digits.
    EXPECT_TRUE(QRegularExpression("^deleted_mesh_\\d{8}_\\d{6}_\\d{3}_[0-9a-f]{32}\\.json$").match(archives[0]).hasMatch())
        << archives[0].toStdString();
}

TEST(AreasLifecycleTest, ARefusingGuardChangesNothing) {
    AreaRig rig;
    rig.create("Hall");
    rig.create("Lobby");
    // Lobby, id 1, was created last and is the open area, so the lamp is an unsaved change of
    // Lobby's.
    rig.map.addDevice("lamp");
    const auto before = listed(rig.manager);
    const QJsonArray shown = rig.map.nodes;
    // From here on the guard answers no, and each of the six calls below has to stop before it
    // touches the list, the map or the storage.
    rig.guardAnswer = false;

    rig.manager.createArea("New", {});
    rig.manager.duplicateArea(0, "Copy");
    EXPECT_FALSE(rig.manager.deleteArea(0));
    EXPECT_FALSE(rig.manager.loadArea(0));
    rig.manager.setCurrentArea("Hall", 0, true);
    rig.manager.closeArea();

    EXPECT_EQ(listed(rig.manager), before);
    EXPECT_EQ(rig.manager.currentArea().id, 1);
    EXPECT_EQ(currentAreaId.load(), 1);
    EXPECT_EQ(rig.map.nodes, shown);
    // A new area or a copy would have received id 2, the next free one.
    EXPECT_TRUE(rig.storedRecord(2).isEmpty());
    EXPECT_FALSE(rig.storedRecord(0).isEmpty());
    EXPECT_EQ(rig.prompts->warnings, QStringList());
    // The map kept by the refused close is still saved as its own area's.
    EXPECT_TRUE(rig.manager.isDirty());
    rig.time->advance(AreasManager::kAutosaveDelayMs);
    // The refused calls named area 0, so this also shows that the save did not go to the wrong
    // record.
    EXPECT_EQ(rig.storedRecord(1)["devices"].toArray(), shown);
}

TEST(AreasLifecycleTest, AFailedLoadKeepsThePreviousAreaAndItsMap) {
    AreaRig rig;
    rig.create("Hall");
    rig.map.addDevice("lamp");
    QSignalSpy snapshots(&rig.manager, &AreasManager::meshProjectSnapshotRequested);
    QSignalSpy current(&rig.manager, &AreasManager::currentAreaChanged);

    // Switching starts with Hall open and the lamp unsaved; the target has no record, so the
    // switch has to be undone after it has begun.
    rig.manager.setCurrentArea("Ghost", 9, true);  // no record
    EXPECT_EQ(rig.manager.currentArea().id, 0);
    EXPECT_EQ(currentAreaId.load(), 0);
    // Listeners are told nothing, because from the outside the open area never changed.
    EXPECT_EQ(current.count(), 0);
    ASSERT_EQ(snapshots.count(), 1);  // the previous area's backend runs again
    EXPECT_EQ(snapshots[0][0].toInt(), 0);
    EXPECT_FALSE(rig.manager.loadArea(9));
    EXPECT_EQ(currentAreaId.load(), 0);

    // The autosave that is still due must write the lamp to area 0; using the failed target's id
    // would create a record 9.
    rig.time->advance(AreasManager::kAutosaveDelayMs);
    EXPECT_TRUE(rig.storedRecord(9).isEmpty());
    EXPECT_EQ(rig.storedRecord(0)["devices"].toArray().size(), 1);
}

TEST(AreasLifecycleTest, RenamingTrimsAndUpdatesTheLabelAndIndex) {
    AreaRig rig;
    // A plain QObject is enough as the label: the manager reaches it through the properties "text"
    // and "enabled", which Qt adds dynamically when the class does not declare them.
    QObject label;
    rig.manager.setAreaLabel(&label);
    rig.create("Hall");
    EXPECT_EQ(label.property("text").toString(), "Hall");
    EXPECT_TRUE(label.property("enabled").toBool());

    // The name is trimmed before it is checked, so spaces alone count as blank. The next call
    // fails because there is no area 4.
    EXPECT_FALSE(rig.manager.renameArea(0, "   "));
    EXPECT_FALSE(rig.manager.renameArea(4, "Lobby"));
    EXPECT_TRUE(rig.manager.renameArea(0, "  Lobby "));
    // A rename has to reach four places, checked in turn: the open area, its label, the stored
    // record and the index row.
    EXPECT_EQ(rig.manager.currentArea().name, "Lobby");
    EXPECT_EQ(label.property("text").toString(), "Lobby");
    EXPECT_EQ(rig.storedRecord(0)["area_name"].toString(), "Lobby");
    const auto index = testsupport::rowPayload(rig.mapDb(), "area_data", 1);
    ASSERT_TRUE(index);
    EXPECT_NE(index->find("Lobby"), std::string::npos);

    rig.manager.closeArea();
    EXPECT_EQ(label.property("text").toString(), "");
    EXPECT_FALSE(label.property("enabled").toBool());
}

TEST(AreasLifecycleTest, WithoutTheSqliteBackendTheManagerStaysNotReady) {
    AreaRig rig;
    rig.create("Hall");
    rig.map.addDevice("lamp");
    rig.writeData("../DB_Config.json", R"({"useSqliteDb": false})");
    // The new setting takes effect only after the configuration is read again, so this has to come
    // between writing the file and loading.
    reloadDatabaseConfigForTesting();
    rig.manager.loadDataFromJson();
    EXPECT_FALSE(rig.manager.isReady());
    EXPECT_EQ(rig.prompts->warnings,
              QStringList{"Area migration: Separate area storage requires the SQLite backend in DB_Config.json."});
    rig.manager.createArea("Lobby", {});
    // The list is empty altogether: Hall, created while SQLite was on, is gone from it after the
    // failed load, and Lobby was not added.
    EXPECT_TRUE(rig.manager.areas().isEmpty());
    // Closing still leaves no area current over the cleared map.
    rig.manager.closeArea();
    EXPECT_EQ(rig.manager.currentArea().id, -1);
    EXPECT_EQ(currentAreaId.load(), -1);
    // With no area open and the storage not ready, a save reports failure instead of writing the
    // cleared map anywhere.
    EXPECT_FALSE(rig.manager.saveArea(false, false));
}

}  // namespace
