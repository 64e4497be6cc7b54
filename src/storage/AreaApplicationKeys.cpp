/*
 * Gives applications 1 to 3 of an area an AppKey index each, keeps the assignment in database rows
 * and mirrors one area's assignment in memory. ensureAreaApplicationKeys runs assignKeys on the
 * area's model, which keeps stored choices that still hold, adds missing keys and rewrites the
 * rows. lookupAreaApplicationKey goes through that step before it reads, so a lookup can write
 * too. setCurrentAreaKeys builds a complete new copy from such lookups and only then swaps it in
 * under the mutex.
 */
#include "storage/AreaApplicationKeys.h"

#include <QString>

#include <algorithm>
#include <map>
#include <set>

#include "mesh/Formatting.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/MeshDatabase.h"
#include "storage/ProjectSqliteDb.h"

CurrentAreaAppKeys currentAreaAppKeys;
std::mutex currentAreaAppKeysMutex;

namespace {

// A stored index counts only while the model still has that key on NetKey 0; a row can outlive its
// key.
bool boundToNetKey0(const std::vector<AppKeyRecord>& list, uint16_t index) {
    return std::any_of(list.begin(), list.end(),
                       [&](const AppKeyRecord& k) { return k.appKeyIndex == index && k.netKeyIndex == 0; });
}

// The stored assignment of an area: application id to AppKey index.
bool readAssignment(int areaId, std::map<int, uint16_t>& out) {
    std::string error;
    DbSession s(error, false);
    if (!s.usable()) return false;
    storage::SqliteStatement st(s.connection(),
                                "SELECT application_id,appkey_index FROM area_application_keys WHERE area_id=?;");
    if (!st.ok()) return false;
    sqlite3_bind_int(st.get(), 1, areaId);
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        out[sqlite3_column_int(st.get(), 0)] = static_cast<uint16_t>(sqlite3_column_int(st.get(), 1));
    }
    // Finding no rows is success: assignKeys then treats every application as unassigned.
    return true;
}

bool writeAssignment(int areaId, const std::array<uint16_t, 4>& assigned) {
    std::string error;
    DbSession s(error, false);
    // The write lock is taken up front, and the delete and the three inserts become visible
    // together at COMMIT.
    if (!s.usable() || !s.exec("BEGIN IMMEDIATE;")) return false;
    // The old rows go first: an index moving from one application to another
    // would otherwise collide with the row that still holds it.
    if (!s.execBound("DELETE FROM area_application_keys WHERE area_id=?;", {areaId})) return false;
    storage::SqliteStatement st(s.connection(),
                                "INSERT INTO area_application_keys(area_id,application_id,appkey_index,netkey_index) "
                                "VALUES(?,?,?,0) ON CONFLICT(area_id,application_id) DO UPDATE SET "
                                "appkey_index=excluded.appkey_index,netkey_index=excluded.netkey_index;");
    if (!st.ok()) return false;
    // Slot 0 of assigned is unused, so the application id is the array index.
    for (int app = 1; app <= 3; ++app) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        sqlite3_reset(st.get());
        sqlite3_clear_bindings(st.get());
        sqlite3_bind_int(st.get(), 1, areaId);
        sqlite3_bind_int(st.get(), 2, app);
        sqlite3_bind_int(st.get(), 3, assigned[app]);
        if (sqlite3_step(st.get()) != SQLITE_DONE) return false;
    }
    return s.exec("COMMIT;");
}

// Settles application 1 first, then 2 and 3 around it. Example: the model has keys 0 and 1 on
// NetKey 0, and the rows say 1 -> 0 and 2 -> 0. Application 1 keeps 0; application 2 finds 0 taken
// and gets a new key at index 2, the lowest free one; application 3 has no row and gets index 3.
// Key 1 stays unassigned.
bool assignKeys(ProjectDatabase& model, int areaId) {
    NetKeyRecord netKey;
    if (!model.getNetKey(0, netKey)) return false;
    std::map<int, uint16_t> stored;
    if (!readAssignment(areaId, stored)) return false;

    std::vector<AppKeyRecord> list = model.appKeys();
    std::array<uint16_t, 4> assigned{};
    std::set<uint16_t> taken;  // by an application in this run
    // Application 1 never gets a new key: it keeps its own or takes the first on NetKey 0.
    if (stored.count(1) && boundToNetKey0(list, stored[1])) {
        assigned[1] = stored[1];
    } else {
        const auto first = std::find_if(list.begin(), list.end(), [](const AppKeyRecord& k) { return k.netKeyIndex == 0; });
        if (first == list.end()) return false;
        assigned[1] = first->appKeyIndex;
    }
    taken.insert(assigned[1]);

    // Holds the index of every key in the model, whatever its NetKey, because a new key needs an
    // index that no other key has. taken is narrower: only what this run has handed out.
    std::set<uint16_t> used;
    for (const auto& k : list) used.insert(k.appKeyIndex);
    bool changed = false;
    for (int app = 2; app <= 3; ++app) {
        // Two applications never share a key.
        if (stored.count(app) && boundToNetKey0(list, stored[app]) && !taken.count(stored[app])) {
            assigned[app] = stored[app];
            taken.insert(stored[app]);
            continue;
        }
        uint16_t index = 0;
        while (index <= 4095 && used.count(index)) ++index;
        // AppKey indexes have 12 bits, so 4095 is the last one.
        if (index > 4095) return false;
        Key128 key;
        if (!hexToBytes(randomKeyHex(), key)) return false;
        const AppKeyRecord record = makeAppKeyRecord(index, 0, key);
        if (!model.addAppKey(record)) return false;
        used.insert(index);
        list.push_back(record);
        assigned[app] = index;
        taken.insert(index);
        changed = true;
    }
    // The state and the rows are two transactions: when the rows fail, the
    // next call finds the new keys in the state and keeps them.
    if (changed && !model.save()) return false;
    // Runs even when no key was added, since application 1 may have moved to another existing key.
    // It comes after save(), so that the rows do not name a new key the saved state lacks.
    return writeAssignment(areaId, assigned);
}

}  // namespace

CurrentAreaAppKeys currentAreaAppKeysSnapshot() {
    std::lock_guard lock(currentAreaAppKeysMutex);
    return currentAreaAppKeys;
}

bool ensureAreaApplicationKeys(int areaId) {
    if (areaId < 0) return false;
    return withAreaModel(areaId, [&](ProjectDatabase& model) { return assignKeys(model, areaId); });
}

// Both outputs are zeroed before anything can fail. Zero is also a valid index, so only the return
// value tells a result from a failure.
bool lookupAreaApplicationKey(int areaId, int applicationId, uint16_t& appKeyIndex, uint16_t& netKeyIndex) {
    appKeyIndex = 0;
    netKeyIndex = 0;
    if (areaId < 0 || applicationId < 1 || applicationId > 3) return false;
    if (!ensureAreaApplicationKeys(areaId)) return false;
    std::string error;
    DbSession s(error, false);
    if (!s.usable()) return false;
    storage::SqliteStatement st(
        s.connection(), "SELECT appkey_index,netkey_index FROM area_application_keys WHERE area_id=? AND application_id=?;");
    if (!st.ok()) return false;
    sqlite3_bind_int(st.get(), 1, areaId);
    sqlite3_bind_int(st.get(), 2, applicationId);
    if (sqlite3_step(st.get()) != SQLITE_ROW) return false;
    appKeyIndex = static_cast<uint16_t>(sqlite3_column_int(st.get(), 0));
    netKeyIndex = static_cast<uint16_t>(sqlite3_column_int(st.get(), 1));
    return true;
}

bool setCurrentAreaKeys(int areaId) {
    if (areaId < 0) {
        clearCurrentAreaKeys();
        return false;
    }
    // All database work happens before the lock: readers never wait for it.
    CurrentAreaAppKeys keys;
    keys.areaId = areaId;
    // Without SQLite there is no assignment to look up: all three applications count as valid with
    // the default AppKey index 0 and NetKey index 0.
    if (!DatabaseConfig::instance().useSqliteDb) {
        keys.validByApplication = {false, true, true, true};
        keys.ready = true;
    } else if (ensureAreaApplicationKeys(areaId)) {
        for (int app = 1; app <= 3; ++app) {
            uint16_t appKey;
            uint16_t netKey;
            // A failed lookup of application 2 or 3 only leaves its own flag false; ready depends
            // on application 1 alone.
            if (!lookupAreaApplicationKey(areaId, app, appKey, netKey)) continue;
            keys.appKeyIndexByApplication[app] = appKey;
            keys.validByApplication[app] = true;
            if (app == 1) {
                keys.lightingAppKeyIndex = appKey;
                keys.netKeyIndex = netKey;
                keys.ready = true;
            }
        }
    }
    std::lock_guard lock(currentAreaAppKeysMutex);
    // The whole struct is replaced even when the keys could not be prepared, so nothing of the
    // previous area stays behind, and a reader holding the mutex sees either the old set or the
    // new one.
    currentAreaAppKeys = keys;
    return keys.ready;
}

void clearCurrentAreaKeys() {
    std::lock_guard lock(currentAreaAppKeysMutex);
    currentAreaAppKeys = CurrentAreaAppKeys{};
}

// An empty list can mean no rows or a database that could not be read; the caller cannot tell
// which.
std::vector<AreaApplicationKeyRow> listAreaApplicationKeys() {
    std::vector<AreaApplicationKeyRow> rows;
    std::string error;
    DbSession s(error, false);
    if (!s.usable()) return rows;
    storage::SqliteStatement st(s.connection(),
                                "SELECT area_id,application_id,appkey_index,netkey_index FROM area_application_keys "
                                "ORDER BY area_id,application_id;");
    if (!st.ok()) return rows;
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        AreaApplicationKeyRow row;
        row.areaId = sqlite3_column_int(st.get(), 0);
        row.applicationId = sqlite3_column_int(st.get(), 1);
        row.appKeyIndex = static_cast<uint16_t>(sqlite3_column_int(st.get(), 2));
        row.netKeyIndex = static_cast<uint16_t>(sqlite3_column_int(st.get(), 3));
        rows.push_back(row);
    }
    return rows;
}

bool addAppKeyToCurrentArea(uint16_t netKeyIndex, uint16_t appKeyIndex, const std::array<uint8_t, 16>& key) {
    const int area = currentAreaId.load();
    return withAreaModel(area < 0 ? 0 : area, [&](ProjectDatabase& model) {
        AppKeyRecord existing;
        // An index already in use is refused, not overwritten, and the NetKey must exist before a
        // key is bound to it.
        if (model.getAppKey(appKeyIndex, existing)) return false;
        NetKeyRecord net;
        if (!model.getNetKey(netKeyIndex, net)) return false;
        // Refused when the index appeared meanwhile.
        return model.addAppKey(makeAppKeyRecord(appKeyIndex, netKeyIndex, key)) && model.save();
    });
}
