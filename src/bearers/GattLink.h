#pragma once
// The objects of one open GATT link and their release, shared by the PB-GATT
// bearer and the proxy connection.
#include <memory>

#include "platform/ble/Ble.h"

struct GattLink {
    std::shared_ptr<platform::ble::BleDevice> device;
    std::shared_ptr<platform::ble::GattSession> session;  // held by the proxy only
    std::shared_ptr<platform::ble::GattDeviceService> service;
    std::shared_ptr<platform::ble::GattCharacteristic> dataIn;
    std::shared_ptr<platform::ble::GattCharacteristic> dataOut;
    platform::ble::EventToken valueToken = 0;  // Data Out ValueChanged
    bool valueRegistered = false;
    platform::ble::EventToken statusToken = 0;  // device ConnectionStatusChanged
    bool statusRegistered = false;
};

inline constexpr int kDefaultAttMtu = 23;

// The ATT MTU of the service's session: its MaxPduSize when above 3, else the
// default (also without a session). An error of the stack is thrown on.
int linkMtu(const platform::ble::GattDeviceService& service);
// PDU octets per write for an MTU: the MTU less 4 (opcode, handle and the proxy
// header), at least 1.
inline int chunkForMtu(int mtu) { return mtu - 4 > 1 ? mtu - 4 : 1; }

// Runs `fn`, dropping an error of the stack: for clean-up that must go on.
template <class Fn>
void ignoringBleErrors(Fn&& fn) {
    try {
        fn();
    } catch (const platform::ble::BleError&) {
    }
}

// Removes the link's handlers where they were registered.
void removeLinkHandlers(GattLink& link);
// Removes the handlers, lets the session stop holding the link, closes the service
// and then the device. Errors of the stack are ignored.
void releaseGattLink(GattLink link);
