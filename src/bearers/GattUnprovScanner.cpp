#include "bearers/GattUnprovScanner.h"

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "bearers/BleWorker.h"
#include "bearers/GattLink.h"
#include "bearers/GattText.h"
#include "platform/ble/MeshUuids.h"

namespace ble = platform::ble;

namespace {

using DeviceUuid = std::array<uint8_t, 16>;
using AddressKey = std::array<uint8_t, 6>;  // most significant byte first

// Service data of 0x1827: the UUID (least significant byte first), then the
// device UUID; the OOB information after it is not read.
std::optional<DeviceUuid> provisioningServiceData(const ble::AdvertisementReceived& event) {
    for (const auto& section : event.dataSections) {
        if (section.dataType != ble::kAdTypeServiceData16 || section.data.size() < 18) continue;
        if (section.data[0] != (ble::kMeshProvisioningService & 0xFF) || section.data[1] != (ble::kMeshProvisioningService >> 8))
            continue;
        DeviceUuid uuid{};
        std::copy(section.data.begin() + 2, section.data.begin() + 18, uuid.begin());
        return uuid;
    }
    return std::nullopt;
}

uint32_t steadyMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

struct GattUnprovScanner::State {
    State(std::shared_ptr<ble::BleAdapter> a, GattTimings t) : adapter(std::move(a)), timings(t) {}

    std::shared_ptr<ble::BleAdapter> adapter;
    const GattTimings timings;
    BleWorker worker;

    mutable std::mutex mutex;  // the state mutex; never held while a callback runs
    std::function<void(const UiEvent&)> callback;
    bool scanning = false;
    std::shared_ptr<ble::AdvertisementWatcher> starting;  // the watcher whose start is under way
    uint64_t stops = 0;  // moved on by every stop
    std::map<DeviceUuid, FoundDevice> results;
    std::map<AddressKey, std::string> names;

    std::atomic<uint64_t> generation{0};

    // Worker only.
    std::shared_ptr<ble::AdvertisementWatcher> watcher;
    ble::EventToken token = 0;
    bool registered = false;
    ble::EventToken stoppedToken = 0;
    bool stoppedRegistered = false;

    void raise(const UiEvent& event) {
        std::function<void(const UiEvent&)> cb;
        {
            std::lock_guard<std::mutex> lock(mutex);
            cb = callback;
        }
        if (cb) cb(event);
    }

    static UiEvent kindOnly(UiEventKind kind) {
        UiEvent e;
        e.kind = kind;
        return e;
    }

    void startScanOnWorker(const std::weak_ptr<State>& self, uint64_t stopsBefore);
    void stopScanOnWorker();
    // Any thread: the scan ends; a start that waits for the stack stops waiting.
    void abandonStart() {
        std::shared_ptr<ble::AdvertisementWatcher> w;
        {
            std::lock_guard<std::mutex> lock(mutex);
            scanning = false;
            ++stops;
            w = std::move(starting);
        }
        if (w) ignoringBleErrors([&] { w->stop(); });
    }
    void onReceived(uint64_t gen, const ble::AdvertisementReceived& event);
    void onWatcherStopped(uint64_t gen, const std::string& reason);
};

void GattUnprovScanner::State::onWatcherStopped(uint64_t gen, const std::string& reason) {
    if (gen != generation.load()) return;  // a watcher stopped by us, or an old one
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!scanning) return;
        scanning = false;
    }
    gattLog(QStringLiteral("[GATT][UNPROV] scan ended by the radio reason=\"%1\"").arg(QString::fromStdString(reason)));
    stopScanOnWorker();
    UiEvent e = kindOnly(UiEventKind::ScanStopped);
    e.message = reason;
    raise(e);
}

void GattUnprovScanner::State::startScanOnWorker(const std::weak_ptr<State>& self, uint64_t stopsBefore) {
    stopScanOnWorker();
    const uint64_t gen = ++generation;
    std::shared_ptr<ble::AdvertisementWatcher> w;
    try {
        w = adapter->createWatcher();
        w->setScanningMode(ble::ScanningMode::Active);
        const auto t = w->addReceived([self, gen](const ble::AdvertisementReceived& event) {
            if (auto s = self.lock()) s->onReceived(gen, event);
        });
        watcher = w;
        token = t;
        registered = true;
        // The radio going away (turned off, unplugged, BlueZ restarting) ends the scan with an event.
        stoppedToken = w->addStopped([self, gen](const std::string& reason) {
            if (auto s = self.lock()) s->worker.post([raw = s.get(), gen, reason] { raw->onWatcherStopped(gen, reason); });
        });
        stoppedRegistered = true;
        // A stop from now on stops this watcher; one that came already stops it here, so
        // that its start waits for nothing (the stop queued behind cleans up).
        bool stoppedAlready = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            starting = w;
            stoppedAlready = stops != stopsBefore;
        }
        if (stoppedAlready) w->stop();
        w->start();
        {
            std::lock_guard<std::mutex> lock(mutex);
            starting.reset();
        }
        gattLog(QStringLiteral("[GATT][UNPROV] scan started"));
    } catch (const ble::BleError& e) {
        gattLog(QStringLiteral("[GATT][UNPROV] scan start failed hr=0x%1").arg(formatErrorCode(e.code())));
        if (registered) {
            ignoringBleErrors([&] { w->removeReceived(token); });
        }
        if (stoppedRegistered) {
            ignoringBleErrors([&] { w->removeStopped(stoppedToken); });
        }
        watcher.reset();
        token = 0;
        registered = stoppedRegistered = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            scanning = false;
            starting.reset();
        }
        UiEvent stopped = kindOnly(UiEventKind::ScanStopped);
        stopped.message = e.message();
        raise(stopped);
    }
}

void GattUnprovScanner::State::stopScanOnWorker() {
    ++generation;  // a late advertisement of the old watcher is ignored from here on
    if (!watcher) {
        token = 0;
        registered = stoppedRegistered = false;
        return;
    }
    try {
        if (registered) watcher->removeReceived(token);
        if (stoppedRegistered) watcher->removeStopped(stoppedToken);
        const auto status = watcher->status();
        if (status == ble::WatcherStatus::Created || status == ble::WatcherStatus::Started) watcher->stop();
    } catch (const ble::BleError&) {
        // Stopping is best effort; the pause follows either way.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(timings.unprovScanStopPauseMs));
    watcher.reset();
    token = 0;
    registered = stoppedRegistered = false;
    gattLog(QStringLiteral("[GATT][UNPROV] scan stopped"));
}

void GattUnprovScanner::State::onReceived(uint64_t gen, const ble::AdvertisementReceived& event) {
    if (gen != generation.load()) return;
    UiEvent out;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!scanning || gen != generation.load()) return;

        std::array<uint8_t, 6> mac{};
        AddressKey key{};
        for (int i = 0; i < 6; ++i) {
            mac[i] = static_cast<uint8_t>(event.address >> (8 * i));
            key[5 - i] = mac[i];
        }
        const std::string name = trimmedText(event.localName).toStdString();
        if (!name.empty()) {
            names[key] = name;
            // A name from a scan response reaches the device's entry now; it shows
            // in the entry's next event.
            for (auto& [uuid, entry] : results) {
                if (entry.mac == mac) {
                    entry.name = name;
                    break;
                }
            }
        }

        const auto uuid = provisioningServiceData(event);
        if (!uuid) return;

        FoundDevice candidate;
        candidate.uuid = *uuid;
        candidate.mac = mac;
        candidate.rssi = static_cast<int8_t>(static_cast<uint16_t>(event.rssi) & 0xFF);
        candidate.rxTime = steadyMs();
        candidate.name = name;
        if (candidate.name.empty()) {
            if (auto it = names.find(key); it != names.end()) candidate.name = it->second;
        }

        auto it = results.find(*uuid);
        if (it == results.end()) {
            candidate.index = static_cast<int32_t>(results.size());
            it = results.emplace(*uuid, candidate).first;
            out.kind = UiEventKind::DeviceFound;
        } else {
            FoundDevice& entry = it->second;
            entry.mac = candidate.mac;
            entry.rssi = candidate.rssi;
            entry.rxTime = candidate.rxTime;
            if (!candidate.name.empty()) entry.name = candidate.name;
            out.kind = UiEventKind::DeviceUpdated;
        }
        out.device = it->second;
    }
    raise(out);
}

// ---------------------------------------------------------------- public side

GattUnprovScanner::GattUnprovScanner(std::shared_ptr<ble::BleAdapter> adapter, GattTimings timings)
    : state_(std::make_shared<State>(std::move(adapter), timings)) {}

GattUnprovScanner::~GattUnprovScanner() {
    state_->abandonStart();
    state_->worker.stopWith([s = state_.get()] { s->stopScanOnWorker(); });
}

void GattUnprovScanner::setResultCallback(std::function<void(const UiEvent&)> callback) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->callback = std::move(callback);
}

void GattUnprovScanner::startScan() {
    uint64_t stops = 0;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->scanning) return;
        state_->scanning = true;
        stops = state_->stops;
    }
    state_->raise(State::kindOnly(UiEventKind::ScanStarted));
    std::weak_ptr<State> self = state_;
    state_->worker.post([s = state_.get(), self, stops] { s->startScanOnWorker(self, stops); });
}

void GattUnprovScanner::stopScan() {
    bool was = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        was = state_->scanning;
        state_->scanning = false;
    }
    state_->abandonStart();
    state_->worker.post([s = state_.get()] { s->stopScanOnWorker(); });
    if (was) state_->raise(State::kindOnly(UiEventKind::ScanStopped));
}

void GattUnprovScanner::stopScanAndWait() {
    bool was = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        was = state_->scanning;
        state_->scanning = false;
    }
    state_->abandonStart();
    state_->worker.runAndWait([s = state_.get()] { s->stopScanOnWorker(); });
    if (was) state_->raise(State::kindOnly(UiEventKind::ScanStopped));
}

bool GattUnprovScanner::isScanning() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->scanning;
}

void GattUnprovScanner::clearResults() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->results.clear();
    state_->names.clear();
}

std::vector<FoundDevice> GattUnprovScanner::results() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<FoundDevice> out;
    out.reserve(state_->results.size());
    for (const auto& [uuid, device] : state_->results) out.push_back(device);
    return out;
}

void GattUnprovScanner::onDongleFrame(const std::vector<uint8_t>&) {}
