#pragma once
// The mesh bearer over a GATT proxy link: the transport's proxy PDUs go to the
// proxy, which segments and writes them on its worker. Received PDUs do not pass
// through here; the owner installs the proxy's receive callback.
#include "bearers/GattMeshProxyIo.h"
#include "bearers/IMeshBearerIo.h"

class GattMeshBearerIo final : public IMeshBearerIo {
public:
    explicit GattMeshBearerIo(std::shared_ptr<platform::ble::BleAdapter> adapter = platform::ble::systemBleAdapter(),
                              GattTimings timings = {});
    // Blocks until the proxy's worker has closed the link and ended. Not from that worker.
    ~GattMeshBearerIo() override = default;

    void close() override;
    bool isOpen() const override;
    // A buffer that begins with the proxy PDU message type.
    void send(const uint8_t* data, std::size_t length) override;

    void openAddress(uint64_t address, const QString& name, GattMeshProxyIo::OpenCallback done);
    void scanProxyDevices(int timeMs, GattMeshProxyIo::ScanCallback done);
    // For open by node record, closeAndWait and the receive callback.
    GattMeshProxyIo& proxy() { return proxy_; }

private:
    GattMeshProxyIo proxy_;
};
