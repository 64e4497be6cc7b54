#pragma once
// A scanner for unprovisioned devices (serial dongle or Bluetooth LE).
#include <cstdint>
#include <functional>
#include <vector>

#include "bearers/BearerRecords.h"

class IUnprovScanner {
public:
    virtual ~IUnprovScanner() = default;
    // Receives ScanStarted, ScanStopped, DeviceFound and DeviceUpdated.
    virtual void setResultCallback(std::function<void(const UiEvent&)> callback) = 0;
    virtual void startScan() = 0;
    virtual void stopScan() = 0;
    // As stopScan, returning once the radio side has stopped.
    virtual void stopScanAndWait() = 0;
    virtual bool isScanning() const = 0;
    // Forgets every device; numbering restarts at 0.
    virtual void clearResults() = 0;
    // Copies of every device, in device-UUID order.
    virtual std::vector<FoundDevice> results() const = 0;
    // One decoded dongle frame: command, length byte, payload.
    virtual void onDongleFrame(const std::vector<uint8_t>& frame) = 0;
};
