#include "bearers/GattLink.h"

void removeLinkHandlers(GattLink& link) {
    if (link.valueRegistered && link.dataOut) ignoringBleErrors([&] { link.dataOut->removeValueChanged(link.valueToken); });
    if (link.statusRegistered && link.device)
        ignoringBleErrors([&] { link.device->removeConnectionStatusChanged(link.statusToken); });
    link.valueRegistered = link.statusRegistered = false;
}

void releaseGattLink(GattLink link) {
    removeLinkHandlers(link);
    if (link.session) ignoringBleErrors([&] { link.session->setMaintainConnection(false); });
    if (link.service) ignoringBleErrors([&] { link.service->close(); });
    if (link.device) ignoringBleErrors([&] { link.device->close(); });
}

int linkMtu(const platform::ble::GattDeviceService& service) {
    if (auto session = service.session()) {
        const int size = session->maxPduSize();
        if (size > 3) return size;
    }
    return kDefaultAttMtu;
}
