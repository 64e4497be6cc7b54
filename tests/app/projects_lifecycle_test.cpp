/*
 * Follows projects through start-up, creation, renaming, removal and opening, on real SQLite files
 * in a data folder. Tests prepare the folder first, then call initialize, or loadCatalog followed
 * by single operations, and look at the result from three sides: the manager's state, its signals
 * and what is on disk. The helpers at the top read permissions, table definitions and folder
 * creation directly from the system, so those checks do not depend on the manager's own answers.
 * The global current project index and folder name are checked too, because they have to move
 * together with the manager.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>

#include <filesystem>
#include <string>

#include "app/ProjectDatabases.h"
#include "app/ProjectsManager.h"
#include "storage/DataFolders.h"
#include "support/ProjectFixture.h"
#include "support/SqliteProbe.h"

namespace fs = std::filesystem;
using apptest::catalogEntry;
using apptest::catalogText;

namespace {

// Keeps the permission bits and drops the file type. If stat fails, the zeroed struct gives 0,
// which matches none of the expected modes.
unsigned mode(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Returns the CREATE statement as SQLite keeps it in its schema table, or an empty string when the
// file does not open or has no such table. Opening read-only means that a missing database is not
// created by looking for it.
std::string tableSql(const fs::path& db, const std::string& table) {
    sqlite3* h = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, "SELECT sql FROM sqlite_master WHERE name=?;", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    // SQLite usually hands out a handle even when opening fails, so the close is outside the
    // condition; closing a null handle does nothing. The statement is finalized before this, as an
    // open one would keep the connection from closing.
    sqlite3_close(h);
    return out;
}

// Names of the folders made in `dir` while the watch lived, in order.
class FolderWatch {
public:
    // Non-blocking mode lets created() stop once the queue is empty: read then returns -1 instead
    // of waiting for another event.
    explicit FolderWatch(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK)) {
        // A folder renamed into place raises a move event, not a create event, so just the name it
        // was first made under is recorded.
        inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_ONLYDIR);
    }
    ~FolderWatch() { close(fd_); }
    std::vector<std::string> created() const {
        std::vector<std::string> names;
        // The buffer is read through inotify_event pointers and needs that type's alignment, which
        // a plain char array does not promise.
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0) {
            // One read can deliver several events of different sizes. Each is a fixed header
            // followed by len bytes of padded name, so the step to the next event has to add both.
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if ((e->mask & IN_ISDIR) && e->len) names.emplace_back(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }

private:
    int fd_;
};

// The spies are declared after the manager they listen to, so they connect once it exists and go
// away before it does. Nothing is loaded up front; each test chooses between initialize and
// loadCatalog.
class ProjectLifecycleTest : public ::testing::Test {
protected:
    // A catalogue of available projects with the given ids, each with its databases.
    void catalogWith(int nextId, std::initializer_list<int> ids) {
        std::string entries;
        for (int id : ids) {
            entries += (entries.empty() ? "" : ",") + catalogEntry(id, "P" + std::to_string(id));
            files.makeProjectDatabases(id);
        }
        files.writeData("projects.json", catalogText(nextId, entries));
    }

    apptest::ProjectFixture files;
    ProjectsManager manager;
    QSignalSpy opened{&manager, &ProjectsManager::projectOpened};
    QSignalSpy closed{&manager, &ProjectsManager::projectClosed};
};

TEST_F(ProjectLifecycleTest, FirstStartBuildsAndOpensProject0) {
    // The watch has to exist before initialize, because inotify reports nothing that happened
    // earlier.
    const FolderWatch watch(files.data());
    manager.initialize();
    const std::vector<std::string> made = watch.created();
    ASSERT_EQ(made.size(), 1u);  // the staging folder, renamed afterwards
    // The staging name carries the project id and a lower-case UUID without braces. The leading
    // dot and the .tmp ending set it apart from a finished project folder.
    EXPECT_TRUE(QRegularExpression("^\\.project-0-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp$")
                    .match(QString::fromStdString(made[0]))
                    .hasMatch())
        << made[0];
    ASSERT_EQ(manager.currentProjectId(), 0) << manager.lastError().toStdString();
    EXPECT_EQ(manager.currentProject().name, "Project 0");
    EXPECT_EQ(manager.currentProject().description, "The first Mesh project");
    ASSERT_EQ(opened.count(), 2);  // the creation's open, then the start-up's own
    EXPECT_EQ(opened[1][0].toInt(), 0);
    EXPECT_EQ(files.readJson("projects.json").value("nextProjectId").toInt(), 1);
    EXPECT_EQ(currentProjectIndex(), 0);
    EXPECT_EQ(projectFolderName(), "Project0");

    const fs::path map = files.project(0) / "map_db.sqlite";
    const fs::path mesh = files.project(0) / "mesh_db.sqlite";
    // The definitions are compared as exact text, so even a changed space in the CREATE statement
    // fails here.
    EXPECT_EQ(tableSql(map, "project_data"),
              "CREATE TABLE project_data(id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,payload_json TEXT NOT NULL)");
    EXPECT_EQ(tableSql(map, "area_file_data"),
              "CREATE TABLE area_file_data(id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,payload_json TEXT NOT NULL)");
    EXPECT_EQ(tableSql(mesh, "project_state"),
              "CREATE TABLE project_state(id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,payload_json TEXT NOT NULL)");
    // The creation time depends on the run, so it is taken from the manager. The database must
    // hold the same value, in compact JSON with sorted keys.
    const std::string created = manager.currentProject().created.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(testsupport::rowPayload(map, "project_data", 1).value_or(""),
              "{\"project\":{\"created\":\"" + created +
                  "\",\"description\":\"The first Mesh project\",\"id\":0,\"name\":\"Project 0\"}}");
    EXPECT_EQ(testsupport::rowCount(mesh, "project_state"), 0);

    EXPECT_EQ(mode(files.project(0)), 0700u);
    EXPECT_EQ(mode(map), 0600u);
    EXPECT_EQ(mode(mesh), 0600u);
    // No staging folder may remain: a search limited to position 0 gives 0 for a name that starts
    // with the prefix.
    for (const auto& entry : fs::directory_iterator(files.data()))
        EXPECT_NE(entry.path().filename().string().rfind(".project-", 0), 0u) << entry.path();
}

TEST_F(ProjectLifecycleTest, PayloadQuotesAreBoundNotSpliced) {
    manager.initialize();
    // The name holds bare quotes, and the description would end the statement and drop the table
    // if it were pasted into the SQL. Reading the row back shows that the table is still there and
    // both texts were stored as data.
    ASSERT_TRUE(manager.createProject("O'Brien's", "it's'); DROP TABLE project_data;--"));
    const auto payload = testsupport::rowPayload(files.project(1) / "map_db.sqlite", "project_data", 1);
    ASSERT_TRUE(payload);
    EXPECT_NE(payload->find("\"name\":\"O'Brien's\""), std::string::npos);
    EXPECT_NE(payload->find("DROP TABLE"), std::string::npos);
}

TEST_F(ProjectLifecycleTest, ExistingProject0IsAdoptedUntouched) {
    files.makeProjectDatabases(0);
    // The bytes are taken before start-up, so that any write to the adopted database shows up,
    // even one that leaves its rows equal.
    const std::string mapBytes = testsupport::TempExecutableDir::read(files.project(0) / "map_db.sqlite");
    manager.initialize();
    EXPECT_EQ(manager.currentProjectId(), 0);
    ASSERT_EQ(manager.projects().size(), 1);
    EXPECT_EQ(manager.projects()[0].name, "Project 0");
    EXPECT_EQ(manager.nextProjectId(), 1);
    EXPECT_EQ(testsupport::TempExecutableDir::read(files.project(0) / "map_db.sqlite"), mapBytes);
}

TEST_F(ProjectLifecycleTest, Project0WithOnlyTheMeshDatabaseIsCompletedAndAdopted) {
    // The mesh host writes its database before the catalogue starts.
    files.makeProjectDatabases(0);
    fs::remove(files.project(0) / "map_db.sqlite");
    const std::string meshBytes = testsupport::TempExecutableDir::read(files.project(0) / "mesh_db.sqlite");
    manager.initialize();
    EXPECT_EQ(manager.currentProjectId(), 0);
    ASSERT_EQ(manager.projects().size(), 1);
    EXPECT_TRUE(fs::exists(files.project(0) / "map_db.sqlite"));
    // Only the missing map database may be built; the mesh database that was already there keeps
    // its bytes.
    EXPECT_EQ(testsupport::TempExecutableDir::read(files.project(0) / "mesh_db.sqlite"), meshBytes);
}

TEST_F(ProjectLifecycleTest, DamagedProject0IsNotAdopted) {
    files.makeProjectDatabases(0);
    testsupport::TempExecutableDir::write(files.project(0) / "mesh_db.sqlite", "not a database");
    manager.initialize();
    EXPECT_EQ(manager.currentProjectId(), -1);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_FALSE(manager.catalogUsable());
    EXPECT_EQ(manager.lastError(), "Existing Project0 data could not be safely migrated.");
    EXPECT_FALSE(manager.createProject("New", ""));
    // A refused adoption must not leave a catalogue behind, or the next start would find a file
    // where there was none.
    EXPECT_FALSE(fs::exists(files.catalogPath()));
}

TEST_F(ProjectLifecycleTest, ExistingCatalogThatFailsStopsStartUp) {
    files.writeData("projects.json", "[]");
    manager.initialize();
    EXPECT_EQ(opened.count(), 0);
    // Start-up builds project 0 when the catalogue is missing, but not when it exists and fails to
    // load.
    EXPECT_FALSE(fs::exists(files.project(0)));
}

TEST_F(ProjectLifecycleTest, CreationNamesAndReservedIds) {
    catalogWith(4, {0});
    ASSERT_TRUE(manager.loadCatalog());
    // A blank name becomes "Project" plus the id, and an empty description takes over that name.
    ASSERT_TRUE(manager.createProject("  ", ""));
    EXPECT_EQ(manager.currentProject().name, "Project 4");
    EXPECT_EQ(manager.currentProject().description, "Project 4");

    // The refused name still uses up id 5, though no folder is made for it. The ids run on from
    // there: 6 meets the stray folder, 7 is created, and 8 is stored as the next one.
    EXPECT_FALSE(manager.createProject(QString(33, 'n'), ""));
    EXPECT_EQ(manager.lastError(), "Project names are limited to 32 characters and descriptions to 256 characters.");
    EXPECT_FALSE(fs::exists(files.project(5)));

    fs::create_directories(files.project(6));  // a stray folder at the next id
    EXPECT_FALSE(manager.createProject("Stray", ""));
    EXPECT_EQ(manager.lastError(), "The reserved project directory already exists.");
    ASSERT_TRUE(manager.createProject("Next", ""));
    EXPECT_EQ(manager.currentProjectId(), 7);
    EXPECT_EQ(files.readJson("projects.json").value("nextProjectId").toInt(), 8);
}

TEST_F(ProjectLifecycleTest, UnwritableCatalogCreatesNothing) {
    manager.initialize();
    // The data folder replaced by a file: the id cannot be reserved on disk.
    fs::rename(files.data(), files.data().string() + ".moved");
    // With a plain file at the folder's path nothing can be created beneath it. This holds even
    // for root, whom permission bits would not stop.
    testsupport::TempExecutableDir::write(files.data(), "");
    EXPECT_FALSE(manager.createProject("X", ""));
    EXPECT_EQ(manager.lastError(), "The project catalog could not be written.");
    EXPECT_EQ(manager.currentProjectId(), 0);
}

TEST_F(ProjectLifecycleTest, RenameRules) {
    catalogWith(2, {0, 1});
    ASSERT_TRUE(manager.loadCatalog());
    ASSERT_TRUE(manager.openProject(1));
    // The spy is made after the project is opened, so it counts signals from the renames alone.
    QSignalSpy changed(&manager, &ProjectsManager::projectListChanged);
    const std::string before = files.readData("projects.json");

    EXPECT_TRUE(manager.renameProject(1, "P1"));  // unchanged: nothing written
    EXPECT_EQ(files.readData("projects.json"), before);
    EXPECT_FALSE(manager.renameProject(1, "  "));
    EXPECT_EQ(manager.lastError(), "Project names cannot be empty.");
    EXPECT_FALSE(manager.renameProject(1, QString(33, 'x')));
    EXPECT_EQ(manager.lastError(), "Project names are limited to 32 characters.");
    EXPECT_FALSE(manager.renameProject(9, "Nine"));
    // Neither the unchanged name nor the three refused renames may announce a change.
    EXPECT_EQ(changed.count(), 0);

    ASSERT_TRUE(manager.renameProject(1, " Lobby "));
    EXPECT_EQ(manager.currentProject().name, "Lobby");
    EXPECT_EQ(changed.count(), 1);
    // The name is stored twice, in the catalogue and in the project's own map database, and a
    // rename has to update both.
    EXPECT_NE(testsupport::rowPayload(files.project(1) / "map_db.sqlite", "project_data", 1)->find("\"name\":\"Lobby\""),
              std::string::npos);

    ASSERT_TRUE(manager.removeProject(0));
    EXPECT_FALSE(manager.renameProject(0, "Back"));
}

TEST_F(ProjectLifecycleTest, RemovingTheCurrentProjectOpensTheLowestAvailable) {
    // The entries are out of order on purpose: after 3 is removed, 4 is first in the file but 2 is
    // the lowest id, and 2 must be opened.
    catalogWith(5, {4, 2, 3});
    ASSERT_TRUE(manager.loadCatalog());
    ASSERT_TRUE(manager.openProject(3));
    ASSERT_TRUE(manager.removeProject(3));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(manager.currentProjectId(), 2);
    EXPECT_FALSE(manager.removeProject(3));

    ASSERT_TRUE(manager.removeProject(4));  // not current: nothing reopens
    EXPECT_EQ(manager.currentProjectId(), 2);
    // With no available project left there is nothing to fall back on, so the index becomes -1 and
    // the folder name empty.
    ASSERT_TRUE(manager.removeProject(2));
    EXPECT_EQ(manager.currentProjectId(), -1);
    EXPECT_EQ(currentProjectIndex(), -1);
    EXPECT_TRUE(projectFolderName().isEmpty());
    EXPECT_TRUE(manager.availableProjects().isEmpty());
    EXPECT_TRUE(fs::exists(files.project(2) / "map_db.sqlite"));  // soft removal
    // Removed projects keep their entries, so all three are still listed.
    EXPECT_EQ(files.readJson("projects.json").value("projects").toArray().size(), 3);
}

TEST_F(ProjectLifecycleTest, OpenRefusesRemovedAndDamagedProjects) {
    catalogWith(3, {0, 1});
    testsupport::TempExecutableDir::write(files.project(1) / "mesh_db.sqlite", "garbage");
    ASSERT_TRUE(manager.loadCatalog());
    ASSERT_TRUE(manager.openProject(0));
    // Project 1 is the only other available project and its mesh database is damaged, so no
    // project is open after this removal.
    ASSERT_TRUE(manager.removeProject(0));
    // Drops the signal from opening project 0, so the count below covers the three refused calls:
    // a removed project, a damaged one and an id without an entry.
    opened.clear();
    EXPECT_FALSE(manager.openProject(0));
    EXPECT_FALSE(manager.openProject(1));
    EXPECT_FALSE(manager.openProject(2));
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(manager.currentProjectId(), -1);
}

TEST_F(ProjectLifecycleTest, OpeningDropsOnlyThePlaceholderStateRow) {
    catalogWith(2, {0, 1});
    // A row holding nothing but the project id is a placeholder and is deleted on opening. The row
    // for project 1 also has a key list, and though that list is empty the row must stay.
    testsupport::execSql(files.project(0) / "mesh_db.sqlite",
                         "INSERT INTO project_state VALUES(0,1,'{\"project_id\":0}');");
    testsupport::execSql(files.project(1) / "mesh_db.sqlite",
                         "INSERT INTO project_state VALUES(0,1,'{\"project_id\":1,\"netKeys\":[]}');");
    ASSERT_TRUE(manager.loadCatalog());
    ASSERT_TRUE(manager.openProject(0));
    ASSERT_TRUE(manager.openProject(1));
    EXPECT_EQ(testsupport::rowCount(files.project(0) / "mesh_db.sqlite", "project_state"), 0);
    EXPECT_EQ(testsupport::rowCount(files.project(1) / "mesh_db.sqlite", "project_state"), 1);
    EXPECT_EQ(closed.count(), 0);  // switching projects emits no close
    EXPECT_EQ(files.readJson("app_settings.json").value("lastProjectId").toInt(), 1);
}

TEST_F(ProjectLifecycleTest, StartUpOpensLastProjectElseTheLowestThatOpens) {
    catalogWith(4, {1, 2, 3});
    files.writeData("app_settings.json", "{\"lastProjectId\":3,\"lastAreaIdByProject\":{}}");
    manager.initialize();
    EXPECT_EQ(manager.currentProjectId(), 3);

    // Project 9 does not exist and project 1 is now damaged, so start-up passes over both and
    // settles on 2.
    testsupport::TempExecutableDir::write(files.project(1) / "map_db.sqlite", "garbage");
    files.writeData("app_settings.json", "{\"lastProjectId\":9}");
    // A second manager reads the changed files from the beginning, as a new start of the program
    // would.
    ProjectsManager again;
    again.initialize();
    EXPECT_EQ(again.currentProjectId(), 2);
}

TEST_F(ProjectLifecycleTest, UnwritableSettingsStillOpenTheProject) {
    catalogWith(1, {0});
    // The link leads into a folder that does not exist, so a write that follows it cannot create
    // the file. Opening the project must succeed all the same.
    fs::create_symlink(files.data() / "missing" / "app_settings.json", files.settingsPath());
    ASSERT_TRUE(manager.loadCatalog());
    EXPECT_TRUE(manager.openProject(0));
    EXPECT_EQ(manager.currentProjectId(), 0);
}

}  // namespace
