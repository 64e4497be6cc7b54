/*
 * Holds the backend-independent parts of the Bluetooth LE layer: UUID text, the error type, the
 * texts for an unusable radio and the one adapter the process shares. That adapter sits in a slot
 * guarded by a mutex and is created on the first request unless one was set before. The choice
 * between BlueZ and simulation falls at that moment, so the QCoreApplication must exist by then
 * for the real radio to be used.
 */
#include "platform/ble/Ble.h"

#include <QCoreApplication>

#include <cstdio>
#include <mutex>

#include "platform/ble/BluezBle.h"
#include "platform/ble/SimBle.h"

namespace platform::ble {

// The short id fills bytes 2 and 3, high byte first: 0x180D gives
// 0000180d-0000-1000-8000-00805f9b34fb.
Uuid Uuid::fromShortId(uint16_t shortId) {
    // The Bluetooth base UUID 00000000-0000-1000-8000-00805F9B34FB.
    Uuid u{{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    u.bytes[2] = static_cast<uint8_t>(shortId >> 8);
    u.bytes[3] = static_cast<uint8_t>(shortId & 0xFF);
    return u;
}

std::string Uuid::toString() const {
    std::string out;
    char buf[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

BleError::BleError(uint32_t code, std::string message)
    : std::runtime_error(message.empty() ? "Bluetooth LE error" : message), code_(code), message_(std::move(message)) {}

namespace {

std::mutex& systemMutex() {
    static std::mutex m;
    return m;
}

// Callers must hold systemMutex() for as long as they use the returned reference.
std::shared_ptr<BleAdapter>& systemSlot() {
    static std::shared_ptr<BleAdapter> adapter;
    return adapter;
}

}  // namespace

std::string radioStateText(RadioState state) {
    switch (state) {
    case RadioState::On: return {};
    case RadioState::Off: return "Bluetooth is turned off.";
    case RadioState::NoAdapter: return "No Bluetooth adapter found.";
    case RadioState::NoService: return "The Bluetooth service is not running.";
    case RadioState::AccessDenied: return "Not allowed to use Bluetooth: add your user to the bluetooth group.";
    case RadioState::NotAnswering: return "The Bluetooth service is not answering.";
    }
    return {};
}

std::string radioStateAdvice(RadioState state) {
    switch (state) {
    case RadioState::On: return {};
    case RadioState::Off: return "Turn it on with bluetoothctl power on, or with the desktop's Bluetooth switch.";
    case RadioState::NoAdapter: return "Plug in a Bluetooth adapter, or tick Use Dongle to work through the dongle.";
    case RadioState::NoService:
        return "Install BlueZ and start it: sudo apt-get install bluez, then sudo systemctl start bluetooth.";
    case RadioState::AccessDenied: return "sudo usermod -aG bluetooth $USER, then log out and in again.";
    case RadioState::NotAnswering: return "Restart it: sudo systemctl restart bluetooth.";
    }
    return {};
}

std::shared_ptr<BleAdapter> systemBleAdapter() {
    // Held during creation too, so simultaneous first callers get the same adapter.
    std::lock_guard<std::mutex> lock(systemMutex());
    auto& slot = systemSlot();
    if (!slot) {
        if (QCoreApplication::instance()) {
            slot = std::make_shared<BluezBleAdapter>();
            // Its event thread and bus connection end with the application, not at exit.
            qAddPostRoutine([] { setSystemBleAdapter(nullptr); });
        } else {
            slot = std::make_shared<SimBleAdapter>();  // no Qt event machinery: an empty simulated world
        }
    }
    return slot;
}

// Null empties the slot, and the next systemBleAdapter() creates a new adapter. Callers that still
// hold the old one keep it alive.
void setSystemBleAdapter(std::shared_ptr<BleAdapter> adapter) {
    std::lock_guard<std::mutex> lock(systemMutex());
    systemSlot() = std::move(adapter);
}

}  // namespace platform::ble
