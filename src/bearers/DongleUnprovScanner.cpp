#include "bearers/DongleUnprovScanner.h"

#include <algorithm>
#include <string>
#include <thread>

#include "bearers/HexText.h"
#include "bearers/SerialFrame.h"

namespace {
constexpr uint8_t kAdTypeMeshBeacon = 0x2B;
constexpr uint8_t kBeaconUnprovisioned = 0x00;
// Address 6, AD type, beacon type, UUID 16, OOB information 2, receive time 4, RSSI 1.
constexpr std::size_t kMinBeaconReport = 31;
}  // namespace

DongleUnprovScanner::DongleUnprovScanner(CommandSender sender) : sendCommand(std::move(sender)) {}

void DongleUnprovScanner::setResultCallback(std::function<void(const UiEvent&)> callback) {
    std::lock_guard lock(stateMutex);
    resultCallback = std::move(callback);
}

void DongleUnprovScanner::raise(const UiEvent& event) {
    std::function<void(const UiEvent&)> callback;
    {
        std::lock_guard lock(stateMutex);
        callback = resultCallback;
    }
    if (callback) callback(event);
}

void DongleUnprovScanner::startScan() {
    {
        std::lock_guard lock(stateMutex);
        scanning = true;
    }
    UiEvent started;
    started.kind = UiEventKind::ScanStarted;
    raise(started);
    const uint8_t scan = 0x00;
    if (sendCommand) sendCommand(dongle_cmd::Scan, &scan, 1);
}

void DongleUnprovScanner::stopScan() {
    {
        std::lock_guard lock(stateMutex);
        scanning = false;
    }
    if (sendCommand) {
        const uint8_t scan = 0x00;
        const uint8_t idle = 0x01;
        sendCommand(dongle_cmd::Scan, &scan, 1);
        sendCommand(dongle_cmd::Idle, &idle, 1);
    }
    UiEvent stopped;
    stopped.kind = UiEventKind::ScanStopped;
    raise(stopped);
}

void DongleUnprovScanner::stopScanAndWait() {
    stopScan();
    std::this_thread::sleep_for(stopWait);
}

bool DongleUnprovScanner::isScanning() const {
    std::lock_guard lock(stateMutex);
    return scanning;
}

void DongleUnprovScanner::clearResults() {
    std::lock_guard lock(stateMutex);
    devices.clear();
}

std::vector<FoundDevice> DongleUnprovScanner::results() const {
    std::lock_guard lock(stateMutex);
    std::vector<FoundDevice> out;
    out.reserve(devices.size());
    for (const auto& [uuid, device] : devices) out.push_back(device);
    return out;
}

void DongleUnprovScanner::onDongleFrame(const std::vector<uint8_t>& frame) {
    if (frame.size() < 2 || frame[0] != dongle_cmd::AdvReport || frame[1] < 2 || frame[1] != frame.size())
        return;
    if (!isScanning()) return;
    handleReport(frame.data() + 2, frame.size() - 2);
}

void DongleUnprovScanner::handleReport(const uint8_t* p, std::size_t n) {
    UiEvent event;
    {
        std::lock_guard lock(stateMutex);
        if (!scanning || n < kMinBeaconReport || p[6] != kAdTypeMeshBeacon || p[7] != kBeaconUnprovisioned)
            return;
        std::array<uint8_t, 6> mac;
        std::array<uint8_t, 16> uuid;
        std::copy(p, p + 6, mac.begin());
        std::copy(p + 8, p + 24, uuid.begin());
        const uint32_t rxTime = static_cast<uint32_t>(p[n - 5]) | static_cast<uint32_t>(p[n - 4]) << 8 |
                                static_cast<uint32_t>(p[n - 3]) << 16 | static_cast<uint32_t>(p[n - 2]) << 24;
        const int8_t rssi = static_cast<int8_t>(p[n - 1]);

        writeStdoutLine("[SCAN][RAW] uuid=" + hextext::bytes(uuid.data(), uuid.size()) +
                        " mac=" + hextext::bytesReversed(mac.data(), mac.size(), ':') +
                        " macRaw=" + hextext::bytes(mac.data(), mac.size()) +
                        " rssi=" + std::to_string(rssi) + " rxTime=" + std::to_string(rxTime));

        auto it = devices.find(uuid);
        if (it == devices.end()) {
            FoundDevice device;
            device.uuid = uuid;
            device.mac = mac;
            device.rssi = rssi;
            device.rxTime = rxTime;
            device.index = static_cast<int32_t>(devices.size());
            it = devices.emplace(uuid, device).first;
            event.kind = UiEventKind::DeviceFound;
        } else {
            it->second.mac = mac;
            it->second.rssi = rssi;
            it->second.rxTime = rxTime;
            it->second.name.clear();
            event.kind = UiEventKind::DeviceUpdated;
        }
        event.device = it->second;
    }
    raise(event);
}
