#pragma once
// What the mesh host wrapper asks of the storage subsystem about areas: the
// storage settings and the process-wide area functions. The wrapper holds them
// as functions so that tests can answer for a database they do not have.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/AreaApplicationKeys.h"
#include "storage/DatabaseConfig.h"
#include "storage/DeviceOwnership.h"

struct MeshAreaServices {
    // The storage settings in force (DatabaseConfig::instance()).
    std::function<DatabaseConfig()> storageSettings;
    // The area lifecycle exists and is not yet adopted: area 0 is the one network.
    std::function<bool()> isAreaLifecycleUnadopted;
    // Makes sure the area and its mesh state row exist; the text says why not.
    std::function<bool(int areaId, std::string& error)> requireOpenArea;
    // Fills the current-area application-key cache.
    std::function<bool(int areaId)> setCurrentAreaKeys;
    std::function<void()> clearCurrentAreaKeys;
    // Every row of the area application key map (the SQLite backend's).
    std::function<std::vector<AreaApplicationKeyRow>()> listAreaApplicationKeys;
    // Whether another area's stored state lists the device (0 no, 1 yes, 2 unknown).
    std::function<DeviceOwnerLookup(int areaId, const std::array<uint8_t, 16>& deviceUuid)> findOtherAreaOfDevice;

    // The storage subsystem's own functions.
    static MeshAreaServices fromStorage();
};
