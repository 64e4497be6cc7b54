#pragma once
// The seam between the Transport and the model clients: received access
// messages are routed by opcode to the one handler a client registered, and
// every client sends through the dispatcher's sender.
//
// Header-only on purpose: the Transport (mesh library) embeds the dispatcher,
// and the mesh library sits below the access library.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// One outgoing access message, as a client fills it.
struct AccessTxContext {
    std::vector<uint8_t> opcode;  // 1 to 3 octets as sent
    std::vector<uint8_t> params;
    uint16_t src = 0;             // local primary element address
    uint16_t dst = 0;
    uint8_t ttl = 3;
    uint8_t useAppKey = 0;        // 1 application key, 0 destination's device key; other values are dropped
    uint8_t forceSegmented = 0;   // carried along; segmentation follows the length alone
    uint16_t appKeyIndex = 0;     // with useAppKey 1
    uint16_t netKeyIndex = 0;     // with the device key
    const void* keyRef = nullptr; // opaque to the Transport
    std::function<void()> onSarFailure;  // a segmented transmission of this message failed
    uint64_t reliableToken = 0;   // token of the reliable request, or 0
};

// One received, decrypted access message, as the Transport raises it.
struct AccessRxEvent {
    uint16_t src = 0;
    uint16_t dst = 0;
    uint32_t opcode = 0;       // opcode value (see accessOpcodeValue)
    uint16_t companyId = 0;    // vendor opcodes only
    uint16_t netKeyIndex = 0;
    uint8_t appKey = 0;        // 1 when secured with an application key
    uint16_t appKeyIndex = 0;  // 0 with device-key security
    uint8_t hasRssi = 0;
    int8_t rssi = 0;
    std::vector<uint8_t> params;
};

// How the access layer sends; the Transport implements it.
class IAccessSender {
public:
    virtual ~IAccessSender() = default;
    virtual void send(const AccessTxContext& ctx) = 0;
    // The response to the segmented request carrying this token arrived:
    // stop its segment retransmissions. Token 0 does nothing.
    virtual void completeSegmentedAccessTx(uint64_t token) = 0;
};

// Handler of one opcode: (source, destination, opcode value, parameters, length).
// The parameter pointer is valid only during the call.
using AccessHandler =
    std::function<void(uint16_t src, uint16_t dst, uint32_t opcode, const uint8_t* params, uint64_t length)>;

// The key a received message was decrypted with.
struct AccessRxSecurity {
    uint8_t appKey = 0;        // 0: the device key of the message's source
    uint16_t appKeyIndex = 0;  // with appKey 1
};

// The key a handler expects its messages under. A message decrypted with any
// other key never reaches the handler: a configuration status must come under
// the device key of its source, a model status under an application key.
struct AccessKeyFilter {
    enum class Kind : uint8_t { DeviceKey, AppKey };
    Kind kind = Kind::DeviceKey;
    std::optional<uint16_t> appKeyIndex;  // AppKey only; empty accepts every AppKey

    static AccessKeyFilter deviceKey() { return {Kind::DeviceKey, std::nullopt}; }
    static AccessKeyFilter appKey() { return {Kind::AppKey, std::nullopt}; }
    static AccessKeyFilter appKey(uint16_t index) { return {Kind::AppKey, index}; }

    bool accepts(const AccessRxSecurity& sec) const {
        if (kind == Kind::DeviceKey) return sec.appKey == 0;
        if (sec.appKey != 1) return false;
        return !appKeyIndex || *appKeyIndex == sec.appKeyIndex;
    }
};

struct VendorOpcodeKey {
    uint16_t companyId = 0;
    uint8_t opcode = 0;  // the 6 low bits of the first opcode octet
    bool operator==(const VendorOpcodeKey&) const = default;
};

struct VendorOpcodeKeyHash {
    size_t operator()(const VendorOpcodeKey& k) const {
        return (static_cast<size_t>(k.companyId) << 8) ^ k.opcode;
    }
};

// Opcode value of an access payload's opcode octets: b0; b0 << 8 | b1; or, for a
// vendor opcode, companyId << 8 | (b0 & 0x3F) with the company id little-endian
// in b1, b2. Returns the opcode length (1 to 3) or 0 when the octets do not hold
// a whole opcode or start with the reserved 0x7F.
struct AccessOpcode {
    uint32_t value = 0;
    uint16_t companyId = 0;
    uint8_t length = 0;
};

inline std::optional<AccessOpcode> parseAccessOpcode(const uint8_t* p, size_t n) {
    if (n == 0 || !p) return std::nullopt;
    const uint8_t b0 = p[0];
    if (b0 >= 0xC0) {
        if (n < 3) return std::nullopt;
        const uint16_t company = static_cast<uint16_t>(p[1] | (p[2] << 8));
        return AccessOpcode{(static_cast<uint32_t>(company) << 8) | (b0 & 0x3Fu), company, 3};
    }
    if (b0 >= 0x80) {
        if (n < 2) return std::nullopt;
        return AccessOpcode{(static_cast<uint32_t>(b0) << 8) | p[1], 0, 2};
    }
    if (b0 == 0x7F) return std::nullopt;
    return AccessOpcode{b0, 0, 1};
}

class AccessDispatcher {
public:
    explicit AccessDispatcher(IAccessSender& sender) : sender_(sender) {}
    AccessDispatcher(const AccessDispatcher&) = delete;
    AccessDispatcher& operator=(const AccessDispatcher&) = delete;

    // Inserts or replaces the handler of a 1- or 2-octet opcode value.
    void registerHandler(uint32_t opcode, AccessKeyFilter keys, AccessHandler handler) {
        Entry old;
        {
            std::lock_guard lock(mutex_);
            auto& slot = sigHandlers_[opcode];
            old = std::exchange(slot, Entry{keys, std::move(handler)});
        }
        // `old` is destroyed here, outside the lock.
    }

    void unregisterHandler(uint32_t opcode) {
        Entry old;
        {
            std::lock_guard lock(mutex_);
            auto it = sigHandlers_.find(opcode);
            if (it == sigHandlers_.end()) return;
            old = std::move(it->second);
            sigHandlers_.erase(it);
        }
    }

    // Inserts or replaces the handler of {companyId, opcode & 0x3F}.
    void registerVendorHandler(uint16_t companyId, uint8_t opcode, AccessKeyFilter keys, AccessHandler handler) {
        Entry old;
        {
            std::lock_guard lock(mutex_);
            auto& slot = vendorHandlers_[VendorOpcodeKey{companyId, static_cast<uint8_t>(opcode & 0x3F)}];
            old = std::exchange(slot, Entry{keys, std::move(handler)});
        }
    }

    void unregisterVendorHandler(uint16_t companyId, uint8_t opcode) {
        Entry old;
        {
            std::lock_guard lock(mutex_);
            auto it = vendorHandlers_.find(VendorOpcodeKey{companyId, static_cast<uint8_t>(opcode & 0x3F)});
            if (it == vendorHandlers_.end()) return;
            old = std::move(it->second);
            vendorHandlers_.erase(it);
        }
    }

    // Routes one received message. The handler runs on a copy outside the lock,
    // so it may register, unregister (itself too) and send. Returns whether a
    // handler was called.
    bool dispatch(uint16_t src, uint16_t dst, uint32_t opcode, uint16_t companyId, const uint8_t* params,
                  uint64_t length, const AccessRxSecurity& security) {
        AccessHandler handler;
        {
            std::lock_guard lock(mutex_);
            const Entry* e = nullptr;
            if (companyId != 0) {
                auto it = vendorHandlers_.find(VendorOpcodeKey{companyId, static_cast<uint8_t>(opcode & 0x3F)});
                if (it != vendorHandlers_.end()) e = &it->second;
            } else {
                auto it = sigHandlers_.find(opcode);
                if (it != sigHandlers_.end()) e = &it->second;
            }
            if (!e || !e->keys.accepts(security)) return false;
            handler = e->handler;
        }
        if (!handler) return false;
        handler(src, dst, opcode, params, length);
        return true;
    }

    IAccessSender& sender() const { return sender_; }

private:
    struct Entry {
        AccessKeyFilter keys;
        AccessHandler handler;
    };

    std::unordered_map<uint32_t, Entry> sigHandlers_;
    std::unordered_map<VendorOpcodeKey, Entry, VendorOpcodeKeyHash> vendorHandlers_;
    std::mutex mutex_;
    IAccessSender& sender_;
};
