/*
 * Loads the storage settings and shares them between threads as immutable records. load builds one
 * record from defaults, settings file and project folders; instance publishes it and repeats the
 * load when the wanted generation has moved on. setCurrentProjectIndex only raises that
 * generation, so the cost of loading falls on the next reader.
 */
#include "storage/DatabaseConfig.h"

#include <picojson.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <list>
#include <mutex>
#include <system_error>

#include "storage/DataFolders.h"
#include "storage/JsonText.h"
#include "storage/PrivateDirs.h"

namespace fs = std::filesystem;

namespace {

void logLine(const std::string& text) { std::cerr << "[DatabaseConfig] " << text << std::endl; }

// Reads the settings text; false for a file that does not parse or whose top
// level is not an object.
bool parseSettings(const std::string& text, picojson::object& out) {
    picojson::value root;
    if (!parseJsonText(text, root, true).empty() || !root.is<picojson::object>()) return false;
    out = root.get<picojson::object>();
    return true;
}

// A missing key or a value of another JSON type leaves `field` untouched, so the default survives
// and the other keys still apply.
template <typename T>
bool readKey(const picojson::object& obj, const char* key, T& field) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->second.is<T>()) return false;
    field = it->second.get<T>();
    return true;
}

void applySettings(const picojson::object& obj, DatabaseConfig& cfg) {
    readKey(obj, "useSqliteDb", cfg.useSqliteDb);
    // "sqliteDbPath" is a second name for the same setting, consulted when "meshDbPath" is missing
    // or not a string.
    if (!readKey(obj, "meshDbPath", cfg.meshDbPath)) readKey(obj, "sqliteDbPath", cfg.meshDbPath);
    readKey(obj, "logDbPath", cfg.logDbPath);
    readKey(obj, "mapDbPath", cfg.mapDbPath);
    readKey(obj, "usePlainJsonFileDb", cfg.usePlainJsonFileDb);
    readKey(obj, "jsonFilePath", cfg.jsonFilePath);
    readKey(obj, "testGroup", cfg.testGroup);
    readKey(obj, "meshFrontendLoad", cfg.meshFrontendLoad);
}

// An absolute path is kept as given, and so is shared by all projects; a relative one lands in the
// folder of the current project.
std::string resolve(const std::string& folder, const std::string& value) {
    const fs::path p(value);
    return p.is_absolute() ? value : (fs::path(folder) / p).string();
}

// Published records stay alive until process exit, so a reader on another
// thread that holds one while a reload runs still sees a whole record.
std::mutex& loadMutex() {
    static std::mutex m;
    return m;
}

// A list, because adding an element leaves the addresses of the others valid; g_current and the
// references from instance() point into it. Change it only with loadMutex held.
std::list<DatabaseConfig>& records() {
    static std::list<DatabaseConfig> all;
    return all;
}

std::atomic<const DatabaseConfig*> g_current{nullptr};
// A project change bumps the wanted generation; a record is current while it
// was loaded for the wanted one.
std::atomic<unsigned> g_wanted{1};
// Starts one behind g_wanted, so the first instance() call loads. After a project change raises
// wanted from 1 to 2, a record published as 1 no longer counts as current.
std::atomic<unsigned> g_published{0};

void requestReload() { g_wanted.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace

// The order matters: settings first, then folders and absolute paths, then the migration that uses
// those paths. Without an executable folder it returns early, with relative default paths and no
// migration.
DatabaseConfig DatabaseConfig::load() {
    DatabaseConfig cfg;
    const std::string exeDir = executableFolder();
    if (exeDir.empty()) {
        logLine("Data directory is not available. Defaults are used.");
        return cfg;
    }

    const std::string settingsPath = (fs::path(exeDir) / "DB_Config.json").string();
    bool settingsRead = false;
    std::error_code ec;
    if (!fs::is_regular_file(settingsPath, ec)) {
        logLine(settingsPath + " not found. Defaults are used.");
    } else {
        std::ifstream in(settingsPath, std::ios::binary);
        if (!in) {
            logLine("Cannot open " + settingsPath + ". Defaults are used.");
        } else {
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            picojson::object obj;
            if (in.bad() || !parseSettings(text, obj)) {
                logLine("Failed to parse " + settingsPath + ", defaults are used.");
            } else {
                applySettings(obj, cfg);
                settingsRead = true;
            }
        }
    }

    const std::string settingsFolder = fs::path(settingsPath).parent_path().string();
    std::string dataDir = projectDataFolder();
    // Empty folder text would leave the paths relative to the working directory, so the settings
    // folder stands in.
    if (dataDir.empty()) dataDir = settingsFolder;
    std::string logsDir = projectLogsFolder();
    if (logsDir.empty()) logsDir = settingsFolder;
    storage::makePrivateDirs(dataDir);  // users of each path create their folder again
    storage::makePrivateDirs(logsDir);
    cfg.meshDbPath = resolve(dataDir, cfg.meshDbPath);
    cfg.mapDbPath = resolve(dataDir, cfg.mapDbPath);
    cfg.jsonFilePath = resolve(dataDir, cfg.jsonFilePath);
    cfg.logDbPath = resolve(logsDir, cfg.logDbPath);

    // Needs the resolved database paths and runs after their default folders were requested. Since
    // load runs again after a project change, the migration is attempted for each project loaded.
    migrateLegacyMapFiles(cfg.meshDbPath, cfg.mapDbPath, settingsFolder);

    // The built-in defaults already select just one backend, so only a settings file can cause a
    // conflict. A file that sets usePlainJsonFileDb to true but omits useSqliteDb still gets
    // SQLite, whose default is true; choosing JSON requires useSqliteDb to be false.
    if (settingsRead) {
        if (cfg.useSqliteDb && cfg.usePlainJsonFileDb) {
            logLine("Multiple DB backends selected. SQLite takes precedence.");
            cfg.usePlainJsonFileDb = false;
        } else if (!cfg.useSqliteDb && !cfg.usePlainJsonFileDb) {
            logLine("No DB backend selected. Falling back to plain JSON file backend.");
            cfg.usePlainJsonFileDb = true;
        }
    }
    return cfg;
}

// The usual call takes no lock. The returned reference stays valid until process exit but keeps
// the old project's paths after a change, so code that must follow the project should call
// instance() again.
const DatabaseConfig& DatabaseConfig::instance() {
    const DatabaseConfig* current = g_current.load(std::memory_order_acquire);
    if (current && g_published.load(std::memory_order_acquire) == g_wanted.load(std::memory_order_acquire)) {
        return *current;
    }
    std::lock_guard<std::mutex> lock(loadMutex());
    // Read before loading: a project change during the load asks for one
    // more load on the next access.
    const unsigned wanted = g_wanted.load(std::memory_order_acquire);
    // Checked again under the lock, because another thread may have finished the same load while
    // this one waited.
    if (!g_current.load() || g_published.load() != wanted) {
        records().push_back(load());
        // The record is stored before its generation, so a reader that sees the new generation
        // afterwards does not find a null pointer.
        g_current.store(&records().back(), std::memory_order_release);
        g_published.store(wanted, std::memory_order_release);
    }
    return *g_current.load(std::memory_order_acquire);
}

void setCurrentProjectIndex(int projectId) {
    // The index is exchanged before the reload is requested, so a load for the new generation
    // builds its paths from the new index. An unchanged index costs no reload.
    if (storage::exchangeCurrentProjectIndex(projectId)) requestReload();
}

void reloadDatabaseConfigForTesting() { requestReload(); }
