#pragma once
// A bearer for mesh traffic: the serial dongle or a GATT proxy.
#include <cstddef>
#include <cstdint>

class IMeshBearerIo {
public:
    virtual ~IMeshBearerIo() = default;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // One unit of the transport's output (an advertising-data structure for the
    // dongle, a proxy PDU for GATT). Nothing happens when the bearer is closed.
    virtual void send(const uint8_t* data, std::size_t length) = 0;
};
