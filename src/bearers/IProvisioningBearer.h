#pragma once
// A bearer that carries whole provisioning PDUs (PB-GATT).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bearers/BearerRecords.h"

class IProvisioningBearer {
public:
    virtual ~IProvisioningBearer() = default;
    // Every PDU from the device, type octet first. Set before open.
    virtual void setPduCallback(std::function<void(const std::vector<uint8_t>&)> callback) = 0;
    // Returns at once; `done` is called once with the outcome on the bearer's
    // own thread (error empty on success).
    virtual void open(const FoundDevice& device,
                      std::function<void(bool ok, const std::string& error)> done) = 0;
    virtual void close() = 0;
    virtual void closeAndWait() = 0;
    virtual bool isOpen() const = 0;
    virtual void sendPdu(const uint8_t* data, std::size_t length) = 0;
    // Called on the bearer's thread when the stack refuses a write, with why: the
    // PDU did not go out and the link is closed.
    virtual void setWriteFailedCallback(std::function<void(const std::string& reason)> callback) = 0;
    virtual std::string lastError() const = 0;
};
