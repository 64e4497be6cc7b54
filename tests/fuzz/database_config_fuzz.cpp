// "DB_Config.json" beside the executable, and the map files of the older
// layout that each load of the storage settings moves into the map database.
//
// Input: [legacy file][DB_Config.json length, 2 octets][DB_Config.json][legacy file text]
//   legacy file: bits 0-2 pick one of the legacy names (7: "_area_3_data.json"),
//   bit 3 leaves it out.
// Paths in the settings stay below the stand-in folder: '/' and '\' become '_'
// (the harness runs with the rights of whoever runs it).
//
// A legacy file is never removed unless its row was stored.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/DatabaseConfig.h"
#include "storage/support/SqliteProbe.h"
#include "support/FuzzFolder.h"
#include "support/FuzzInput.h"

namespace {

struct Legacy {
    const char* name;
    bool global;
    const char* table;
    int row;
};
constexpr Legacy kLegacy[] = {
    {"_group_data.json", false, "group_data", 0},
    {"_area_data.json", false, "area_data", 1},
    {"_application_data.json", true, "application_data", 1},
    {"_user_data.json", true, "user_data", 1},
    {"_roles_data.json", true, "roles_data", 1},
    {"_mesh_to_map_data.json", false, "mesh_to_map_data", 0},
    {"_config_input_map_data.json", false, "config_input_map_data", 0},
    {"_area_3_data.json", false, "area_file_data", 3},
};

bool rowStored(const std::string& dbPath, const Legacy& legacy) {
    const auto payload = testsupport::rowPayload(dbPath, legacy.table, legacy.row);
    return payload && !payload->empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzFolder& folder = fuzz::FuzzFolder::instance();
    folder.clear();

    fuzz::Input in(data, size);
    const uint8_t pick = in.u8();
    const auto settingsBytes = in.bytes(in.u16());
    std::string settings(settingsBytes.begin(), settingsBytes.end());
    std::replace(settings.begin(), settings.end(), '/', '_');
    std::replace(settings.begin(), settings.end(), '\\', '_');
    fuzz::FuzzFolder::write(folder.root() / "DB_Config.json", settings);

    const Legacy& legacy = kLegacy[pick & 7];
    const auto legacyPath = (legacy.global ? folder.data() : folder.project()) / legacy.name;
    const auto rest = in.rest();
    const std::string legacyText(rest.begin(), rest.end());
    const bool withLegacy = !(pick & 8);
    if (withLegacy) fuzz::FuzzFolder::write(legacyPath, legacyText);

    const DatabaseConfig config = DatabaseConfig::load();

    std::string after;
    if (withLegacy && !fuzz::FuzzFolder::read(legacyPath, after) && !rowStored(config.mapDbPath, legacy))
        std::abort();
    return 0;
}
