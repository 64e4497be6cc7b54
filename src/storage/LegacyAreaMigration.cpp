/*
 * Rewrites area records, mesh states and map rows inside one transaction, which migrateLegacyAreas
 * begins and the last statement of migrate commits. Old and new mesh states share one table and
 * their ids can overlap, so the states are first read into memory, then their rows are deleted,
 * and only then are they written under area ids. Some refusals come after rows have been changed,
 * so each failure has to return before COMMIT is reached. The phases build on each other and must
 * keep their order.
 */
#include "storage/LegacyAreaMigration.h"

#include <cctype>
#include <climits>
#include <map>
#include <set>
#include <vector>

#include "storage/JsonText.h"
#include "storage/MeshDatabase.h"
#include "storage/NetworkModelJson.h"
#include "storage/ProjectSqliteDb.h"

namespace {

struct AreaRecord {
    int id;
    picojson::object record;
    int meshId;
};

// The id keeps SQLite's full 64-bit range, because these rows are not range-checked on reading; it
// is narrowed to int only for rows found to have an owner.
struct MapRow {
    int64_t id;
    picojson::value value;  // the K member of the normalised row
};

std::string compact(picojson::object o) { return picojson::value(std::move(o)).serialize(); }

// Asks the attached area_map database, not the main one that holds project_state. A query that
// cannot be prepared counts as no table.
bool tableExists(DbSession& s, const char* name) {
    storage::SqliteStatement st(s.connection(),
                                "SELECT 1 FROM area_map.sqlite_master WHERE type='table' AND name=?;");
    if (!st.ok()) return false;
    sqlite3_bind_text(st.get(), 1, name, -1, SQLITE_STATIC);
    return sqlite3_step(st.get()) == SQLITE_ROW;
}

// A state without a "nodes" array counts as having no devices.
bool nodesNotEmpty(const picojson::object& state) {
    const picojson::array* nodes = jsonArrayMember(state, "nodes");
    return nodes && !nodes->empty();
}

// Retires every network key of a state under `areaId`.
bool retireKeysOf(DbSession& s, const picojson::object& state, int64_t areaId) {
    const picojson::array* keys = jsonArrayMember(state, "netKeys");
    if (!keys) return true;
    for (const auto& k : *keys) {
        std::string key;
        if (k.is<picojson::object>()) readJsonString(k.get<picojson::object>(), "netKey", key);
        // One spelling per key: "AB" and "ab" are retired as the same text. The cast is needed
        // because tolower is undefined for negative char values.
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!s.retireNetKey(static_cast<int>(areaId), key)) return false;
    }
    return true;
}

// Null, false, 0 and "" are not empty containers, so an ownerless row holding one of them stops
// the migration instead of being dropped.
bool isEmptyContainer(const picojson::value& v) {
    return (v.is<picojson::array>() && v.get<picojson::array>().empty()) ||
           (v.is<picojson::object>() && v.get<picojson::object>().empty());
}

// Stays at the maximum because signed overflow is undefined; otherwise 7 gives 8.
int64_t plusOne(int64_t id) { return id == INT64_MAX ? id : id + 1; }

bool migrate(DbSession& s) {
    // Phase A: an older copy of the area records.
    if (tableExists(s, "template_file_data")) {
        // Compares only ids present in both tables, and as text: the same JSON with different
        // spacing counts as a disagreement.
        storage::SqliteStatement st(s.connection(),
                                    "SELECT 1 FROM area_map.template_file_data t JOIN area_map.area_file_data a ON "
                                    "a.id=t.id WHERE a.payload_json<>t.payload_json LIMIT 1;");
        if (!st.ok()) return s.failWithSqliteMessage();
        if (sqlite3_step(st.get()) == SQLITE_ROW) {
            return s.fail("Legacy and current area records disagree; migration requires review.");
        }
        // Rows present in both tables are equal by now, so ignoring the conflict loses nothing.
        // Dropping the table keeps this phase from finding it again.
        if (!s.exec("INSERT OR IGNORE INTO area_map.area_file_data(id,schema_version,payload_json) SELECT "
                    "id,schema_version,payload_json FROM area_map.template_file_data;DROP TABLE "
                    "area_map.template_file_data;")) {
            return false;
        }
    }

    // Phase B: the area records and the mesh states they name.
    std::vector<AreaRecord> areas;
    std::map<int, int> references;  // mesh id -> number of records naming it
    {
        storage::SqliteStatement st(s.connection(), "SELECT id,payload_json FROM area_map.area_file_data ORDER BY id;");
        if (!st.ok()) return s.failWithSqliteMessage();
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(st.get(), 0);
            picojson::object record;
            // The range check belongs here because the id is stored as int from this point on.
            if (id < 0 || id > INT_MAX || !parseJsonObject(columnText(st.get(), 1), record)) {
                return s.fail("Invalid legacy area record; migration left all data unchanged.");
            }
            int32_t meshId = 0;
            readJsonInt(record, "mesh_id", meshId);
            areas.push_back({static_cast<int>(id), std::move(record), meshId});
            // Records 1 and 2 naming state 5 and record 3 naming state 6 give {5: 2, 6: 1}. The
            // later phases branch on these counts.
            ++references[meshId];
        }
        // The loop also ends on a read error, and going on with a partial list would treat the
        // unread areas' states as unowned.
        if (rc != SQLITE_DONE) return false;
    }
    std::set<int> areaIds;
    for (const auto& a : areas) areaIds.insert(a.id);

    // Phase C: a state named by several areas must hold no devices.
    std::map<int, std::string> movingStates;  // mesh id -> text, for states named once
    std::map<int, picojson::object> referencedStates;
    for (const auto& [meshId, count] : references) {
        std::string text;
        if (!readPayloadRow(s.connection(), "project_state", meshId, text)) {
            // Id 0 may lack a state, as it is also the starting value for a record without
            // "mesh_id". Such areas get a new state in phase F.
            if (meshId == 0) continue;
            return s.fail("An existing area references missing mesh state; migration requires review.");
        }
        picojson::object state;
        if (!parseJsonObject(text, state)) return false;
        // Sharing is refused only when there are devices, since one device cannot be given to two
        // areas. A shared state without nodes is dropped in phase E.
        if (count >= 2 && nodesNotEmpty(state)) {
            return s.fail(
                "Multiple legacy areas share provisioned mesh devices. Assign each device to one area and migrate "
                "its physical network before enabling separate area networks. No data was changed.");
        }
        // The text is kept because phase E deletes the row before phase F writes it back under the
        // area's id.
        if (count == 1) movingStates[meshId] = text;
        referencedStates[meshId] = std::move(state);
    }

    // Phase D: states already sitting at an area's id that no record names.
    for (const auto& a : areas) {
        // If area 3 names state 7 while a state 3 exists that no record names, phase F would write
        // over state 3. It is therefore removed here, and only if it has no devices. A state that
        // some record does name is left to phase E.
        if (references.count(a.id)) continue;
        std::string text;
        if (!readPayloadRow(s.connection(), "project_state", a.id, text)) continue;
        picojson::object state;
        if (!parseJsonObject(text, state)) return false;
        if (nodesNotEmpty(state)) {
            return s.fail("A legacy mesh destination already owns devices; migration requires review.");
        }
        if (!retireKeysOf(s, state, a.id) || !s.execBound("DELETE FROM project_state WHERE id=?;", {a.id})) {
            return false;
        }
    }

    // Phase E: a shared state disappears and its key is never used again; a
    // state named once moves to its area below, with its key.
    for (const auto& [meshId, count] : references) {
        // All named rows go before any is written. If area 1 names state 2 and area 2 names state
        // 1, moving them one at a time would overwrite the second before it had moved.
        const auto state = referencedStates.find(meshId);
        if (count >= 2 && state != referencedStates.end() && !retireKeysOf(s, state->second, meshId)) return false;
        // For id 0 without a row this deletes nothing and still succeeds.
        if (!s.execBound("DELETE FROM project_state WHERE id=?;", {meshId})) return false;
    }

    // Phase F: one state and one record per area.
    for (const auto& a : areas) {
        const auto moving = movingStates.find(a.meshId);
        if (moving != movingStates.end()) {
            picojson::object state;
            // The result needs no check: phase C parsed this same text.
            parseJsonObject(moving->second, state);
            state["id"] = picojson::value(static_cast<int64_t>(a.id));
            state.erase("area_id");
            if (!s.upsertRow("project_state", a.id, compact(std::move(state)))) return false;
        } else if (!s.ensureAreaMeshState(a.id)) {
            return false;
        }
        picojson::object record = a.record;
        record["area_id"] = picojson::value(static_cast<int64_t>(a.id));
        // From here on the area's own id finds its mesh state, so the link would be a second,
        // stale source.
        record.erase("mesh_id");
        if (!s.upsertRow("area_map.area_file_data", a.id, compact(std::move(record)))) return false;
    }

    // Phase G: states that belong to no area.
    if (!areas.empty()) {
        // Ids are gathered first and deleted after the inner block, so the table does not change
        // under a running SELECT. This also lets a device in any row refuse before the first
        // deletion of this phase.
        std::vector<int64_t> unowned;
        {
            storage::SqliteStatement st(
                s.connection(),
                "SELECT id,payload_json FROM project_state WHERE id NOT IN(SELECT id FROM area_map.area_file_data);");
            if (!st.ok()) return s.failWithSqliteMessage();
            bool devices = false;
            int rc;
            while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
                picojson::object state;
                if (!parseJsonObject(columnText(st.get(), 1), state)) return false;
                devices = devices || nodesNotEmpty(state);
                unowned.push_back(sqlite3_column_int64(st.get(), 0));
            }
            if (rc != SQLITE_DONE) return false;
            if (devices) return s.fail("An unowned legacy mesh network contains devices; migration requires review.");
        }
        for (const int64_t id : unowned) {
            std::string text;
            picojson::object state;
            // The helper takes an int, and a silently narrowed id would address another row.
            if (id < INT_MIN || id > INT_MAX || !readPayloadRow(s.connection(), "project_state", static_cast<int>(id), text) ||
                !parseJsonObject(text, state)) {
                return false;
            }
            if (!retireKeysOf(s, state, id) || !s.execBound("DELETE FROM project_state WHERE id=?;", {id})) return false;
        }
    }

    // Phase H: map rows into the per-area form.
    for (const std::string table : {"mesh_to_map_data", "group_data", "config_input_map_data"}) {
        const bool groups = table == "group_data";
        const std::string key = groups ? "groups" : "data";
        const std::string qualified = "area_map." + table;
        std::vector<MapRow> rows;
        {
            storage::SqliteStatement st(s.connection(), "SELECT id,payload_json FROM " + qualified + ";");
            if (!st.ok()) return s.failWithSqliteMessage();
            int rc;
            while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
                picojson::value doc;
                // Text after the first value is tolerated here, unlike in the loader for the older
                // files.
                if (!parseJsonText(columnText(st.get(), 1), doc, false).empty()) {
                    return s.fail("Invalid map JSON; migration requires review.");
                }
                picojson::value value;
                if (groups) {
                    // A bare array and {"groups": [...]} give the same list; any other shape gives
                    // an empty one.
                    if (doc.is<picojson::array>()) {
                        value = doc;
                    } else {
                        const picojson::array* list =
                            doc.is<picojson::object>() ? jsonArrayMember(doc.get<picojson::object>(), "groups") : nullptr;
                        value = picojson::value(list ? *list : picojson::array{});
                    }
                } else if (doc.is<picojson::object>() && doc.get<picojson::object>().count("data")) {
                    value = doc.get<picojson::object>().at("data");
                } else {
                    value = doc;
                }
                rows.push_back({sqlite3_column_int64(st.get(), 0), std::move(value)});
            }
            if (rc != SQLITE_DONE) return false;
        }
        // One area and one row: the row is that area's, whatever its id.
        if (areas.size() == 1 && rows.size() == 1 && rows[0].id != areas[0].id) {
            if (!s.execBound("DELETE FROM " + qualified + " WHERE id=?;", {rows[0].id})) return false;
            rows[0].id = areas[0].id;
        }
        for (const auto& row : rows) {
            // With no areas at all, row 0 is kept as it has no one else to belong to.
            const bool owned = (row.id <= INT_MAX && areaIds.count(static_cast<int>(row.id))) ||
                               (areas.empty() && row.id == 0);
            if (owned) {
                picojson::object o;
                o["area_id"] = picojson::value(row.id);
                o[key] = row.value;
                if (!s.upsertRow(qualified, static_cast<int>(row.id), compact(std::move(o)))) return false;
            } else if (isEmptyContainer(row.value)) {
                if (!s.execBound("DELETE FROM " + qualified + " WHERE id=?;", {row.id}) ||
                    !s.execBound("UPDATE area_lifecycle SET adopted=1,next_id=max(next_id,?) WHERE id=1;",
                                 {plusOne(row.id)})) {
                    return false;
                }
            } else {
                return s.fail("Legacy map payload has no unambiguous owning area; migration requires review.");
            }
        }
        // Gives each area without a row an empty one, so that after this phase all three tables
        // have a row for every area.
        for (const auto& a : areas) {
            bool present = false;
            for (const auto& row : rows) present = present || row.id == a.id;
            if (present) continue;
            picojson::object o;
            o["area_id"] = picojson::value(static_cast<int64_t>(a.id));
            o[key] = picojson::value(picojson::array{});
            if (!s.upsertRow(qualified, a.id, compact(std::move(o)))) return false;
        }
    }

    // Phase I: every remaining state is stored again, checked like any save.
    {
        // Read in full first, because the loop below writes to the same table.
        std::vector<std::pair<int64_t, std::string>> states;
        {
            storage::SqliteStatement st(s.connection(), "SELECT id,payload_json FROM project_state;");
            if (!st.ok()) return s.failWithSqliteMessage();
            int rc;
            while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
                states.emplace_back(sqlite3_column_int64(st.get(), 0), columnText(st.get(), 1));
            }
            if (rc != SQLITE_DONE) return false;
        }
        for (const auto& [id, text] : states) {
            // Checked again since phase G, which also tests the range, is skipped when there are
            // no areas.
            if (id < 0 || id > INT_MAX) return false;
            picojson::object state;
            parseJsonObject(text, state);
            state["id"] = picojson::value(id);
            const std::string payload = compact(std::move(state));
            // Validation sees exactly the text that is then stored, with "id" already set to the
            // row id.
            if (!validateStateForSave(s, static_cast<int>(id), payload)) return false;
            if (!s.upsertRow("project_state", static_cast<int>(id), payload)) return false;
        }
    }

    // Phase J: the older area index's counter.
    if (tableExists(s, "area_data")) {
        std::string text;
        picojson::object index;
        // -1 means that no counter was found, because 0 is a usable value. A counter of 5 makes
        // next_id at least 6; the sum is done in 64 bits so the largest int cannot overflow.
        int32_t counter = -1;
        if (readPayloadRow(s.connection(), "area_map.area_data", 1, text) && parseJsonObject(text, index)) {
            readJsonInt(index, "areaIdCounter", counter);
        }
        if (counter >= 0 &&
            !s.execBound("UPDATE area_lifecycle SET next_id=max(next_id,?),adopted=1 WHERE id=1;", {int64_t{counter} + 1})) {
            return false;
        }
    }

    // next_id ends above each existing area id and each area id with a removed key: areas 1 and 4
    // with a removed key of area 6 give at least 7. `migrated` is set in the same transaction as
    // the data, so a failed run leaves it unset and the next call starts over.
    return s.exec(
               "UPDATE area_lifecycle SET next_id=max(next_id,coalesce((SELECT max(id)+1 FROM "
               "area_map.area_file_data),0),coalesce((SELECT max(area_id)+1 FROM removed_netkeys),0)),adopted=CASE "
               "WHEN EXISTS(SELECT 1 FROM area_map.area_file_data) OR EXISTS(SELECT 1 FROM removed_netkeys) THEN 1 "
               "ELSE adopted END,migrated=1 WHERE id=1;DROP TABLE IF EXISTS netkey_area_map; DROP TABLE IF EXISTS "
               "area_key_map;") &&
           s.ensureMapIdentityTriggers() && s.exec("COMMIT;");
}

}  // namespace

bool migrateLegacyAreas(std::string& error) {
    error.clear();
    DbSession s(error, true);
    // IMMEDIATE takes the write lock before the flag is read. Two processes can therefore not both
    // see an unmigrated project and start the work.
    if (!s.usable() || !s.exec("BEGIN IMMEDIATE;")) return false;
    bool migrated = false;
    {
        storage::SqliteStatement st(s.connection(), "SELECT migrated FROM area_lifecycle WHERE id=1;");
        if (!st.ok()) return false;
        // A missing lifecycle row counts as not migrated.
        migrated = sqlite3_step(st.get()) == SQLITE_ROW && sqlite3_column_int64(st.get(), 0) != 0;
    }
    // Every call after the first successful run ends here.
    if (migrated) return s.ensureMapIdentityTriggers() && s.exec("COMMIT;");
    return migrate(s);
}
