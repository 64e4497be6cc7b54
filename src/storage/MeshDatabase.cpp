/*
 * Opens the mesh database, brings its schema up to date and runs statements and queries on it. An
 * owning DbSession creates the folder, opens the file and runs ensureMeshSchema, then on request
 * attaches the map database as area_map so that one transaction can change both. Session methods
 * report through an error string owned by the caller, which keeps the first message. The free
 * query functions take a plain connection and search the stored states of areas other than a given
 * one, with an empty optional for a failed query. Table names go into the SQL text unescaped, so
 * they must be fixed names.
 */
#include "storage/MeshDatabase.h"

#include <atomic>
#include <filesystem>

#include "storage/DatabaseConfig.h"
#include "storage/PrivateDirs.h"
#include "storage/ProjectDatabasesClosed.h"

namespace {

// Read when a DbSession opens, so a change affects later sessions and not one already open. With
// 5000 ms a statement waits up to five seconds for a lock held by another connection.
std::atomic<int> busyTimeoutMs{5000};

constexpr const char* kProjectStateTable =
    "CREATE TABLE IF NOT EXISTS project_state (id INTEGER PRIMARY KEY,schema_version INTEGER NOT "
    "NULL,payload_json TEXT NOT NULL);";

// Runs on each ensureMeshSchema call, so every statement has to accept a schema that already
// exists. INSERT OR IGNORE seeds the single area_lifecycle row and leaves an existing next_id
// alone. project_state must be there beforehand, because SQLite cannot create a trigger on an
// absent table. UNIQUE(area_id,appkey_index) stops two applications of one area from sharing an
// appkey index.
constexpr const char* kMeshSchemaScript =
    "CREATE TABLE IF NOT EXISTS removed_netkeys (netkey_value TEXT PRIMARY KEY NOT NULL COLLATE NOCASE,area_id "
    "INTEGER NOT NULL, deleted_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS area_lifecycle (id INTEGER PRIMARY KEY CHECK(id=1), next_id INTEGER NOT "
    "NULL,adopted INTEGER NOT NULL, migrated INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS area_application_keys (area_id INTEGER NOT NULL, application_id INTEGER NOT NULL "
    "CHECK(application_id BETWEEN 1 AND 3),appkey_index INTEGER NOT NULL CHECK(appkey_index BETWEEN 0 AND "
    "4095),netkey_index INTEGER NOT NULL CHECK(netkey_index BETWEEN 0 AND 4095),PRIMARY "
    "KEY(area_id,application_id), UNIQUE(area_id,appkey_index));"
    "INSERT OR IGNORE INTO area_lifecycle(id,next_id,adopted) VALUES(1,0,0);"
    "CREATE TRIGGER IF NOT EXISTS project_state_identity_insert BEFORE INSERT ON project_state WHEN NEW.id<0 OR NOT "
    "json_valid(NEW.payload_json) OR json_type(NEW.payload_json,'$.id') IS NOT 'integer' OR "
    "json_extract(NEW.payload_json,'$.id') IS NOT NEW.id BEGIN SELECT RAISE(ABORT,'Mesh payload ID must equal row "
    "ID'); END;"
    "CREATE TRIGGER IF NOT EXISTS project_state_identity_update BEFORE UPDATE ON project_state WHEN NEW.id<0 OR NOT "
    "json_valid(NEW.payload_json) OR json_type(NEW.payload_json,'$.id') IS NOT 'integer' OR "
    "json_extract(NEW.payload_json,'$.id') IS NOT NEW.id BEGIN SELECT RAISE(ABORT,'Mesh payload ID must equal row "
    "ID'); END;"
    // Change records stored after an area's state row (ProjectSqliteDb). Row 0
    // marks a journal begun by a whole save; any other write of the state row
    // ends its journal.
    "CREATE TABLE IF NOT EXISTS project_state_changes (area_id INTEGER NOT NULL, seq INTEGER NOT NULL, payload_json "
    "TEXT NOT NULL, PRIMARY KEY(area_id, seq));"
    "CREATE TRIGGER IF NOT EXISTS project_state_changes_end_insert AFTER INSERT ON project_state BEGIN DELETE FROM "
    "project_state_changes WHERE area_id=NEW.id; END;"
    "CREATE TRIGGER IF NOT EXISTS project_state_changes_end_update AFTER UPDATE ON project_state BEGIN DELETE FROM "
    "project_state_changes WHERE area_id=OLD.id OR area_id=NEW.id; END;"
    "CREATE TRIGGER IF NOT EXISTS project_state_changes_end_delete AFTER DELETE ON project_state BEGIN DELETE FROM "
    "project_state_changes WHERE area_id=OLD.id; END;";

// The map tables whose payloads must carry area_id. isGuardedTable in the map code covers the same
// tables, so a table added to one belongs in the other.
constexpr const char* kAreaTables[] = {"area_file_data", "mesh_to_map_data", "group_data", "config_input_map_data"};

std::string errorOf(sqlite3* db) {
    const char* msg = db ? sqlite3_errmsg(db) : nullptr;
    return msg ? msg : "unknown error";
}

bool execRaw(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A bare file name such as "mesh.db" has an empty parent path and needs no folder.
bool makeFolderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() || storage::makePrivateDirs(folder);
}

}  // namespace

void setDbSessionBusyTimeoutForTesting(int milliseconds) { busyTimeoutMs = milliseconds; }

// The text is fetched before its length, because the fetch may convert the value and so change its
// byte count. NULL becomes an empty string; a caller that must tell the two apart checks the
// column type first, as otherStateDeviceUuids does.
std::string columnText(sqlite3_stmt* st, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    const int length = sqlite3_column_bytes(st, column);
    return text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

namespace {

// The state text when it is a JSON object whose member `array` is an array,
// else an empty object: json_each then yields nothing, and malformed text
// never reaches a JSON function that would fail on it.
std::string statesWithArray(const char* array) {
    // The CASE expressions are nested because CASE evaluates its branches in order, so json_type
    // runs after json_valid has accepted the text. The query must name the table p. With "nodes",
    // {"nodes":[]} passes through and {"nodes":1} becomes {}.
    return std::string("CASE WHEN json_valid(p.payload_json) THEN CASE WHEN json_type(p.payload_json)='object' AND "
                       "json_type(p.payload_json,'$.") +
           array + "')='array' THEN p.payload_json ELSE '{}' END ELSE '{}' END";
}

// The lower-case text of member `name` of an array element that is an object.
std::string elementText(const char* name) {
    // The query must give json_each the alias e. An element that is not an object, or whose member
    // is not text, yields NULL, which equals nothing in a comparison. Together with lower(?) in
    // the queries this makes "AB01" match "ab01".
    return std::string("CASE WHEN e.type='object' THEN CASE WHEN json_type(e.value,'$.") + name +
           "')='text' THEN lower(json_extract(e.value,'$." + name + "')) END END";
}

}  // namespace

// The queries below pass over states that are not JSON objects, so their answers say nothing about
// those; this count lets a caller notice them. Malformed text is counted by ELSE 1, and valid JSON
// of another kind, such as [], by the json_type test.
std::optional<int> countUnreadableStates(sqlite3* db, int areaId) {
    storage::SqliteStatement st(db,
                                "SELECT count(*) FROM project_state WHERE id<>? AND CASE WHEN json_valid(payload_json) "
                                "THEN json_type(payload_json)<>'object' ELSE 1 END;");
    if (!st.ok()) return std::nullopt;
    sqlite3_bind_int(st.get(), 1, areaId);
    if (sqlite3_step(st.get()) != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int(st.get(), 0);
}

// Returns the uuids in lower case. One that occurs in several states is listed several times, and
// the order is not fixed.
std::optional<std::vector<std::string>> otherStateDeviceUuids(sqlite3* db, int areaId) {
    storage::SqliteStatement st(db, "SELECT " + elementText("deviceUUID") + " FROM project_state p, json_each(" +
                                        statesWithArray("nodes") + ",'$.nodes') e WHERE p.id<>?;");
    if (!st.ok()) return std::nullopt;
    sqlite3_bind_int(st.get(), 1, areaId);
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        if (sqlite3_column_type(st.get(), 0) != SQLITE_NULL) out.push_back(columnText(st.get(), 0));
    }
    // A walk that ended on an error drops the partial list, so it cannot be taken for the whole.
    if (rc != SQLITE_DONE) return std::nullopt;
    return out;
}

std::optional<bool> otherStateHasNetKey(sqlite3* db, int areaId, const std::string& key) {
    storage::SqliteStatement st(db, "SELECT 1 FROM project_state p, json_each(" + statesWithArray("netKeys") +
                                        ",'$.netKeys') e WHERE p.id<>? AND (" + elementText("netKey") +
                                        ")=lower(?) LIMIT 1;");
    if (!st.ok()) return std::nullopt;
    sqlite3_bind_int(st.get(), 1, areaId);
    sqlite3_bind_text(st.get(), 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // No value means that the query failed, which a caller must not read as the key being unused.
    return std::nullopt;
}

// The lowest area id wins: with the device in areas 3 and 7 the answer is 3. No match gives -1,
// which is distinct from the empty optional of a failed query.
std::optional<int> firstOtherStateWithDevice(sqlite3* db, int areaId, const std::string& uuid) {
    storage::SqliteStatement st(db, "SELECT p.id FROM project_state p, json_each(" + statesWithArray("nodes") +
                                        ",'$.nodes') e WHERE p.id<>? AND (" + elementText("deviceUUID") +
                                        ")=lower(?) ORDER BY p.id LIMIT 1;");
    if (!st.ok()) return std::nullopt;
    sqlite3_bind_int(st.get(), 1, areaId);
    sqlite3_bind_text(st.get(), 2, uuid.data(), static_cast<int>(uuid.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW) return sqlite3_column_int(st.get(), 0);
    if (rc == SQLITE_DONE) return -1;
    return std::nullopt;
}

// Recognises the older table by its stored CREATE statement. Whitespace is removed first, so
// "CHECK (id = 1)" and "CHECK(id=1)" look the same. The search is case-sensitive, and a failed
// lookup counts as not legacy.
bool hasLegacySingleRowStateTable(sqlite3* db) {
    storage::SqliteStatement st(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'project_state';");
    if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) return false;
    if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL) return false;
    std::string sql = columnText(st.get(), 0);
    std::erase_if(sql, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; });
    return sql.find("CHECK") != std::string::npos && sql.find("id=1") != std::string::npos;
}

bool ensureMeshSchema(sqlite3* db, std::string* error) {
    auto failed = [&] {
        if (error) *error = errorOf(db);
        return false;
    };
    // The old table has to be converted first, because CREATE TABLE IF NOT EXISTS would keep it
    // together with its CHECK, which admits no row but 1.
    if (hasLegacySingleRowStateTable(db)) {
        // Row 1 of the old table becomes row 0 of the new one, the id that rowIdFor also gives in
        // legacy single-mesh mode. The copy runs before the identity triggers are made on the new
        // table, so a payload whose own id is not 0 does not abort it. BEGIN fails inside a
        // transaction, so the caller must have none open.
        static const char* steps[] = {
            "BEGIN IMMEDIATE TRANSACTION;",
            "ALTER TABLE project_state RENAME TO project_state_legacy_single;",
            "CREATE TABLE project_state (id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,payload_json TEXT NOT "
            "NULL);",
            "INSERT INTO project_state (id, schema_version, payload_json) SELECT 0, schema_version, payload_json FROM "
            "project_state_legacy_single WHERE id = 1;",
            "DROP TABLE project_state_legacy_single;",
            "COMMIT;",
        };
        for (const char* step : steps) {
            if (!execRaw(db, step)) {
                // Taken before ROLLBACK, which would replace the connection's message.
                const std::string message = errorOf(db);
                execRaw(db, "ROLLBACK;");
                if (error) *error = message;
                return false;
            }
        }
    }
    if (!execRaw(db, kProjectStateTable)) return failed();
    if (!execRaw(db, kMeshSchemaScript)) return failed();
    return true;
}

// A missing row and a failed query both give false and leave out as it was.
bool readPayloadRow(sqlite3* db, const std::string& table, int id, std::string& out) {
    storage::SqliteStatement st(db, "SELECT payload_json FROM " + table + " WHERE id=?;");
    if (!st.ok()) return false;
    sqlite3_bind_int(st.get(), 1, id);
    if (sqlite3_step(st.get()) != SQLITE_ROW) return false;
    out = columnText(st.get(), 0);
    return true;
}

// error must outlive the session, which keeps its address and may write to it as late as the
// destructor. Failures show up in that string alone, so the caller has to check it after
// construction: the connection stays open when a schema or attach step fails.
DbSession::DbSession(std::string& error, bool attachMap) : error_(&error), ownsConnection_(true) {
    const DatabaseConfig& config = DatabaseConfig::instance();
    if (storage::projectDatabasesClosed()) {
        fail(storage::projectDatabasesClosedText());
        return;
    }
    if (!makeFolderOf(config.meshDbPath)) {
        fail("Cannot open mesh database.");
        return;
    }
    if (sqlite3_open(config.meshDbPath.c_str(), &connection_) != SQLITE_OK) {
        // sqlite3_open can hand back a handle even when it fails, and that handle has to be
        // closed. Clearing connection_ makes later calls report an unavailable database and leaves
        // the destructor nothing to close.
        sqlite3_close(connection_);
        connection_ = nullptr;
        fail("Cannot open mesh database.");
        return;
    }
    sqlite3_busy_timeout(connection_, busyTimeoutMs.load());
    std::string schemaError;
    if (!ensureMeshSchema(connection_, &schemaError)) {
        fail(schemaError);
        return;
    }
    if (!attachMap) return;
    if (!makeFolderOf(config.mapDbPath)) {
        fail("Cannot create map database directory.");
        return;
    }
    {
        // The path is bound as a value, so a quote in it needs no escaping.
        storage::SqliteStatement attach(connection_, "ATTACH DATABASE ? AS area_map;");
        if (!attach.ok()) {
            failWithSqliteMessage();
            return;
        }
        sqlite3_bind_text(attach.get(), 1, config.mapDbPath.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(attach.get()) != SQLITE_DONE) {
            failWithSqliteMessage();
            return;
        }
    }
    // SQLite commits to attached files as one unit with rollback journals but not in WAL mode, so
    // both files are set to DELETE. synchronous=FULL makes a commit wait until its data has been
    // flushed to disk.
    if (!exec("PRAGMA main.journal_mode=DELETE; PRAGMA area_map.journal_mode=DELETE;PRAGMA main.synchronous=FULL; "
              "PRAGMA area_map.synchronous=FULL;")) {
        return;
    }
    // Creating area_file_data here while template_file_data still exists means that
    // foldTemplateTable later merges the rows where it could otherwise rename the table.
    for (const char* table : kAreaTables) {
        if (!exec(std::string("CREATE TABLE IF NOT EXISTS area_map.") + table +
                  " (id INTEGER PRIMARY KEY, schema_version INTEGER NOT NULL, payload_json TEXT NOT NULL);")) {
            return;
        }
    }
}

// Works on the caller's connection as it is: no schema, busy timeout or attached database is set
// up, and the destructor neither rolls back nor closes.
DbSession::DbSession(sqlite3* borrowed, std::string& error)
    : connection_(borrowed), error_(&error), ownsConnection_(false) {}

DbSession::~DbSession() {
    if (!connection_ || !ownsConnection_) return;
    // Autocommit is off while a transaction is open, and the ROLLBACK below discards that work.
    // The caller learns of it here unless an earlier message is already set. With no open
    // transaction the ROLLBACK fails harmlessly and its result is ignored.
    if (sqlite3_get_autocommit(connection_) == 0 && error_->empty()) *error_ = kAreaTransactionIncomplete;
    execRaw(connection_, "ROLLBACK;");
    sqlite3_close(connection_);
}

// The first message is kept, since later failures often follow from it. The constant false lets
// callers write return fail(...).
bool DbSession::fail(const std::string& message) {
    if (error_->empty()) *error_ = message;
    return false;
}

bool DbSession::failWithSqliteMessage() {
    return fail(connection_ ? errorOf(connection_) : std::string("Database unavailable."));
}

// The SQL may hold several statements. sqlite3_exec stops at the first that fails, and those
// before it stay in effect unless a transaction surrounds them.
bool DbSession::exec(const std::string& sql) {
    if (!connection_) return fail("Database unavailable.");
    if (!execRaw(connection_, sql.c_str())) return failWithSqliteMessage();
    return true;
}

// Values fill the placeholders from left to right, starting at SQLite's first index, 1: {5, 7}
// puts 5 in the first and 7 in the second. Meant for statements without result rows, because
// SQLITE_ROW counts as a failure.
bool DbSession::execBound(const std::string& sql, std::initializer_list<int64_t> values) {
    if (!connection_) return fail("Database unavailable.");
    storage::SqliteStatement st(connection_, sql);
    if (!st.ok()) return failWithSqliteMessage();
    int i = 1;
    for (const int64_t v : values) sqlite3_bind_int64(st.get(), i++, v);
    if (sqlite3_step(st.get()) != SQLITE_DONE) return failWithSqliteMessage();
    return true;
}

bool DbSession::upsertRow(const std::string& table, int id, const std::string& payload) {
    if (!connection_) return fail("Database unavailable.");
    // The version follows the exact table name, so "main.project_state" would get 1 and not 6. A
    // write to project_state also fires the triggers that delete the area's change records, and it
    // is aborted when the payload's id differs from the row id.
    const char* version = table == "project_state" ? "6" : "1";
    storage::SqliteStatement st(connection_, "INSERT INTO " + table + "(id,schema_version,payload_json) VALUES(?," +
                                                 version +
                                                 ",?) ON CONFLICT(id) DO UPDATE SET "
                                                 "schema_version=excluded.schema_version,payload_json=excluded."
                                                 "payload_json;");
    if (!st.ok()) return failWithSqliteMessage();
    sqlite3_bind_int(st.get(), 1, id);
    sqlite3_bind_text(st.get(), 2, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.get()) != SQLITE_DONE) return failWithSqliteMessage();
    return true;
}

// Needs the map database attached as area_map. Rows already stored are not checked until they are
// written again.
bool DbSession::ensureMapIdentityTriggers() {
    for (const char* table : kAreaTables) {
        for (const char* op : {"INSERT", "UPDATE"}) {
            const std::string t = table;
            // The trigger name carries the area_map prefix and the table after ON does not,
            // because SQLite looks for the table in the trigger's own database.
            if (!exec("CREATE TRIGGER IF NOT EXISTS area_map." + t + "_identity_" + op + " BEFORE " + op + " ON " + t +
                      " WHEN NEW.id<0 OR NOT json_valid(NEW.payload_json) OR json_type(NEW.payload_json,'$.area_id') "
                      "IS NOT 'integer' OR json_extract(NEW.payload_json,'$.area_id') IS NOT NEW.id BEGIN SELECT "
                      "RAISE(ABORT,'Map payload area_id must equal row ID'); END;")) {
                return false;
            }
        }
    }
    return true;
}
