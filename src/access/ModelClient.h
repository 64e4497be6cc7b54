#pragma once
// The client end of the application-key models (Generic, Light, Sensor and the
// vendor model). Each model controller owns one, made for the local primary
// address. It registers the status opcodes its controller wants, sends
// acknowledged requests through the reliable engine and unacknowledged ones
// directly, and shows every registered status to its raw listeners.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "access/AccessMessages.h"
#include "access/ReliableClientBase.h"
#include "access/StatusDecoders.h"

struct RawStatusEvent {
    uint16_t src = 0;
    uint16_t dst = 0;
    uint32_t opcode = 0;  // opcode value
    std::vector<uint8_t> params;
};

class ModelClient : public ReliableClientBase {
public:
    using RawListener = std::function<void(const RawStatusEvent& event)>;

    ModelClient(AccessDispatcher& dispatcher, TimerManager& timers, ModelTiming timing, uint16_t localAddress);
    // Removes every registration; statuses of its opcodes then reach no handler.
    ~ModelClient() override;

    void registerStatusOpcode(uint32_t opcode);
    void registerVendorStatusOpcode(uint16_t companyId, uint8_t opcode);
    void addRawListener(RawListener listener);

    // Acknowledged: the status is expected from dst, addressed to our local
    // address. Dropped silently when that lane is busy.
    void sendReliable(uint32_t requestType, uint16_t dst, const IAccessMessageTx& message, uint32_t expectedOpcode,
                      Parser parser);
    // No lane, no retry, no event.
    void sendUnacknowledged(uint16_t dst, const IAccessMessageTx& message);

    uint16_t localAddress() const { return localAddress_; }

    // NetKey index placed in every message sent. The generic controller sets it
    // just before each send; the others leave 0.
    uint16_t netKeyIndex = 0;

private:
    AccessTxContext contextFor(uint16_t dst, const IAccessMessageTx& message) const;
    void onStatus(uint16_t src, uint16_t dst, uint32_t opcode, const uint8_t* params, uint64_t length);

    std::unordered_set<uint32_t> registeredOpcodes_;
    std::unordered_set<uint32_t> registeredVendorOpcodes_;  // (company id << 8) | 6-bit opcode
    std::mutex listenersMutex_;  // additions on the host worker, reads on the Transport worker
    std::vector<RawListener> rawListeners_;
    uint16_t localAddress_;
};

// Sends `message` and decodes its status with the decoder of `Status`. A status
// the decoder refuses leaves the request pending (re-sent, or failed in the
// end); an accepted one reaches `callback` on the Transport worker, before the
// request's Completed event.
template <typename Status, typename Message, typename Kind>
void sendReliableParsed(ModelClient& client, Kind kind, uint16_t dst, const Message& message,
                        uint32_t expectedStatusOpcode,
                        std::type_identity_t<std::function<void(uint16_t src, uint16_t dst, const Status& status)>>
                            callback) {
    static_assert(std::is_base_of_v<IAccessMessageTx, Message>);
    auto parser = [callback = std::move(callback)](uint16_t src, uint16_t dstAddr, const uint8_t* params,
                                                   uint64_t length) {
        Status status;
        if (!decodeStatus(params, length, status)) return false;
        if (callback) callback(src, dstAddr, status);
        return true;
    };
    client.sendReliable(static_cast<uint32_t>(kind), dst, message, expectedStatusOpcode, std::move(parser));
}

// Sends one vendor-model message, unacknowledged, and logs it as "[VENDOR TX]".
void sendVendorMessage(ModelClient& client, uint16_t dst, uint16_t appKeyIndex, uint8_t opcode, ByteVector payload,
                       uint16_t companyId);

// The vendor clear-statistics command: 0x11, the selector, then (withAddress)
// the device address last octet first; opcode 0x3F with `flag`, else 0x2F.
void sendVendorClearStatistics(ModelClient& client, uint16_t dst, uint16_t appKeyIndex, uint8_t selector,
                               const std::array<uint8_t, 6>& deviceAddress, uint16_t companyId, bool withAddress,
                               bool flag);
