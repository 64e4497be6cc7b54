#pragma once
// 16-bit UUIDs of the Bluetooth Mesh GATT services and their characteristics.
#include <cstdint>

namespace platform::ble {

inline constexpr uint16_t kMeshProvisioningService = 0x1827;
inline constexpr uint16_t kMeshProvisioningDataIn = 0x2ADB;
inline constexpr uint16_t kMeshProvisioningDataOut = 0x2ADC;
inline constexpr uint16_t kMeshProxyService = 0x1828;
inline constexpr uint16_t kMeshProxyDataIn = 0x2ADD;
inline constexpr uint16_t kMeshProxyDataOut = 0x2ADE;

}  // namespace platform::ble
