#pragma once
// The device default settings that a project applies to new devices: one row per
// value of the DeviceDefaultSettings block, with its key, label, unit and range.
// The settings dialog shows them; the network model clamps and stores the values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DeviceSettingDefinition {
    uint64_t index = 0;
    std::string key;
    std::string label;
    std::string unit;  // may be empty
    int32_t minimum = 0;
    int32_t maximum = 0;
    uint32_t byteOffset = 0;  // of the value in the block of eleven 32-bit values
};

inline constexpr std::size_t kDeviceSettingCount = 11;

// The one process-wide table, in row order; built on first use, never changed.
const std::vector<DeviceSettingDefinition>& deviceSettingDefinitions();
