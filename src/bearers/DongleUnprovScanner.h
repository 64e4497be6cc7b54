#pragma once
// Finds unprovisioned devices through the serial dongle: switches the
// dongle's scanning on and off and keeps one entry per device UUID from the
// Unprovisioned Device beacons in its advertising reports.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "bearers/IUnprovScanner.h"

class DongleUnprovScanner : public IUnprovScanner {
public:
    using CommandSender = std::function<void(uint8_t command, const uint8_t* payload, std::size_t length)>;

    explicit DongleUnprovScanner(CommandSender sendCommand);
    ~DongleUnprovScanner() override = default;

    void setResultCallback(std::function<void(const UiEvent&)> callback) override;
    void startScan() override;
    void stopScan() override;
    void stopScanAndWait() override;
    bool isScanning() const override;
    void clearResults() override;
    std::vector<FoundDevice> results() const override;
    void onDongleFrame(const std::vector<uint8_t>& frame) override;

    // How long stopScanAndWait gives the dongle to stop (500 ms); tests shorten it.
    void setStopWait(std::chrono::milliseconds wait) { stopWait = wait; }

private:
    void handleReport(const uint8_t* payload, std::size_t n);
    void raise(const UiEvent& event);

    CommandSender sendCommand;
    mutable std::mutex stateMutex;
    std::function<void(const UiEvent&)> resultCallback;
    bool scanning = false;
    std::map<std::array<uint8_t, 16>, FoundDevice> devices;
    std::chrono::milliseconds stopWait{500};
};
