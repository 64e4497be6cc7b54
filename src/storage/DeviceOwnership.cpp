/*
 * Searches the stored states of other areas for a device UUID. Both questions first make sure that
 * the states can be read, since a state that cannot be read leaves the search inconclusive. They
 * differ in how they report doubt: one as owned, the other as status 2.
 */
#include "storage/DeviceOwnership.h"

#include <cctype>

#include "storage/DatabaseConfig.h"
#include "storage/MeshDatabase.h"
#include "storage/NetworkModelJson.h"

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\v\f\r");
    return text.substr(first, last - first + 1);
}

// Area records lie in the map database, hence a connection apart from the session's. Failure at
// any step gives an empty name.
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
    // A state that cannot be read might list the device.
    const std::optional<int> unreadable = countUnreadableStates(session.connection(), areaId);
    if (!unreadable || *unreadable != 0) return true;
    const std::optional<int> owner = firstOtherStateWithDevice(session.connection(), areaId, bytesToLowerHex(deviceUuid));
    // An empty result means the search failed and counts as owned; a negative id means no other
    // area was found.
    return !owner || *owner >= 0;
}

DeviceOwnerLookup findOtherAreaOfDevice(int32_t areaId, const std::array<uint8_t, 16>& deviceUuid) {
    DeviceOwnerLookup result;
    std::string error;
    DbSession session(error, false);
    if (!session.usable()) return result;
    const std::optional<int> unreadable = countUnreadableStates(session.connection(), areaId);
    if (!unreadable || *unreadable != 0) return result;
    const std::optional<int> owner = firstOtherStateWithDevice(session.connection(), areaId, bytesToLowerHex(deviceUuid));
    // Returns the initial status 2, so callers can tell a failed search from an unowned device.
    if (!owner) return result;
    if (*owner < 0) {
        result.status = 0;
        return result;
    }
    result.status = 1;
    result.ownerAreaId = *owner;
    // The name is an extra: status 1 and the id stand even when it comes back empty.
    result.ownerAreaName = ownerAreaName(*owner);
    return result;
}
