#pragma once
// A physical device (its 16-byte UUID) belongs to one area only. These read-only
// questions look at the stored project_state rows of the other areas, never at
// a model in memory.
#include <array>
#include <cstdint>
#include <string>

struct DeviceOwnerLookup {
    int32_t status = 2;  // 0 no other area lists it, 1 another area does, 2 cannot be answered
    int32_t ownerAreaId = -1;
    std::string ownerAreaName;  // trimmed "area_name" of the owner's area record
};

// True when another area lists the device, or when that cannot be decided.
bool isDeviceOwnedElsewhere(int32_t areaId, const std::array<uint8_t, 16>& deviceUuid);
DeviceOwnerLookup findOtherAreaOfDevice(int32_t areaId, const std::array<uint8_t, 16>& deviceUuid);
