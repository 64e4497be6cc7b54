#pragma once
// Everything the network model holds for one area, as plain values. The store
// keeps one of these under its mutex; the JSON text is written from it and
// read into it.
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "storage/NetworkModelRecords.h"

struct LabelUuidHash {
    std::size_t operator()(const std::array<uint8_t, 16>& uuid) const noexcept {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, uuid.data(), 8);
        std::memcpy(&b, uuid.data() + 8, 8);
        return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

struct NetworkModelState {
    uint16_t primaryAddress = 0;  // meaningful only with hasLocalNode
    uint8_t elementCount = 0;     // meaningful only with hasLocalNode
    uint32_t txSeq = 0;
    bool hasLocalNode = false;
    std::vector<uint16_t> listenGroups;
    uint32_t ivIndex = 0;
    bool ivUpdateFlag = false;
    std::vector<NetKeyRecord> netKeys;  // insertion order
    std::vector<AppKeyRecord> appKeys;  // insertion order
    std::unordered_map<uint16_t, NodeRecord> nodes;
    std::unordered_map<uint16_t, ProvisionRecoveryRecord> recoveries;
    uint32_t nextUnicastAddress = 1;
    std::unordered_map<uint16_t, GroupRecord> groups;
    std::unordered_map<std::array<uint8_t, 16>, GroupRecord, LabelUuidHash> virtualGroups;
    std::vector<GroupAppearanceRecord> groupAppearances;
    DeviceDefaultSettings defaultSettings{};
    bool hasDefaultSettings = false;
};
