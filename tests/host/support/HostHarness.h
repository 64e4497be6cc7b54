#pragma once
// A mesh host on a JSON network model in a temporary folder, with a manual
// clock, its own dongle port and every log line captured.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/MeshHost.h"
#include "mesh/support/TempFolder.h"
#include "platform/ble/SimBle.h"

namespace hosttest {

using Bytes = std::vector<uint8_t>;
constexpr auto kWait = std::chrono::seconds(5);  // reached only when something is broken

// A JSON network model that counts its writes and fails them on request.
class CountingDb : public ProjectDatabase {
public:
    explicit CountingDb(std::string path) : ProjectDatabase(ProjectStoreDescriptor{}, std::move(path)) {}
    std::atomic<int> writes{0};
    std::atomic<bool> failWrites{false};

protected:
    bool writeText(const NetworkModelText& text) override {
        ++writes;
        if (failWrites.load()) return false;
        return ProjectDatabase::writeText(text);
    }
    ChangeWrite writeChanges(const std::string& record, bool identityChanged) override {
        ++writes;
        if (failWrites.load()) return ChangeWrite::Failed;
        return ProjectDatabase::writeChanges(record, identityChanged);
    }
};

// NetKey 0 and AppKey 0 of the mesh sample data, the local node at 1.
void addSampleKeys(ProjectDatabase& db);
const Key128& sampleNetKey();
const Key128& sampleAppKey();

// Makes the QCoreApplication once; GATT open results are queued calls on it.
void ensureQtApplication();
// Runs the Qt events of this thread until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait);

// Bluetooth LE timings that wait for nothing that is not coming.
GattTimings quickGattTimings();

// Ends the proxy advertiser scan that runs, or is about to start, on the host's
// proxy once every advert sent to its watcher has arrived. So the devices a scan
// lists never depend on how soon the adverts came, and no test waits out a
// scan's time. Only for a scan while no other watcher of `ble` runs.
bool endProxyScanOnceSeen(MeshHost& host, platform::ble::SimBleAdapter& ble);

// A node that advertises the Mesh Proxy Service at `address`.
platform::ble::SimDeviceConfig proxyDevice(uint64_t address, uint16_t mtu = 69);

// A node record at `unicast` whose MAC (least significant byte first) is `address`.
NodeRecord proxyNodeRecord(uint16_t unicast, uint64_t address, uint8_t gattProxyState = 0x01);

// One PDU the host handed to the Transport.
struct NetworkRx {
    Bytes bytes;
    uint8_t pduType = 0;
    bool fromAdvertising = false;
    int8_t rssi = 0;
    bool operator==(const NetworkRx&) const = default;
};

class HostHarness {
public:
    // `storedState`: the model file exists before the host loads it.
    explicit HostHarness(bool storedState = true);
    ~HostHarness();

    // Loads the area and starts the host, as the wrapper does.
    void start();
    // Runs `fn` on the worker and waits for it.
    void onWorker(std::function<void()> fn);
    // Waits until the worker has run everything posted before.
    void sync() { onWorker([] {}); }
    // Moves the clock (timer shots only post) and lets the worker run what they posted.
    void advance(std::chrono::milliseconds step);
    // GATT mode, then openGattProxyAsync, pumping until the result came.
    std::optional<bool> openProxy(uint16_t node);
    std::optional<bool> openProxyByAddress(uint64_t address);
    // As openProxy, for a node whose direct open fails: the alternate search's
    // scan is ended once it has seen every advertiser.
    std::optional<bool> openProxyThroughAlternateSearch(uint16_t node);
    MeshHost::FilterState filter();

    std::string logText() const;
    int countLog(const std::string& needle) const;
    std::vector<NetworkRx> networkRx() const;
    bool waitForNetworkRx(size_t count) const;
    std::vector<Bytes> listenedFrames() const;
    // Waits until the frame listener saw `count` frames of this command.
    bool waitForListenedCommand(uint8_t command, size_t count = 1) const;

    testsupport::TempFolder folder;
    ManualClock clock;
    ComPortWin port;
    std::shared_ptr<platform::ble::SimBleAdapter> ble = std::make_shared<platform::ble::SimBleAdapter>();
    CountingDb* db = nullptr;  // owned by the host
    std::vector<MeshEvent> events;  // written on the GUI (test) thread only
    std::unique_ptr<MeshHost> host;

private:
    std::optional<bool> openProxyFor(uint16_t node, bool endScan);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string log_;
    std::vector<NetworkRx> networkRx_;
    std::vector<Bytes> listened_;
};

}  // namespace hosttest
