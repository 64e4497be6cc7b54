/*
 * Checks how DatabaseConfig turns DB_Config.json, which lies beside the executable, into a backend
 * choice and resolved paths, and how the data and log folders follow the open project. Tests write
 * a settings text into a temporary executable folder, load it and compare both the record and the
 * exact text on the error stream. load() reads the file anew at each call, whereas instance()
 * keeps its record until the project index changes. That index is shared state, so the order of
 * index changes and instance() calls matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/ExecutableDir.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "support/TempExecutableDir.h"

namespace fs = std::filesystem;
using testsupport::TempExecutableDir;

namespace {

class DatabaseConfigTest : public ::testing::Test {
protected:
    TempExecutableDir exe;
    // A string rather than a path, because the expected log lines are built from it.
    std::string settingsPath() const { return (exe.path() / "DB_Config.json").string(); }
    void writeSettings(const std::string& text) const { TempExecutableDir::write(exe.path() / "DB_Config.json", text); }

    // Loads and returns the record with the error-stream text of the load.
    DatabaseConfig loadCapturing(std::string& log) const {
        // The capture has to start before the load and end right after it, so that the text
        // belongs to this load alone.
        testing::internal::CaptureStderr();
        DatabaseConfig cfg = DatabaseConfig::load();
        log = testing::internal::GetCapturedStderr();
        return cfg;
    }
};

TEST_F(DatabaseConfigTest, missing_file_gives_resolved_defaults_for_the_open_project) {
    std::string log;
    DatabaseConfig cfg = loadCapturing(log);
    EXPECT_EQ(log, "[DatabaseConfig] " + settingsPath() + " not found. Defaults are used.\n");
    EXPECT_TRUE(cfg.useSqliteDb);
    EXPECT_FALSE(cfg.usePlainJsonFileDb);
    EXPECT_FALSE(cfg.testGroup);
    EXPECT_FALSE(cfg.meshFrontendLoad);
    // Bare names are joined to the project folder; the log database goes to logs/Project0 instead.
    EXPECT_EQ(cfg.meshDbPath, (exe.project(0) / "mesh_db.sqlite").string());
    EXPECT_EQ(cfg.mapDbPath, (exe.project(0) / "map_db.sqlite").string());
    EXPECT_EQ(cfg.jsonFilePath, (exe.project(0) / "mesh_db.json").string());
    EXPECT_EQ(cfg.logDbPath, (exe.path() / "logs" / "Project0" / "mesh_log_db.sqlite").string());
    EXPECT_TRUE(fs::is_directory(exe.project(0)));
    // Loading creates the project folder for the owner alone (0700). The mask leaves out special
    // bits such as setgid, which a parent folder may pass on.
    EXPECT_EQ(fs::status(exe.project(0)).permissions() & fs::perms::all, fs::perms::owner_all);

    // An index of -1 stands for no project: the paths drop the project part and end in the data
    // folder and in the root of the logs.
    setCurrentProjectIndex(-1);
    cfg = loadCapturing(log);
    EXPECT_EQ(cfg.meshDbPath, (exe.data() / "mesh_db.sqlite").string());
    EXPECT_EQ(cfg.logDbPath, (exe.path() / "logs" / "mesh_log_db.sqlite").string());
}

TEST_F(DatabaseConfigTest, a_default_record_holds_the_bare_names) {
    // Built without load(), so no folder is joined to the names and no settings are read.
    const DatabaseConfig cfg;
    EXPECT_EQ(cfg.meshDbPath, "mesh_db.sqlite");
    EXPECT_EQ(cfg.logDbPath, "mesh_log_db.sqlite");
    EXPECT_EQ(cfg.mapDbPath, "map_db.sqlite");
    EXPECT_EQ(cfg.jsonFilePath, "mesh_db.json");
}

// One settings text with the record and log it must give. meshDbName is the bare name; the loop
// joins it to the project folder.
struct KeyCase {
    const char* settings;
    std::string meshDbName;
    bool useSqlite;
    bool usePlain;
    std::string extraLog;
};

TEST_F(DatabaseConfigTest, reads_each_key_only_with_its_json_type) {
    const std::string none;
    const std::string fallback = "[DatabaseConfig] No DB backend selected. Falling back to plain JSON file backend.\n";
    const std::string both = "[DatabaseConfig] Multiple DB backends selected. SQLite takes precedence.\n";
    // A value of the wrong type counts as absent: with the number 5 under meshDbPath the older key
    // sqliteDbPath is used, and the text "true" leaves the default in place. If SQLite is switched
    // off and nothing else is chosen, the plain file backend is switched on with a message; if
    // both are chosen, plain is switched off with another one. An unknown key passes silently.
    const KeyCase cases[] = {
        {R"({"sqliteDbPath": "old.sqlite"})", "old.sqlite", true, false, none},
        {R"({"meshDbPath": "new.sqlite", "sqliteDbPath": "old.sqlite"})", "new.sqlite", true, false, none},
        {R"({"meshDbPath": 5, "sqliteDbPath": "old.sqlite"})", "old.sqlite", true, false, none},
        {R"({"useSqliteDb": "true"})", "mesh_db.sqlite", true, false, none},
        {R"({"useSqliteDb": false})", "mesh_db.sqlite", false, true, fallback},
        {R"({"useSqliteDb": true, "usePlainJsonFileDb": true})", "mesh_db.sqlite", true, false, both},
        {R"({"useSqliteDb": false, "usePlainJsonFileDb": true, "unknown": 1})", "mesh_db.sqlite", false, true, none},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.settings);
        writeSettings(c.settings);
        std::string log;
        const DatabaseConfig cfg = loadCapturing(log);
        EXPECT_EQ(cfg.meshDbPath, (exe.project(0) / c.meshDbName).string());
        EXPECT_EQ(cfg.useSqliteDb, c.useSqlite);
        EXPECT_EQ(cfg.usePlainJsonFileDb, c.usePlain);
        EXPECT_EQ(log, c.extraLog);
    }
}

TEST_F(DatabaseConfigTest, reads_every_key) {
    writeSettings(R"({"useSqliteDb": false, "usePlainJsonFileDb": true, "meshDbPath": "m.sqlite",
                      "logDbPath": "l.sqlite", "mapDbPath": "/abs/map.sqlite", "jsonFilePath": "sub/state.json",
                      "testGroup": true, "meshFrontendLoad": true})");
    std::string log;
    const DatabaseConfig cfg = loadCapturing(log);
    // Exactly one backend is chosen, so neither of the backend messages is due.
    EXPECT_EQ(log, "");
    EXPECT_FALSE(cfg.useSqliteDb);
    EXPECT_TRUE(cfg.usePlainJsonFileDb);
    EXPECT_TRUE(cfg.testGroup);
    EXPECT_TRUE(cfg.meshFrontendLoad);
    EXPECT_EQ(cfg.meshDbPath, (exe.project(0) / "m.sqlite").string());
    EXPECT_EQ(cfg.logDbPath, (exe.path() / "logs" / "Project0" / "l.sqlite").string());
    // An absolute path is taken as it stands, while the relative ones beside it are joined to
    // their folder.
    EXPECT_EQ(cfg.mapDbPath, "/abs/map.sqlite");
    EXPECT_EQ(cfg.jsonFilePath, (exe.project(0) / "sub" / "state.json").string());
    EXPECT_FALSE(fs::exists(exe.project(0) / "sub"));  // made by the users of the path
}

// A number beyond the range of a double once ended the process.
TEST_F(DatabaseConfigTest, malformed_file_gives_defaults_and_stays_untouched) {
    // "[1, 2]" is valid JSON but no object, and it is reported with the same message as the texts
    // that do not parse.
    for (const char* text : {"[1, 2]", "", "{\"useSqliteDb\": false", "{} trailing", "{\"testGroup\": -1e999}"}) {
        SCOPED_TRACE(text);
        writeSettings(text);
        std::string log;
        const DatabaseConfig cfg = loadCapturing(log);
        EXPECT_EQ(log, "[DatabaseConfig] Failed to parse " + settingsPath() + ", defaults are used.\n");
        // The cut-off text says false here, so a true shows that nothing is taken over from a file
        // that fails part way.
        EXPECT_TRUE(cfg.useSqliteDb);
        EXPECT_FALSE(cfg.usePlainJsonFileDb);
        EXPECT_EQ(cfg.meshDbPath, (exe.project(0) / "mesh_db.sqlite").string());
        EXPECT_EQ(TempExecutableDir::read(settingsPath()), text);
    }
}

TEST_F(DatabaseConfigTest, instance_follows_the_open_project) {
    writeSettings(R"({"meshDbPath": "first.sqlite"})");
    // One capture spans the whole test; the check at its end proves that none of the loads printed
    // anything.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DatabaseConfig::instance().meshDbPath, (exe.project(0) / "first.sqlite").string());

    // Same project again: no reload, the record keeps what it read.
    writeSettings(R"({"meshDbPath": "second.sqlite"})");
    // Setting the index it already has does not count as a change, so "second.sqlite" stays
    // unread.
    setCurrentProjectIndex(0);
    EXPECT_EQ(DatabaseConfig::instance().meshDbPath, (exe.project(0) / "first.sqlite").string());

    // The reference is held across the switch on purpose: a new project must get a new record, not
    // have the old one overwritten in place.
    const DatabaseConfig& before = DatabaseConfig::instance();
    setCurrentProjectIndex(3);
    EXPECT_EQ(before.meshDbPath, (exe.project(0) / "first.sqlite").string());
    const DatabaseConfig& now = DatabaseConfig::instance();
    // The first instance() call after the switch reads the file again, which by now names
    // "second.sqlite", and resolves it under project 3.
    EXPECT_EQ(now.meshDbPath, (exe.project(3) / "second.sqlite").string());
    EXPECT_EQ(now.logDbPath, (exe.path() / "logs" / "Project3" / "mesh_log_db.sqlite").string());
    EXPECT_TRUE(fs::is_directory(exe.project(3)));
    EXPECT_TRUE(fs::is_directory(exe.path() / "logs" / "Project3"));
    // The earlier record stays whole for a reader that still holds it.
    EXPECT_EQ(before.meshDbPath, (exe.project(0) / "first.sqlite").string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The project index drives the folder paths and the folder name is set by a call of its own, so
// both are changed together here.
TEST(DataFolders, follow_the_project_index_and_folder_name) {
    TempExecutableDir exe;
    EXPECT_EQ(projectDataFolder(), exe.project(0).string());
    EXPECT_EQ(projectDataDirectoryPath(), QString::fromStdString(exe.project(0).string()));
    EXPECT_EQ(projectFolderName(), "Project0");

    setCurrentProjectIndex(-1);
    setProjectFolderName(-1);
    EXPECT_EQ(projectDataFolder(), exe.data().string());
    EXPECT_EQ(projectLogsFolder(), (exe.path() / "logs").string());
    EXPECT_EQ(projectFolderName(), "");
    EXPECT_EQ(projectDataDirectoryPath(), QString::fromStdString(exe.data().string()));

    setCurrentProjectIndex(12);
    setProjectFolderName(12);
    EXPECT_EQ(projectDataFolder(), exe.project(12).string());
    EXPECT_EQ(projectFolderName(), "Project12");

    // The added "/./x/.." leads back to the same folder. This test creates no folder x, so the
    // cleaned path must not depend on one being there.
    platform::setExecutableDirForTesting(exe.path().string() + "/./x/..");
    EXPECT_EQ(cleanDataDirectoryPath(), QString::fromStdString(exe.data().string()));
}

}  // namespace
