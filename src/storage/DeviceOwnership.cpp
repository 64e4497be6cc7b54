#include "storage/DeviceOwnership.h"

#include <cctype>

#include "storage/DatabaseConfig.h"
#include "storage/MeshDatabase.h"
#include "storage/NetworkModelJson.h"

namespace {

bool sameHexIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool listsDevice(const picojson::object& state, const std::string& uuidText) {
    const picojson::array* nodes = jsonArrayMember(state, "nodes");
    if (!nodes) return false;
    for (const auto& n : *nodes) {
        std::string uuid;
        if (n.is<picojson::object>() && readJsonString(n.get<picojson::object>(), "deviceUUID", uuid) &&
            sameHexIgnoringCase(uuid, uuidText)) {
            return true;
        }
    }
    return false;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\v\f\r");
    return text.substr(first, last - first + 1);
}

std::string ownerAreaName(int ownerId) {
    storage::SqliteConnection map;
    if (!map.open(DatabaseConfig::instance().mapDbPath, SQLITE_OPEN_READONLY)) return {};
    std::string record;
    picojson::object area;
    std::string name;
    if (!readPayloadRow(map.get(), "area_file_data", ownerId, record) || !parseJsonObject(record, area) ||
        !readJsonString(area, "area_name", name)) {
        return {};
    }
    return trimmed(name);
}

}  // namespace

bool isDeviceOwnedElsewhere(int32_t areaId, const std::array<uint8_t, 16>& deviceUuid) {
    std::string error;
    DbSession session(error, false);
    if (!session.usable()) return true;
    const std::string uuidText = bytesToLowerHex(deviceUuid);
    storage::SqliteStatement st(session.connection(), "SELECT id,payload_json FROM project_state;");
    if (!st.ok()) return true;
    bool owned = false;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        if (sqlite3_column_int64(st.get(), 0) == areaId) continue;
        picojson::object state;
        // A row that cannot be read might list the device.
        if (!parseJsonObject(columnText(st.get(), 1), state) || listsDevice(state, uuidText)) owned = true;
    }
    return owned || rc != SQLITE_DONE;
}

DeviceOwnerLookup findOtherAreaOfDevice(int32_t areaId, const std::array<uint8_t, 16>& deviceUuid) {
    DeviceOwnerLookup result;
    std::string error;
    DbSession session(error, false);
    if (!session.usable()) return result;
    const std::string uuidText = bytesToLowerHex(deviceUuid);
    storage::SqliteStatement st(session.connection(), "SELECT id,payload_json FROM project_state;");
    if (!st.ok()) return result;
    int owner = -1;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(st.get(), 0);
        if (id == areaId) continue;
        picojson::object state;
        if (sqlite3_column_type(st.get(), 1) == SQLITE_NULL || !parseJsonObject(columnText(st.get(), 1), state)) {
            return result;
        }
        if (listsDevice(state, uuidText)) {
            owner = static_cast<int>(id);
            break;
        }
    }
    if (owner < 0 && rc != SQLITE_DONE) return result;
    if (owner < 0) {
        result.status = 0;
        return result;
    }
    result.status = 1;
    result.ownerAreaId = owner;
    result.ownerAreaName = ownerAreaName(owner);
    return result;
}
