/*
 * Keeps the mesh network state of an area as one JSON row of project_state and extends it between
 * whole saves with change records in project_state_changes. A whole save runs its checks, replaces
 * the row and sets a fresh mark at seq 0, in one transaction; later records are appended only
 * while that mark is still the one this model wrote. Loading reads the row and its records
 * together and hands the records over in a second call. The long-lived model is registered behind
 * a mutex, so that an edit of its area can work on it instead of on a second copy.
 */
#include "storage/ProjectSqliteDb.h"

#include <QString>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

#include "mesh/Formatting.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/JsonText.h"
#include "storage/NetworkModelJson.h"
#include "storage/ProjectDatabasesClosed.h"

namespace {

constexpr const char* kNeedsOneNetKey = "Each area requires exactly one valid network key at index 0.";

void logLine(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// Refused while a backup has the project's databases closed, unless the
// backup itself holds the file.
bool openStore(storage::SqliteConnection& db, const std::string& path, int flags, bool heldByBackup) {
    const bool closed = !heldByBackup && storage::projectDatabasesClosed();
    // The gate is asked before the open, because an open with SQLITE_OPEN_CREATE could already
    // leave a new file at the path.
    if (!closed && db.open(path, flags)) return true;
    // With the gate shut there is no connection to ask for a message, so the gate's own text is
    // logged.
    logLine("[ProjectSqliteDb] SQLite open failed: " + (closed ? storage::projectDatabasesClosedText() : db.errorText()));
    return false;
}

std::string lower(std::string text) {
    // tolower is undefined for negative values, which a plain char can have for non-ASCII bytes;
    // hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool validKeyText(const std::string& key) {
    Key128 bytes;
    return parseHexExact(key, bytes);
}

bool stateIdIs(const picojson::object& state, int areaId) { return jsonIntegerMemberIs(state, "id", areaId); }

// A model that only captures the text it would store: it yields the JSON of
// a fresh state.
class CapturedProject : public ProjectDatabase {
public:
    explicit CapturedProject(const ProjectStoreDescriptor& d) : ProjectDatabase(d, std::string()) {}
    std::string capturedText;

protected:
    // save() ends here with the finished text. Answering true lets it succeed without a database;
    // ensureAreaMeshState then stores the captured text itself.
    bool writeText(const NetworkModelText& text) override {
        capturedText = text.compact();
        return true;
    }
};

// Names one whole write of a row: its journal's mark holds it.
std::string newJournalToken() {
    // The process id tells programs apart and the counter tells the writes of one process apart;
    // the clock makes a repeat under a reused process id unlikely. The third write of process 4210
    // gives "4210:3:" and the clock reading.
    static std::atomic<uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(::getpid()) + ":" + std::to_string(++counter) + ":" + std::to_string(now);
}

// True when the row's journal mark is `token`: nobody wrote the row since the
// write that set it.
bool journalMarkIs(sqlite3* db, int areaId, const std::string& token) {
    // An empty token means that this model has begun no journal, so it must not match whatever the
    // row's mark holds.
    if (token.empty()) return false;
    storage::SqliteStatement st(db, "SELECT payload_json FROM project_state_changes WHERE area_id=? AND seq=0;");
    if (!st.ok()) return false;
    sqlite3_bind_int(st.get(), 1, areaId);
    return sqlite3_step(st.get()) == SQLITE_ROW && columnText(st.get(), 0) == token;
}

std::mutex& liveModelMutex() {
    // A function-local static is built on first use, whatever the order in which other static
    // objects are set up.
    static std::mutex m;
    return m;
}
// Guarded by liveModelMutex() and not owning: createProjectDatabase sets it, its caller owns the
// model, and the model's destructor clears it.
ProjectSqliteDb* liveModel = nullptr;

}  // namespace

// ---- key and state checks ------------------------------------------------------

std::string singleNetKeyText(const picojson::object& state) {
    const picojson::array* keys = jsonArrayMember(state, "netKeys");
    if (!keys || keys->size() != 1 || !(*keys)[0].is<picojson::object>()) return {};
    const auto& key = (*keys)[0].get<picojson::object>();
    // An index that is left unread stays at -1 and so does not pass for index 0.
    int32_t index = -1;
    readJsonInt(key, "netKeyIndex", index);
    std::string text;
    if (index != 0 || !readJsonString(key, "netKey", text)) return {};
    // One letter case lets writeText compare the stored and the new key as plain strings.
    return lower(text);
}

// The key must have 32 hex digits, be absent from the retired keys and be unused by the other
// areas. A test that cannot be carried out refuses the key as well.
bool DbSession::checkNetKeyAvailable(int areaId, const std::string& key) {
    if (key.size() != 32 || !validKeyText(key)) return fail(kNeedsOneNetKey);
    {
        // NOCASE finds a retired key in whatever letter case it was stored.
        storage::SqliteStatement st(connection_, "SELECT 1 FROM removed_netkeys WHERE netkey_value=? COLLATE NOCASE;");
        if (!st.ok()) return false;
        sqlite3_bind_text(st.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        // Only SQLITE_DONE says that no row matched. A found row and a read error both end up in
        // the refusal.
        if (sqlite3_step(st.get()) != SQLITE_DONE) {
            return fail("Network key has already been retired, or its history cannot be read.");
        }
    }
    // Another area's state that cannot be read might hold the key.
    const std::optional<int> unreadable = countUnreadableStates(connection_, areaId);
    // The lookup runs only when the count is known and zero; otherwise the key is taken to be in
    // use. A lookup without an answer refuses it too.
    const std::optional<bool> taken = unreadable && *unreadable == 0 ? otherStateHasNetKey(connection_, areaId, key)
                                                                     : std::optional<bool>(true);
    if (!taken || *taken) return fail("Network key is already active, or active state cannot be read.");
    return true;
}

bool DbSession::retireNetKey(int areaId, const std::string& key) {
    if (key.size() != 32 || !validKeyText(key)) return fail("Cannot retire an invalid network key.");
    // If a row already there conflicts with the new one, OR IGNORE keeps the old row and the step
    // still ends in SQLITE_DONE. The insert belongs to the transaction the caller has open, so a
    // rollback in writeText also takes the retirement back.
    storage::SqliteStatement st(connection_,
                                "INSERT OR IGNORE INTO removed_netkeys(netkey_value,area_id,deleted_at) "
                                "VALUES(?,?,strftime('%Y-%m-%dT%H:%M:%fZ','now'));");
    if (!st.ok()) return false;
    sqlite3_bind_text(st.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st.get(), 2, areaId);
    if (sqlite3_step(st.get()) != SQLITE_DONE) return failWithSqliteMessage();
    return true;
}

bool validateStateForSave(DbSession& session, int areaId, const std::string& text) {
    picojson::value doc;
    // A text that does not parse becomes a null value, which the last overload refuses because it
    // is not an object.
    if (!parseJsonText(text, doc, false).empty()) doc = picojson::value();
    return validateStateForSave(session, areaId, NetworkModelText(std::move(doc)));
}

bool validateStateForSave(DbSession& session, int areaId, const picojson::value& doc) {
    return validateStateForSave(session, areaId, NetworkModelText(doc));
}

bool validateStateForSave(DbSession& session, int areaId, const NetworkModelText& text) {
    if (!text.isObject() || !stateIdIs(text.members(), areaId)) {
        return session.fail("Mesh payload ID must equal its project_state row ID.");
    }
    // A state without exactly one key at index 0 gives an empty text here, and
    // checkNetKeyAvailable refuses that for its length.
    if (!session.checkNetKeyAvailable(areaId, singleNetKeyText(text.members()))) return false;

    std::set<std::string> uuids;
    for (std::string uuid : text.deviceUuids()) {
        uuid = lower(uuid);
        // insert() reports false for a UUID the set already holds, which catches duplicates inside
        // this text. Lower case comes first, so "AB..." and "ab..." count as the same device.
        if (uuid.size() != 32 || uuid == std::string(32, '0') || !uuids.insert(uuid).second) {
            return session.fail("Mesh device UUID is missing or duplicated.");
        }
    }
    // Another area's state that cannot be read might hold the devices.
    const std::optional<int> unreadable = countUnreadableStates(session.connection(), areaId);
    // An unknown or non-zero count of unreadable states is a conflict even when the text has no
    // devices; the lookup below is then skipped.
    bool conflict = !unreadable || *unreadable != 0;
    if (!conflict && !uuids.empty()) {
        const auto others = otherStateDeviceUuids(session.connection(), areaId);
        // No answer from the lookup counts as a conflict, just like a shared UUID.
        conflict = !others || std::any_of(others->begin(), others->end(),
                                          [&](const std::string& u) { return uuids.count(u) != 0; });
    }
    if (conflict) return session.fail("Device belongs to another area, or its ownership cannot be checked.");
    return true;
}

bool DbSession::ensureAreaMeshState(int areaId) {
    std::string existing;
    // The text in `existing` is not looked at: a row that can be read is enough, so a repeated
    // call leaves the area's network as it is.
    if (readPayloadRow(connection_, "project_state", areaId, existing)) return true;

    std::string netKeyText;
    // Tries up to 32 random keys. Each earlier refusal is cleared, so that a later success leaves
    // no error text behind; the last one is kept for the caller to report.
    for (int attempt = 1; attempt <= 32; ++attempt) {
        const std::string candidate = lower(randomKeyHex().toStdString());
        if (checkNetKeyAvailable(areaId, candidate)) {
            netKeyText = candidate;
            break;
        }
        if (attempt == 32) return false;
        clearError();
    }
    const std::string appKeyText = lower(randomKeyHex().toStdString());
    Key128 netKey;
    Key128 appKey;
    if (!hexToBytes(QString::fromStdString(netKeyText), netKey) || !hexToBytes(QString::fromStdString(appKeyText), appKey)) {
        return false;
    }

    // The model builds and serializes the fresh state in memory. Its text is then stored through
    // this session's own connection, and so within a transaction the caller may have open there.
    CapturedProject fresh(areaStoreDescriptor(areaId));
    initFreshNetwork(fresh, netKey, appKey);
    if (!fresh.save()) return false;
    return upsertRow("project_state", areaId, fresh.capturedText);
}

// ---- the backend ---------------------------------------------------------------

ProjectStoreDescriptor areaStoreDescriptor(int areaId) {
    ProjectStoreDescriptor d;
    d.backendKind = ProjectStoreDescriptor::kSqliteBackend;
    // Ids below 1 fall together on area 0: -3 becomes 0, while 5 stays 5.
    d.areaId = areaId < 1 ? 0 : areaId;
    d.reserved = 0;
    d.projectIndex = currentProjectIndex();
    return d;
}

ProjectSqliteDb::ProjectSqliteDb(const ProjectStoreDescriptor& d) : ProjectDatabase(d) {}

ProjectSqliteDb::ProjectSqliteDb(const ProjectStoreDescriptor& d, std::string storagePath)
    : ProjectDatabase(d, std::move(storagePath)), heldByBackup_(true) {}

ProjectSqliteDb::~ProjectSqliteDb() {
    closeChanges();  // the base destructor's would no longer reach this backend
    std::lock_guard lock(liveModelMutex());
    // A model that was never registered, such as the local one in withAreaModel, must leave the
    // pointer alone. Taking the lock also waits for an edit that is running on the registered
    // model.
    if (liveModel == this) liveModel = nullptr;
}

// One transaction covers the checks, the retirement of an old key, the new row and the new journal
// mark, so a refusal undoes them together. The members that describe the last write take their new
// values only after COMMIT has succeeded.
bool ProjectSqliteDb::writeText(const NetworkModelText& text) {
    const std::string& payload = text.compact();
    storage::SqliteConnection db;
    if (!openStore(db, storagePath_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, heldByBackup_)) {
        return false;
    }
    std::string schemaError;
    if (!ensureMeshSchema(db.get(), &schemaError)) {
        logLine("[ProjectSqliteDb] SQLite schema setup failed: " + schemaError);
        return false;
    }
    // IMMEDIATE takes the write lock at once, so no other connection can change a key or a device
    // owner between the checks and the write.
    if (!db.exec("BEGIN IMMEDIATE TRANSACTION;")) {
        logLine("[ProjectSqliteDb] SQLite transaction begin failed: " + db.errorText());
        return false;
    }
    auto rollBack = [&] {
        db.exec("ROLLBACK;");
        return false;
    };
    std::string refusal;
    DbSession session(db.get(), refusal);
    auto refuse = [&] {
        logLine("[ProjectSqliteDb] Refused save: " + refusal);
        return rollBack();
    };

    // A deleted area never comes back through a late save of its model.
    {
        // An area normally needs its row already: area 3 without one gives 0 and is refused. Area
        // 0 may be saved without a row while adopted is 0, which lets its first save in. Without
        // the area_lifecycle row the query returns nothing, and the save is refused too.
        storage::SqliteStatement st(db.get(),
                                    "SELECT EXISTS(SELECT 1 FROM project_state WHERE id=?) OR (?=0 AND adopted=0) FROM "
                                    "area_lifecycle WHERE id=1;");
        // Stays false when the statement cannot be prepared or stepped, so an unanswered question
        // refuses the save.
        bool exists = false;
        if (st.ok()) {
            sqlite3_bind_int(st.get(), 1, areaId_);
            sqlite3_bind_int(st.get(), 2, areaId_);
            exists = sqlite3_step(st.get()) == SQLITE_ROW && sqlite3_column_int(st.get(), 0) != 0;
        }
        if (!exists) {
            session.fail("Area no longer exists; refusing to recreate deleted mesh state.");
            return refuse();
        }
    }
    if (!validateStateForSave(session, areaId_, text)) return refuse();

    // The stored state's key and whether it has devices: as this model last
    // wrote them while the row is unchanged since, else read by SQLite (which
    // parses the whole text).
    std::optional<StoredIdentity> stored;
    // A matching mark shows that the row still holds this model's last whole text. Records
    // appended since then do not affect these two facts, because writeChanges sends identity
    // changes back for a whole save.
    if (lastWritten_ && journalMarkIs(db.get(), areaId_, journalToken_)) stored = lastWritten_;
    // Column 0 is the netKeys array, or NULL when the text has none to offer; column 1 is the
    // length of the nodes array, or 0. json_valid is asked first because the other JSON functions
    // raise an error on malformed text, which would end the query.
    storage::SqliteStatement current(
        db.get(),
        "SELECT CASE WHEN json_valid(payload_json) THEN CASE WHEN json_type(payload_json,'$.netKeys')='array' AND "
        "json_type(payload_json)='object' THEN json_extract(payload_json,'$.netKeys') END END, CASE WHEN "
        "json_valid(payload_json) THEN CASE WHEN json_type(payload_json)='object' AND "
        "json_type(payload_json,'$.nodes')='array' THEN json_array_length(payload_json,'$.nodes') ELSE 0 END ELSE 0 "
        "END FROM project_state WHERE id=?;");
    if (!stored && current.ok()) {
        sqlite3_bind_int(current.get(), 1, areaId_);
        if (sqlite3_step(current.get()) == SQLITE_ROW) {
            picojson::object storedState;
            picojson::value storedKeys;
            if (sqlite3_column_type(current.get(), 0) != SQLITE_NULL &&
                parseJsonText(columnText(current.get(), 0), storedKeys, false).empty()) {
                // A cut-down state with only the keys is all singleNetKeyText needs. Without
                // readable keys the result is an empty key, and the key-change rule below does not
                // apply.
                storedState["netKeys"] = storedKeys;
            }
            stored = StoredIdentity{singleNetKeyText(storedState), sqlite3_column_int64(current.get(), 1) > 0};
        }
    }
    // Ends the read before the row it stands on is rewritten.
    current.finalize();
    const StoredIdentity written{singleNetKeyText(text.members()), !text.deviceUuids().empty()};
    // With key A stored and key B in the new text, A is retired if the stored state has no
    // devices, and the save is refused if it has some. An unchanged key or a first save skips this
    // block.
    if (stored && !stored->netKey.empty() && stored->netKey != written.netKey) {
        // The old key may never come back; with devices on it the network
        // would have to move physically first.
        if (stored->hasDevices) {
            session.fail("Provisioned devices require a physical network migration before key replacement.");
            return refuse();
        }
        if (!session.retireNetKey(areaId_, stored->netKey)) return refuse();
    }

    storage::SqliteStatement st(db.get(),
                                "INSERT INTO project_state (id, schema_version, payload_json) VALUES (?, ?, ?) ON "
                                "CONFLICT(id) DO UPDATE SET schema_version = excluded.schema_version, payload_json = "
                                "excluded.payload_json;");
    if (!st.ok()) {
        logLine("[ProjectSqliteDb] SQLite prepare failed: " + db.errorText());
        return rollBack();
    }
    sqlite3_bind_int(st.get(), 1, areaId_);
    sqlite3_bind_int(st.get(), 2, kNetworkModelSchemaVersion);
    sqlite3_bind_text(st.get(), 3, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.get()) != SQLITE_DONE) {
        logLine("[ProjectSqliteDb] SQLite write failed: " + db.errorText());
        return rollBack();
    }
    // The row's write ended any journal it had; this one continues the new text.
    const std::string token = newJournalToken();
    storage::SqliteStatement begin(db.get(),
                                   "INSERT INTO project_state_changes(area_id,seq,payload_json) VALUES(?,0,?);");
    // A mark that cannot be written does not fail the save, since the whole text is stored anyway.
    // The token then stays empty, and the next writeChanges asks for a whole save again.
    const bool journalBegun = begin.ok() && sqlite3_bind_int(begin.get(), 1, areaId_) == SQLITE_OK &&
                              sqlite3_bind_text(begin.get(), 2, token.data(), static_cast<int>(token.size()),
                                                SQLITE_TRANSIENT) == SQLITE_OK &&
                              sqlite3_step(begin.get()) == SQLITE_DONE;
    begin.finalize();
    st.finalize();
    if (!db.exec("COMMIT;")) {
        logLine("[ProjectSqliteDb] SQLite commit failed: " + db.errorText());
        // After a failed commit the remembered key and device flag are dropped, so the next save
        // reads them from the row.
        lastWritten_.reset();
        return rollBack();
    }
    changesAppendable_ = journalBegun;
    journalToken_ = journalBegun ? token : std::string();
    lastWritten_ = written;
    // The mark took seq 0, so the first change record gets seq 1.
    nextChangeSeq_ = 1;
    return true;
}

// Appends one change record behind the row's mark. NeedsWhole asks for a save of the full text
// instead, which also begins a new journal; Failed means that the record was not stored.
ProjectDatabase::ChangeWrite ProjectSqliteDb::writeChanges(const std::string& record, bool identityChanged) {
    if (identityChanged) return ChangeWrite::NeedsWhole;
    storage::SqliteConnection db;
    // Opened without SQLITE_OPEN_CREATE: a record only makes sense behind an existing row, so a
    // missing file is a failure and not a reason to make a new one.
    if (!openStore(db, storagePath_, SQLITE_OPEN_READWRITE, heldByBackup_)) {
        return ChangeWrite::Failed;
    }
    // The write lock is taken before the mark is read, so the row cannot be replaced between that
    // check and the insert.
    if (!db.exec("BEGIN IMMEDIATE TRANSACTION;")) {
        logLine("[ProjectSqliteDb] SQLite transaction begin failed: " + db.errorText());
        return ChangeWrite::Failed;
    }
    // Without this model's mark, the row was written or deleted by someone
    // else since its last whole save: the records would continue another text.
    if (!journalMarkIs(db.get(), areaId_, journalToken_)) {
        db.exec("ROLLBACK;");
        return ChangeWrite::NeedsWhole;
    }
    storage::SqliteStatement st(db.get(), "INSERT INTO project_state_changes(area_id,seq,payload_json) VALUES(?,?,?);");
    // The chain stops at the first bind that fails, so a record with an unbound value is not
    // inserted.
    const bool inserted = st.ok() && sqlite3_bind_int(st.get(), 1, areaId_) == SQLITE_OK &&
                          sqlite3_bind_int64(st.get(), 2, nextChangeSeq_) == SQLITE_OK &&
                          sqlite3_bind_text(st.get(), 3, record.data(), static_cast<int>(record.size()),
                                            SQLITE_TRANSIENT) == SQLITE_OK &&
                          sqlite3_step(st.get()) == SQLITE_DONE;
    st.finalize();
    if (!inserted || !db.exec("COMMIT;")) {
        // Logged before the ROLLBACK, which would replace SQLite's message with its own result.
        logLine("[ProjectSqliteDb] SQLite change record write failed: " + db.errorText());
        db.exec("ROLLBACK;");
        return ChangeWrite::Failed;
    }
    // Advanced only after the commit, so the number of a failed record is used again and the
    // sequence keeps no gap.
    ++nextChangeSeq_;
    return ChangeWrite::Stored;
}

bool ProjectSqliteDb::readRecords(sqlite3* db, std::vector<std::string>& records) {
    records.clear();
    storage::SqliteStatement st(db, "SELECT seq,payload_json FROM project_state_changes WHERE area_id=? ORDER BY seq;");
    if (!st.ok()) return false;
    sqlite3_bind_int(st.get(), 1, areaId_);
    bool marked = false;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        // Seq 0 is the mark from writeText and not a change. Finding it shows that the records
        // continue a whole save.
        if (sqlite3_column_int64(st.get(), 0) == 0) {
            marked = true;
        } else {
            records.push_back(columnText(st.get(), 1));
        }
    }
    // Records without the mark are not ours to replay; the next whole save ends them.
    if (!marked) records.clear();
    // The loop also ends on a read error. The records may then be incomplete, and readText refuses
    // the stored state.
    return rc == SQLITE_DONE;
}

// Passes on what readText collected, so it has to follow that call; a second call without a new
// read yields no records.
bool ProjectSqliteDb::readChanges(const std::string&, std::vector<std::string>& records) {
    records = std::move(loadedRecords_);
    // A moved-from vector may still hold something; clear() makes it surely empty.
    loadedRecords_.clear();
    return true;
}

// Returns true only for a text that carries this area's id. A false result without
// refuseStoredState means that the area has no row; the other failures call it, to protect what is
// stored.
bool ProjectSqliteDb::readText(std::string& out) {
    // Any state that is there but cannot be read is kept: a model reset by the
    // failed read must never be saved over it.
    const std::string keep = "Mesh state of area " + std::to_string(areaId_) + " could not be read; it was left unchanged.";
    storage::SqliteConnection db;
    if (!openStore(db, storagePath_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, heldByBackup_)) {
        refuseStoredState(keep);
        return false;
    }
    std::string schemaError;
    if (!ensureMeshSchema(db.get(), &schemaError)) {
        logLine("[ProjectSqliteDb] SQLite schema setup failed: " + schemaError);
        refuseStoredState(keep);
        return false;
    }
    // The row's text, and whether it is a JSON object with this area's id.
    storage::SqliteStatement st(db.get(),
                                "SELECT payload_json, CASE WHEN json_valid(payload_json) THEN "
                                "json_type(payload_json)='object' AND json_type(payload_json,'$.id')='integer' AND "
                                "json_extract(payload_json,'$.id')=?1 ELSE 0 END FROM project_state WHERE id = ?1;");
    if (!st.ok()) {
        logLine("[ProjectSqliteDb] SQLite prepare failed: " + db.errorText());
        refuseStoredState(keep);
        return false;
    }
    // The row and its change records are read in one transaction.
    loadedRecords_.clear();
    // The transaction only reads and is ended by closing the connection on return. The statement
    // is declared after the connection and so is finalized before it, as sqlite3_close requires.
    if (!db.exec("BEGIN;")) {
        logLine("[ProjectSqliteDb] SQLite read failed: " + db.errorText());
        refuseStoredState(keep);
        return false;
    }
    // ?1 stands in the query twice, so one bind serves both the id check and the WHERE clause.
    sqlite3_bind_int(st.get(), 1, areaId_);
    const int rc = sqlite3_step(st.get());
    // `st` stays on its row meanwhile, since its columns are read only further down.
    if (rc == SQLITE_ROW && !readRecords(db.get(), loadedRecords_)) {
        logLine("[ProjectSqliteDb] SQLite read of the change records failed: " + db.errorText());
        refuseStoredState(keep);
        return false;
    }
    if (rc == SQLITE_DONE) return false;  // the area has no state
    if (rc != SQLITE_ROW) {
        logLine("[ProjectSqliteDb] SQLite read failed.");
        refuseStoredState(keep);
        return false;
    }
    out = columnText(st.get(), 0);
    // For area 3, a text with id 4 gives 0. A missing id makes the expression NULL, which
    // sqlite3_column_int also returns as 0, so it is refused as well.
    if (sqlite3_column_int(st.get(), 1) == 0) {
        refuseStoredState("Mesh state of area " + std::to_string(areaId_) +
                          " is not a JSON object with that area's id; it was left unchanged.");
        return false;
    }
    return true;
}

// ---- the long-lived model --------------------------------------------------------

std::unique_ptr<ProjectDatabase> createProjectDatabase() {
    std::unique_ptr<ProjectDatabase> db;
    if (DatabaseConfig::instance().useSqliteDb) {
        ProjectStoreDescriptor d;
        d.backendKind = ProjectStoreDescriptor::kSqliteBackend;
        d.projectIndex = currentProjectIndex();
        auto sqlite = std::make_unique<ProjectSqliteDb>(d);
        {
            std::lock_guard lock(liveModelMutex());
            // The address stays valid when ownership moves to `db` below, because moving a
            // unique_ptr does not move the object.
            liveModel = sqlite.get();
        }
        db = std::move(sqlite);
    } else {
        db = std::make_unique<ProjectDatabase>(ProjectStoreDescriptor{});
    }
    db->load();
    return db;
}

// `edit` runs with liveModelMutex held. It must not call withAreaModel or createProjectDatabase,
// nor destroy a ProjectSqliteDb, since each of these locks the same non-recursive mutex.
bool withAreaModel(int areaId, const std::function<bool(ProjectDatabase& model)>& edit) {
    const int id = areaId < 1 ? 0 : areaId;
    // Made before the lock, so that its destructor runs after the unlock.
    ProjectSqliteDb local(areaStoreDescriptor(areaId));
    // Held for the whole edit, so the long-lived model is not destroyed under it.
    std::lock_guard lock(liveModelMutex());
    // A long-lived model whose state is missing or failed to load is passed over, and the edit
    // gets a fresh load from the database.
    if (liveModel && liveModel->areaId() == id && !liveModel->isStateMissing() && liveModel->loadError().empty()) {
        return edit(*liveModel);
    }
    // The result is not tested here: `edit` also receives a model whose state is missing or
    // unreadable, and can tell by isStateMissing() and loadError().
    local.load();
    return edit(local);
}
