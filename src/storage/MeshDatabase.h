#pragma once
// The mesh database: one network-model row per area (project_state), retired
// network keys, the area bookkeeping and the application-key map, with the
// map database attached as `area_map` when an operation must change both
// files in one transaction.
//
// A DbSession is one connection for one operation, opened at its start and
// closed when it returns; a writing operation runs "BEGIN IMMEDIATE;" ...
// "COMMIT;" and simply returns false on a refusal: closing rolls back.
#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "storage/SqliteHandles.h"

inline constexpr const char* kAreaTransactionIncomplete =
    "Area transaction could not be completed; database rows were left unchanged.";

class DbSession {
public:
    // Opens the mesh database of the storage settings (and attaches the map
    // database when `attachMap`). Failures are reported through `error`, which
    // the caller has cleared.
    DbSession(std::string& error, bool attachMap);
    // Wraps a connection opened elsewhere; it never rolls back or closes.
    DbSession(sqlite3* borrowed, std::string& error);
    ~DbSession();
    DbSession(const DbSession&) = delete;
    DbSession& operator=(const DbSession&) = delete;

    sqlite3* connection() const { return connection_; }
    // A connection exists and nothing has failed yet.
    bool usable() const { return connection_ && error_->empty(); }
    const std::string& error() const { return *error_; }
    // Records the first failure; later ones do not replace it.
    bool fail(const std::string& message);
    // Clears the error text (between attempts that may fail).
    void clearError() { error_->clear(); }
    // The connection's message, or "Database unavailable." without one.
    bool failWithSqliteMessage();

    // Runs SQL that binds nothing (fixed statements only).
    bool exec(const std::string& sql);
    // Runs one statement binding `values` in order to its parameters.
    bool execBound(const std::string& sql, std::initializer_list<int64_t> values);
    // Inserts or replaces row `id` of a three-column table.
    bool upsertRow(const std::string& table, int id, const std::string& payload);
    // The identity triggers of the four area tables of the map database.
    bool ensureMapIdentityTriggers();

    // Network keys (project state rows).
    bool checkNetKeyAvailable(int areaId, const std::string& key);
    bool retireNetKey(int areaId, const std::string& key);
    // Creates a fresh state for an area without one; never replaces a state.
    // Runs inside the caller's transaction.
    bool ensureAreaMeshState(int areaId);

private:
    sqlite3* connection_ = nullptr;
    std::string* error_;
    bool ownsConnection_;
};

// payload_json of row `id` of `table` ("project_state", "area_map.group_data",
// ...). False without a row or on any failure, without an error text.
bool readPayloadRow(sqlite3* db, const std::string& table, int id, std::string& out);
// The mesh tables and triggers, after converting a single-row legacy table.
// On false `error` (when given) holds SQLite's message.
bool ensureMeshSchema(sqlite3* db, std::string* error = nullptr);
bool hasLegacySingleRowStateTable(sqlite3* db);

// Scans of the other areas' stored states, done by SQLite's JSON functions so
// that no state text has to be parsed here. Each answers nothing when the
// scan could not be completed.
//   rows other than `areaId` whose text is not a JSON object:
std::optional<int> countUnreadableStates(sqlite3* db, int areaId);
//   lower-case "deviceUUID" texts of the nodes of every other state:
std::optional<std::vector<std::string>> otherStateDeviceUuids(sqlite3* db, int areaId);
//   whether another state holds a NetKey with this key text (any letter case):
std::optional<bool> otherStateHasNetKey(sqlite3* db, int areaId, const std::string& key);
//   the first other area (by id) with a node of this device UUID text, -1 for none:
std::optional<int> firstOtherStateWithDevice(sqlite3* db, int areaId, const std::string& uuid);

// Text of a column, byte for byte (empty for NULL).
std::string columnText(sqlite3_stmt* st, int column);

// How long a DbSession waits for a competing writer (5000 ms); tests shorten it.
void setDbSessionBusyTimeoutForTesting(int milliseconds);
