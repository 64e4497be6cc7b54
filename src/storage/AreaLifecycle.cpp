/*
 * Opens, creates and deletes areas, each in one transaction over the main tables and those of the
 * area_map schema. Row 1 of area_lifecycle steers it: next_id is the only id createArea accepts,
 * and adopted is 0 while the project is in legacy mode. A caller asks nextAreaId first and passes
 * the answer to createArea, which checks it again under the write lock and advances it. Creating
 * or deleting an area sets adopted to 1, which ends legacy mode.
 */
#include "storage/AreaLifecycle.h"

#include <cctype>
#include <filesystem>

#include "platform/AtomicFile.h"
#include "storage/LegacyAreaMigration.h"
#include "storage/MeshDatabase.h"
#include "storage/NetworkModelJson.h"
#include "storage/PrivateDirs.h"

namespace {

// Tables that get one row per area at creation. area_file_data is not among them because its row
// is the caller's record, not a generated payload.
constexpr const char* kMapTables[] = {"mesh_to_map_data", "group_data", "config_input_map_data"};

const char* mapPayloadKey(const std::string& table) { return table == "group_data" ? "groups" : "data"; }

// For area 3 and group_data this gives {"area_id":3,"groups":[]}; the other tables carry the empty
// array under "data".
std::string emptyMapPayload(int areaId, const std::string& table) {
    picojson::object o;
    o["area_id"] = picojson::value(static_cast<int64_t>(areaId));
    o[mapPayloadKey(table)] = picojson::value(picojson::array{});
    return picojson::value(std::move(o)).serialize();
}

// The defaults describe a missing row: nextId -1 makes createArea refuse every id, and found keeps
// requireOpenArea from taking adopted 0 for legacy mode.
struct Lifecycle {
    bool found = false;
    int64_t nextId = -1;
    int64_t adopted = 0;
};

// The lifecycle row; false when it cannot be prepared.
bool readLifecycle(DbSession& s, Lifecycle& out) {
    storage::SqliteStatement st(s.connection(), "SELECT next_id,adopted FROM area_lifecycle WHERE id=1;");
    if (!st.ok()) return s.failWithSqliteMessage();
    out = Lifecycle{};
    if (sqlite3_step(st.get()) == SQLITE_ROW) {
        out.found = true;
        out.nextId = sqlite3_column_int64(st.get(), 0);
        out.adopted = sqlite3_column_int64(st.get(), 1);
    }
    return true;
}

bool hasRow(DbSession& s, const std::string& table, int id) {
    std::string ignored;
    return readPayloadRow(s.connection(), table, id, ignored);
}

}  // namespace

// Only a row that was read and has adopted 0 gives true; a missing row or a database error gives
// false, just like an adopted project.
bool isLegacySingleMeshMode() {
    std::string error;
    if (!migrateLegacyAreas(error)) return false;
    DbSession s(error, false);
    if (!s.usable()) return false;
    storage::SqliteStatement st(s.connection(), "SELECT adopted FROM area_lifecycle WHERE id=1;");
    return st.ok() && sqlite3_step(st.get()) == SQLITE_ROW && sqlite3_column_int64(st.get(), 0) == 0;
}

int nextAreaId() {
    std::string error;
    if (!migrateLegacyAreas(error)) return -1;
    DbSession s(error, false);
    if (!s.usable()) return -1;
    storage::SqliteStatement st(s.connection(), "SELECT next_id FROM area_lifecycle WHERE id=1;");
    if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) return -1;
    return static_cast<int>(sqlite3_column_int64(st.get(), 0));
}

bool requireOpenArea(int areaId, std::string& error) {
    error.clear();
    if (areaId < 0) return false;
    if (!migrateLegacyAreas(error)) return false;
    DbSession s(error, true);
    // The write lock comes before the checks, so no other writer can remove the area between the
    // test and the creation of its mesh state.
    if (!s.usable() || !s.exec("BEGIN IMMEDIATE;")) return false;
    if (!hasRow(s, "area_map.area_file_data", areaId)) {
        Lifecycle lifecycle;
        if (!readLifecycle(s, lifecycle)) return false;
        // Only a legacy project uses area 0 without an area record.
        if (!(areaId == 0 && lifecycle.found && lifecycle.adopted == 0)) {
            return s.fail("No area is open; select or create an area before starting mesh operations.");
        }
    }
    if (!s.ensureAreaMeshState(areaId)) return false;
    return s.exec("COMMIT;");
}

bool createArea(int areaId, const std::string& recordJson, std::string& error, int sourceAreaId) {
    error.clear();
    if (!migrateLegacyAreas(error)) return false;
    DbSession s(error, true);
    if (!s.usable() || !s.exec("BEGIN IMMEDIATE;")) return false;
    Lifecycle lifecycle;
    if (!readLifecycle(s, lifecycle)) return false;
    const int64_t adopted = lifecycle.adopted;
    // The caller took the id from nextAreaId(); another creation came in between.
    if (areaId < 0 || areaId != lifecycle.nextId) return s.fail("Area ID allocation changed; retry creation.");

    picojson::object record;
    // The record carries its own area_id, which must match the row id it will be stored under.
    if (!parseJsonObject(recordJson, record) || !jsonIntegerMemberIs(record, "area_id", areaId)) return false;
    // In a legacy project area 0 takes over the existing mesh state row 0.
    if (hasRow(s, "area_map.area_file_data", areaId) ||
        (hasRow(s, "project_state", areaId) && (areaId != 0 || adopted == 1))) {
        return s.fail("Area ID is already allocated.");
    }

    std::string copiedGroups;
    if (sourceAreaId >= 0) {
        std::string text;
        if (!readPayloadRow(s.connection(), "area_map.group_data", sourceAreaId, text)) {
            return s.fail("Source area group data is unavailable.");
        }
        picojson::object groups;
        if (!parseJsonObject(text, groups) || !jsonArrayMember(groups, "groups")) {
            return s.fail("Source area group data is invalid.");
        }
        // The copied text still names the source area, so its area_id is replaced before it is
        // stored under the new id.
        groups["area_id"] = picojson::value(static_cast<int64_t>(areaId));
        copiedGroups = picojson::value(std::move(groups)).serialize();
    }

    if (!s.ensureAreaMeshState(areaId) || !s.upsertRow("area_map.area_file_data", areaId, recordJson)) return false;
    for (const std::string table : kMapTables) {
        const std::string qualified = "area_map." + table;
        // When a legacy project adopts area 0, map rows that already exist hold its real data and
        // are kept; writing here would replace them with empty payloads or copied groups.
        if (areaId == 0 && adopted == 0 && hasRow(s, qualified, 0)) continue;
        const std::string payload =
            table == "group_data" && sourceAreaId >= 0 ? copiedGroups : emptyMapPayload(areaId, table);
        if (!s.upsertRow(qualified, areaId, payload)) return false;
    }
    // Creating area 4 sets next_id to 5. It belongs to the same transaction as the rows, so a
    // failed creation does not use up the id.
    if (!s.execBound("UPDATE area_lifecycle SET adopted=1,next_id=? WHERE id=1;", {int64_t{areaId} + 1})) return false;
    return s.exec("COMMIT;");
}

// The order matters: read the state, archive it, retire its network keys, delete the rows, commit.
// The write lock is held from the start, so the archived text is the very state that gets deleted.
bool deleteArea(int areaId, const std::string& archivePath, std::string& error) {
    error.clear();
    if (areaId < 0) return false;
    DbSession s(error, true);
    if (!s.usable() || !s.exec("BEGIN IMMEDIATE;")) return false;

    std::string stateText;
    if (!readPayloadRow(s.connection(), "project_state", areaId, stateText)) {
        return s.fail("Cannot archive missing mesh state; area was not deleted.");
    }
    const std::filesystem::path folder = std::filesystem::path(archivePath).parent_path();
    std::error_code ec;
    // An existing file is refused, and so is a path whose existence cannot be determined. A bare
    // file name has an empty parent, for which no folder needs to be made.
    if (archivePath.empty() || std::filesystem::exists(archivePath, ec) || ec ||
        (!folder.empty() && !storage::makePrivateDirs(folder))) {
        return s.fail("Archive path already exists or cannot be created.");
    }
    // The stored text, byte for byte, before any row goes.
    if (!platform::writeFileAtomically(archivePath, stateText, platform::AtomicWriteMode::CreateNew)) {
        return s.fail("Mesh archive could not be saved; area was not deleted.");
    }

    picojson::object state;
    // The state must parse and carry this area's id before its keys are retired; otherwise the
    // rows stay.
    if (!parseJsonObject(stateText, state) || !jsonIntegerMemberIs(state, "id", areaId)) return false;
    // Retired keys can never serve another area.
    if (const picojson::array* keys = jsonArrayMember(state, "netKeys")) {
        for (const auto& k : *keys) {
            std::string key;
            if (k.is<picojson::object>()) readJsonString(k.get<picojson::object>(), "netKey", key);
            // Hex digits are lowered so that one key written in different case is retired under
            // one spelling.
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!s.retireNetKey(areaId, key)) return false;
        }
    }
    const char* deletes[] = {"DELETE FROM area_application_keys WHERE area_id=?;",
                             "DELETE FROM project_state WHERE id=?;",
                             "DELETE FROM area_map.area_file_data WHERE id=?;",
                             "DELETE FROM area_map.mesh_to_map_data WHERE id=?;",
                             "DELETE FROM area_map.group_data WHERE id=?;",
                             "DELETE FROM area_map.config_input_map_data WHERE id=?;"};
    for (const char* sql : deletes) {
        if (!s.execBound(sql, {areaId})) return false;
    }
    // max() keeps next_id from going back: with next_id 5, deleting area 2 leaves 5, while
    // deleting area 7 raises it to 8.
    if (!s.execBound("UPDATE area_lifecycle SET adopted=1,next_id=max(next_id,?) WHERE id=1;", {int64_t{areaId} + 1})) {
        return false;
    }
    return s.exec("COMMIT;");
}
