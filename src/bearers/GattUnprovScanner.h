#pragma once
// Finds unprovisioned devices by the Mesh Provisioning Service data (0x1827) in
// their advertisements, one entry per device UUID, with the names that each
// address advertised.
//
// Threads: the watcher is started and stopped on the scanner's worker. Events come
// on the caller's thread (scan started/stopped from the operations), on the worker
// (a failed start) and on the backend's event thread (devices found or updated).
// The scanning flag, both maps and the callback sit under the state mutex; the scan
// generation is atomic.
#include <memory>

#include "bearers/GattTimings.h"
#include "bearers/IUnprovScanner.h"
#include "platform/ble/Ble.h"

class GattUnprovScanner final : public IUnprovScanner {
public:
    explicit GattUnprovScanner(std::shared_ptr<platform::ble::BleAdapter> adapter = platform::ble::systemBleAdapter(),
                               GattTimings timings = {});
    // Stops the watcher on the worker and ends the worker. Not from the worker.
    ~GattUnprovScanner() override;
    GattUnprovScanner(const GattUnprovScanner&) = delete;
    GattUnprovScanner& operator=(const GattUnprovScanner&) = delete;

    void setResultCallback(std::function<void(const UiEvent&)> callback) override;
    void startScan() override;
    void stopScan() override;
    // Not from the scanner's worker.
    void stopScanAndWait() override;
    bool isScanning() const override;
    void clearResults() override;
    std::vector<FoundDevice> results() const override;
    void onDongleFrame(const std::vector<uint8_t>& frame) override;

private:
    struct State;
    std::shared_ptr<State> state_;  // the advertisement handler holds it weakly
};
