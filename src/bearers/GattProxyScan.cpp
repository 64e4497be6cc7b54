// The proxy advertiser scan of GattMeshProxyIo, on the proxy's worker.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "bearers/GattMeshProxyState.h"
#include "bearers/GattLink.h"
#include "bearers/GattText.h"
#include "platform/ble/MeshUuids.h"

namespace ble = platform::ble;

namespace {

struct ScanList {
    std::mutex mutex;
    std::vector<GattProxyDeviceInfo> devices;
};

void onProxyAdvert(ScanList& list, const ble::AdvertisementReceived& event) {
    GattProxyDeviceInfo seen;
    seen.address = event.address;
    seen.mac = formatAddressMac(event.address);
    seen.name = trimmedText(event.localName);
    seen.rssi = event.rssi;
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        auto it = std::find_if(list.devices.begin(), list.devices.end(),
                               [&](const GattProxyDeviceInfo& d) { return d.address == seen.address; });
        if (it != list.devices.end()) {
            if (it->name.isEmpty() && !seen.name.isEmpty()) it->name = seen.name;
            if (it->mac.isEmpty() && !seen.mac.isEmpty()) it->mac = seen.mac;
            it->rssi = std::max(it->rssi, seen.rssi);
            return;
        }
        list.devices.push_back(seen);
    }
    gattLog(QStringLiteral("[GATT] scan found mac=%1 rssi=%2 name=\"%3\"")
                .arg(seen.mac)
                .arg(seen.rssi)
                .arg(seen.name.isEmpty() ? QStringLiteral("(unnamed)") : seen.name));
}

}  // namespace

void GattMeshProxyIo::State::scanProxyDevicesOnWorker(int timeMs, const ScanCallback& done, uint64_t gen) {
    auto list = std::make_shared<ScanList>();
    const uint64_t ends = scanEnds.load();
    std::shared_ptr<ble::AdvertisementWatcher> watcher;
    ble::EventToken token = 0;
    bool registered = false;
    ble::EventToken stoppedToken = 0;
    bool stoppedRegistered = false;
    try {
        const int clamped = std::clamp(timeMs, timings.proxyScanMinMs, timings.proxyScanMaxMs);
        gattLog(QStringLiteral("[GATT] scan start timeoutMs=%1").arg(clamped));
        watcher = adapter->createWatcher();
        watcher->setScanningMode(ble::ScanningMode::Active);
        watcher->setServiceUuidFilter({ble::Uuid::fromShortId(ble::kMeshProxyService)});
        token = watcher->addReceived([list](const ble::AdvertisementReceived& event) { onProxyAdvert(*list, event); });
        registered = true;
        // The radio going away ends the scan with what it found.
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<State> weak = self;
        stoppedToken = watcher->addStopped([stopped, weak](const std::string&) {
            *stopped = true;
            if (auto s = weak.lock()) s->worker.wakeAll();
        });
        stoppedRegistered = true;
        startWatching(watcher);
        // Only the time, a stop, endScan or a close ends the scan; other work queued meanwhile waits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(clamped);
        worker.waitUntil(deadline,
                         [&] { return taskGeneration.load() != gen || scanEnds.load() != ends || stopped->load(); });
        const auto status = watcher->status();
        if (status == ble::WatcherStatus::Created || status == ble::WatcherStatus::Started) watcher->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(timings.proxyScanStopPauseMs));
    } catch (const ble::BleError& e) {
        const QString text = formatWinrtError(e, QStringLiteral("BLE scan failed"));
        gattLog(QStringLiteral("[GATT] scan exception hr=0x%1 message=\"%2\"").arg(formatErrorCode(e.code()), text));
        setLastError(text);
    }
    stopWatching();
    if (registered) {
        ignoringBleErrors([&] { watcher->removeReceived(token); });
    }
    if (stoppedRegistered) {
        ignoringBleErrors([&] { watcher->removeStopped(stoppedToken); });
    }
    std::vector<GattProxyDeviceInfo> found;
    {
        std::lock_guard<std::mutex> lock(list->mutex);
        std::sort(list->devices.begin(), list->devices.end(), [](const GattProxyDeviceInfo& a, const GattProxyDeviceInfo& b) {
            if (a.rssi != b.rssi) return a.rssi > b.rssi;
            return a.mac < b.mac;
        });
        found = list->devices;
    }
    gattLog(QStringLiteral("[GATT] scan done found=%1").arg(found.size()));
    if (done) done(std::move(found));
}
