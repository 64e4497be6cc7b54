#pragma once
// PB-GATT: provisioning PDUs to and from one unprovisioned device over its Mesh
// Provisioning Service, in Mesh Proxy PDUs of type 0x03 with segmentation.
//
// Threads: every Bluetooth LE call runs on the bearer's worker, in queue order.
// Received PDUs are joined and handed to the PDU callback on the backend's
// notification thread; the open result comes on the worker. isOpen is atomic; the
// callback, lastError, the receive buffer and the link objects sit under the
// state mutex. close and closeAndWait end a connection attempt under way, which
// then fails its open.
#include <memory>

#include "bearers/IProvisioningBearer.h"
#include "platform/ble/Ble.h"

class GattPbGattBearer final : public IProvisioningBearer {
public:
    explicit GattPbGattBearer(std::shared_ptr<platform::ble::BleAdapter> adapter = platform::ble::systemBleAdapter());
    // Closes the link on the worker and ends the worker. Not from the worker.
    ~GattPbGattBearer() override;
    GattPbGattBearer(const GattPbGattBearer&) = delete;
    GattPbGattBearer& operator=(const GattPbGattBearer&) = delete;

    void setPduCallback(std::function<void(const std::vector<uint8_t>&)> callback) override;
    void open(const FoundDevice& device, std::function<void(bool ok, const std::string& error)> done) override;
    void close() override;
    void closeAndWait() override;
    bool isOpen() const override;
    void sendPdu(const uint8_t* data, std::size_t length) override;
    void setWriteFailedCallback(std::function<void(const std::string&)> callback) override;
    std::string lastError() const override;

    // PDU octets per written segment: the MTU less 4, or 19 while closed.
    int maxChunk() const;

private:
    struct State;
    std::shared_ptr<State> state_;  // event handlers hold it weakly
};
