#include "bearers/GattMeshBearerIo.h"

GattMeshBearerIo::GattMeshBearerIo(std::shared_ptr<platform::ble::BleAdapter> adapter, GattTimings timings)
    : proxy_(std::move(adapter), timings) {}

void GattMeshBearerIo::close() {
    proxy_.close();
}

bool GattMeshBearerIo::isOpen() const {
    return proxy_.isOpen();
}

void GattMeshBearerIo::send(const uint8_t* data, std::size_t length) {
    proxy_.sendProxyPdu(data, length);
}

void GattMeshBearerIo::openAddress(uint64_t address, const QString& name, GattMeshProxyIo::OpenCallback done) {
    proxy_.openAddress(address, name, std::move(done));
}

void GattMeshBearerIo::scanProxyDevices(int timeMs, GattMeshProxyIo::ScanCallback done) {
    proxy_.scanProxyDevices(timeMs, std::move(done));
}
