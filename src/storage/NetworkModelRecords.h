#pragma once
// The value records of one area's network model. They are plain values, copied in
// and out of the store: a node refers to keys by index only, a model to application
// keys by index only, and a recovery record to its node by unicast address and UUID.
// Texts are UTF-8 byte strings.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/DeviceSettingDefinitions.h"

using Key128 = std::array<uint8_t, 16>;   // keys, device UUIDs and Label UUIDs
using MacAddress = std::array<uint8_t, 6>;

struct NetKeyRecord {
    uint8_t nid = 0;  // 7 bits, derived with k2 from netKey
    uint16_t netKeyIndex = 0;
    Key128 encryptionKey{};
    Key128 privacyKey{};
    Key128 netKey{};

    bool operator==(const NetKeyRecord&) const = default;
};

struct AppKeyRecord {
    uint16_t appKeyIndex = 0;
    uint16_t netKeyIndex = 0;  // the NetKey the AppKey is bound to
    uint8_t aid = 0;           // 6 bits, derived with k4 when the key is created
    Key128 key{};

    bool operator==(const AppKeyRecord&) const = default;
};

struct ModelRecord {
    uint32_t modelId = 0;  // SIG id, or company id << 16 | model number
    std::vector<uint16_t> boundAppKeys;   // in the order added
    std::vector<uint32_t> subscribeAddr;  // in the order added
    uint32_t publicationAddr = 0;         // 0: no publication
    uint8_t publicationTtl = 3;
    uint8_t publicationPeriod = 0;      // bits 7-6 step resolution, bits 5-0 steps
    uint8_t publicationRetransmit = 0;  // as in Config Model Publication messages
    // AppKey index of the last Config Model Publication Status; in memory only.
    uint16_t publicationAppKeyIndex = 0;

    bool operator==(const ModelRecord&) const = default;
};

struct ElementRecord {
    uint16_t unicast = 0;
    std::string side;  // "server", "client" or empty (then derived by deriveElementSide)
    std::vector<ModelRecord> models;  // Composition Data order

    bool operator==(const ElementRecord&) const = default;
};

struct NodeAppKey {
    uint16_t netKeyIndex = 0;
    uint16_t appKeyIndex = 0;

    bool operator==(const NodeAppKey&) const = default;
};

struct NodeRecord {
    std::string name;
    std::string side;  // "server", "client", "client_server" or empty
    Key128 deviceUUID{};
    MacAddress mac{};  // least significant byte first; all zero: none stored
    uint16_t unicast = 0;  // primary element; the node's key in the store
    Key128 devKey{};
    uint8_t numElements = 0;
    uint16_t companyId = 0;
    uint16_t productId = 0;
    uint16_t features = 0;  // bit 1: Proxy
    uint16_t crpl = 0;
    // 0 disabled, 1 enabled, 2 not supported, 0xFF not read; in memory only.
    uint8_t gattProxyState = 0xFF;
    std::vector<ElementRecord> elements;  // element i has the address unicast + i
    std::vector<uint16_t> netKeyIndexes;
    std::vector<NodeAppKey> appKeyIndexes;

    bool operator==(const NodeRecord&) const = default;
};

enum class ProvisionRecoveryStage : uint8_t {
    Composition = 0,
    AppKey = 1,
    Configuration = 2,
    Settings = 3,
};

// The stage for a stored value; nothing for a value outside 0 to 3.
std::optional<ProvisionRecoveryStage> provisionRecoveryStageFromValue(int64_t value);

struct ProvisionRecoveryRecord {
    uint16_t unicast = 0;  // never 0 in the store
    Key128 deviceUuid{};   // equals the node's deviceUUID
    int32_t applicationId = 0;  // 1 "Lighting", 2 "HVAC", 3 "Access Control"
    uint16_t netKeyIndex = 0;
    uint16_t appKeyIndex = 0;
    ProvisionRecoveryStage stage = ProvisionRecoveryStage::Composition;  // the stage to run next
    std::string lastError;
    std::string updatedAt;  // UTC, ISO 8601
    int32_t lightOnPowerUp = 0;
    int32_t motionSensorSensitivity = 0;

    bool operator==(const ProvisionRecoveryRecord&) const = default;
};

struct GroupRecord {
    std::string name;
    bool isVirtual = false;
    uint16_t address = 0;  // group address, or the virtual address of labelUuid
    Key128 labelUuid{};    // all zero for a group address

    bool operator==(const GroupRecord&) const = default;
};

// Per-group display data that older JSON texts carried inside the groups.
struct GroupAppearanceRecord {
    std::string id;  // normally "group_" and a decimal number
    std::string color;
    std::string icon;
    int32_t applicationId = -1;  // 1 to 3, -1 none
    uint16_t address = 0;

    bool operator==(const GroupAppearanceRecord&) const = default;
};

// One value per row of deviceSettingDefinitions(), row i at position i (and at the
// row's byte offset of this 44-byte block).
struct DeviceDefaultSettings {
    std::array<int32_t, kDeviceSettingCount> values = {9, 0, 500, 120000, 3000, 30000, 5000, 10, 1, 10, 3};

    bool operator==(const DeviceDefaultSettings&) const = default;
};
static_assert(sizeof(DeviceDefaultSettings) == 44);

struct ProjectStoreDescriptor {
    static constexpr int32_t kSqliteBackend = 1;  // any other value: the JSON-file backend

    int32_t backendKind = 0;
    int32_t areaId = 0;
    uint32_t reserved = 0;
    int32_t projectIndex = 0;

    bool operator==(const ProjectStoreDescriptor&) const = default;
};

// "0x" and eight lower-case hexadecimal digits.
std::string formatHex32(uint32_t value);
// "0x" and four lower-case hexadecimal digits.
std::string formatHex16(uint16_t value);

// "VENDOR 0x........" for a vendor model, the SIG model's name, or "SIG 0x....".
std::string modelDisplayName(uint32_t modelId);

// "server" when a model other than the Configuration and Health Servers is a server,
// else "client" when any model is a client, else empty.
std::string deriveElementSide(const ElementRecord& element);
