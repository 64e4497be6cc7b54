#include "app/ProjectDatabases.h"

#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include "storage/SqliteHandles.h"

namespace {

constexpr const char* kCreateProjectData =
    "CREATE TABLE project_data(id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,payload_json TEXT NOT NULL);";
constexpr const char* kCreateAreaFileData =
    "CREATE TABLE area_file_data(id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,payload_json TEXT NOT NULL);";
constexpr const char* kCreateProjectState =
    "CREATE TABLE project_state(id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,payload_json TEXT NOT NULL);";

// A short write of the running application (an autosave) can hold the database while it is
// checked or copied: the check waits for it rather than calling a sound database damaged.
constexpr int kBusyWaitMs = 2000;

bool openExisting(storage::SqliteConnection& db, const QString& path) {
    if (!db.open(path.toStdString(), SQLITE_OPEN_READWRITE)) return false;
    sqlite3_busy_timeout(db.get(), kBusyWaitMs);
    return true;
}

bool runOne(sqlite3* db, const SqlStatement& statement) {
    storage::SqliteStatement st(db, statement.sql);
    if (!st.ok()) return false;
    for (std::size_t i = 0; i < statement.values.size(); ++i) {
        const std::string& v = statement.values[i];
        if (sqlite3_bind_text(st.get(), static_cast<int>(i + 1), v.data(), static_cast<int>(v.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK)
            return false;
    }
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(st.get());
    return rc == SQLITE_DONE;
}

}  // namespace

bool runSqlBatch(const QString& path, const std::vector<SqlStatement>& statements) {
    storage::SqliteConnection db;
    if (!db.open(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return false;
    if (!db.exec("BEGIN IMMEDIATE;")) return false;
    bool ok = true;
    for (const SqlStatement& s : statements) {
        if (!(ok = runOne(db.get(), s))) break;
    }
    if (ok && db.exec("COMMIT;")) return true;
    db.exec("ROLLBACK;");
    return false;
}

bool quickCheckDatabase(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return false;
    storage::SqliteConnection db;
    if (!openExisting(db, path)) return false;
    storage::SqliteStatement st(db.get(), "PRAGMA quick_check;");
    if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) return false;
    const unsigned char* text = sqlite3_column_text(st.get(), 0);
    return text && std::string(reinterpret_cast<const char*>(text)) == "ok";
}

bool databaseHasTable(const QString& path, const char* table) {
    storage::SqliteConnection db;
    if (!openExisting(db, path)) return false;
    storage::SqliteStatement st(db.get(), "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?;");
    if (!st.ok() || sqlite3_bind_text(st.get(), 1, table, -1, SQLITE_STATIC) != SQLITE_OK) return false;
    return sqlite3_step(st.get()) == SQLITE_ROW;
}

std::vector<SqlStatement> mapDatabaseSchema(const std::string& payloadJson) {
    return {{kCreateProjectData, {}},
            {kCreateAreaFileData, {}},
            {"INSERT INTO project_data VALUES(1,1,?);", {payloadJson}}};
}

std::vector<SqlStatement> meshDatabaseSchema() { return {{kCreateProjectState, {}}}; }

bool updateProjectPayload(const QString& mapDbPath, const std::string& payloadJson) {
    storage::SqliteConnection db;
    if (!openExisting(db, mapDbPath)) return false;
    if (!runOne(db.get(), {"UPDATE project_data SET payload_json = ? WHERE id = 1;", {payloadJson}})) return false;
    return sqlite3_changes(db.get()) > 0;
}

bool dropPlaceholderState(const QString& meshDbPath) {
    storage::SqliteConnection db;
    if (!openExisting(db, meshDbPath)) return false;
    return db.exec(
        "DELETE FROM project_state WHERE id=0 AND json_type(payload_json,'$.project_id')='integer' "
        "AND json_type(payload_json,'$.id') IS NULL AND json_type(payload_json,'$.netKeys') IS NULL;");
}

void makeOwnerOnly(const QString& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(fs::path(path.toStdString()), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
}

std::string readProjectPayload(const QString& mapDbPath) {
    if (!QFileInfo(mapDbPath).isFile()) return {};
    storage::SqliteConnection db;
    if (!db.open(mapDbPath.toStdString(), SQLITE_OPEN_READONLY)) return {};
    storage::SqliteStatement st(db.get(), "SELECT payload_json FROM project_data WHERE id=1;");
    if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) return {};
    const unsigned char* text = sqlite3_column_text(st.get(), 0);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}
