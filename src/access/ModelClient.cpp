#include "access/ModelClient.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "platform/DebugSink.h"

ModelClient::ModelClient(AccessDispatcher& dispatcher, TimerManager& timers, ModelTiming timing,
                         uint16_t localAddress)
    : ReliableClientBase(dispatcher, timers, timing), localAddress_(localAddress) {}

ModelClient::~ModelClient() {
    // Wait out a status that is being handled before the registrations go.
    shutdown();
    for (uint32_t opcode : registeredOpcodes_) dispatcher().unregisterHandler(opcode);
    for (uint32_t value : registeredVendorOpcodes_) {
        dispatcher().unregisterVendorHandler(static_cast<uint16_t>(value >> 8), static_cast<uint8_t>(value & 0x3F));
    }
    registeredOpcodes_.clear();
    registeredVendorOpcodes_.clear();
}

void ModelClient::registerStatusOpcode(uint32_t opcode) {
    if (!registeredOpcodes_.insert(opcode).second) return;
    // Model statuses come secured with an application key.
    dispatcher().registerHandler(opcode, AccessKeyFilter::appKey(),
                                 guarded([this](uint16_t src, uint16_t dst, uint32_t op, const uint8_t* params,
                                                uint64_t length) { onStatus(src, dst, op, params, length); }));
}

void ModelClient::registerVendorStatusOpcode(uint16_t companyId, uint8_t opcode) {
    const uint32_t value = (static_cast<uint32_t>(companyId) << 8) | (opcode & 0x3Fu);
    if (!registeredVendorOpcodes_.insert(value).second) return;
    dispatcher().registerVendorHandler(companyId, static_cast<uint8_t>(opcode & 0x3F), AccessKeyFilter::appKey(),
                                       guarded([this](uint16_t src, uint16_t dst, uint32_t op, const uint8_t* params,
                                                      uint64_t length) { onStatus(src, dst, op, params, length); }));
}

void ModelClient::addRawListener(RawListener listener) {
    std::lock_guard lock(listenersMutex_);
    rawListeners_.push_back(std::move(listener));
}

void ModelClient::onStatus(uint16_t src, uint16_t dst, uint32_t opcode, const uint8_t* params, uint64_t length) {
    handleStatus(src, dst, opcode, params, length);
    std::vector<RawListener> listeners;
    {
        std::lock_guard lock(listenersMutex_);
        listeners = rawListeners_;
    }
    if (listeners.empty()) return;
    RawStatusEvent event{src, dst, opcode, std::vector<uint8_t>(params, params + length)};
    for (const auto& listener : listeners) {
        if (listener) listener(event);
    }
}

AccessTxContext ModelClient::contextFor(uint16_t dst, const IAccessMessageTx& message) const {
    AccessTxContext tx;
    tx.opcode = message.opcodeBytes();
    tx.params = message.paramBytes();
    tx.src = localAddress_;
    tx.dst = dst;
    tx.ttl = 3;
    tx.useAppKey = message.usesAppKey() ? 1 : 0;
    tx.forceSegmented = message.forceSegmented() ? 1 : 0;
    tx.appKeyIndex = message.appKeyIndexValue();
    tx.netKeyIndex = netKeyIndex;
    tx.keyRef = message.extraValue();
    tx.reliableToken = 0;
    return tx;
}

void ModelClient::sendReliable(uint32_t requestType, uint16_t dst, const IAccessMessageTx& message,
                               uint32_t expectedOpcode, Parser parser) {
    begin(requestType, contextFor(dst, message), expectedOpcode, dst, localAddress_, std::move(parser), false);
}

void ModelClient::sendUnacknowledged(uint16_t dst, const IAccessMessageTx& message) {
    dispatcher().sender().send(contextFor(dst, message));
}

void sendVendorMessage(ModelClient& client, uint16_t dst, uint16_t appKeyIndex, uint8_t opcode, ByteVector payload,
                       uint16_t companyId) {
    const VendorSetMessage message(appKeyIndex, companyId, std::move(payload), static_cast<uint8_t>(opcode & 0x3F));
    char head[64];
    std::snprintf(head, sizeof head, "[VENDOR TX] dst=0x%04x appKey=0x%04x company=0x%04x bytes=", dst, appKeyIndex,
                  companyId);
    std::string line = head;
    auto appendHex = [&line](const ByteVector& bytes) {
        for (uint8_t b : bytes) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            line += two;
        }
    };
    appendHex(message.opcodeBytes());
    appendHex(message.paramBytes());
    line += '\n';
    std::cout << line;
    platform::debugOutput(line);
    client.sendUnacknowledged(dst, message);
}

void sendVendorClearStatistics(ModelClient& client, uint16_t dst, uint16_t appKeyIndex, uint8_t selector,
                               const std::array<uint8_t, 6>& deviceAddress, uint16_t companyId, bool withAddress,
                               bool flag) {
    ByteVector payload{0x11, selector};
    if (withAddress) payload.insert(payload.end(), deviceAddress.rbegin(), deviceAddress.rend());
    sendVendorMessage(client, dst, appKeyIndex, flag ? 0x3F : 0x2F, std::move(payload), companyId);
}
