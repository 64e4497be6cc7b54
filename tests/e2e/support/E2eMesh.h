#pragma once
// The whole stack against the simulated mesh: a MeshHost on a JSON network model in a temporary
// folder, its dongle on a simulated dongle's pseudo-terminal and its Bluetooth LE on the simulated
// backend, with simulated nodes on the air of both. The test thread plays the GUI thread.
//
// The host's timer service runs on a ManualClock that a driver thread moves with real time (one
// millisecond per millisecond, or faster on request), so a run that waits out the host's time-outs
// takes a fraction of their length while the simulated nodes keep their own real time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/MeshHost.h"
#include "mesh/TimerClock.h"
#include "mesh/support/TempFolder.h"
#include "platform/ble/SimBle.h"
#include "sim/SimBleNode.h"
#include "sim/SimDongle.h"
#include "sim/SimMesh.h"

namespace e2e {

using sim::Bytes;
// Longest wait for something that must come; reached only when something is broken.
constexpr auto kWait = std::chrono::seconds(20);

// Events of one callback, in arrival order. The waits run the test thread's Qt events.
template <class T>
class Inbox {
public:
    void push(const T& item)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(item);
        all_.push_back(item);
    }
    // Takes the first unread item that matches (earlier unread ones stay).
    std::optional<T> take(const std::function<bool(const T&)>& match, std::chrono::milliseconds timeout = kWait);
    // Everything received so far, read or not.
    std::vector<T> all() const
    {
        std::lock_guard lock(mutex_);
        return all_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        items_.clear();
        all_.clear();
    }

private:
    std::optional<T> tryTake(const std::function<bool(const T&)>& match)
    {
        std::lock_guard lock(mutex_);
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (match(*it)) {
                T item = *it;
                items_.erase(it);
                return item;
            }
        return std::nullopt;
    }
    mutable std::mutex mutex_;
    std::deque<T> items_;
    std::vector<T> all_;
};

// Runs the test thread's Qt events until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait);

template <class T>
std::optional<T> Inbox<T>::take(const std::function<bool(const T&)>& match, std::chrono::milliseconds timeout)
{
    std::optional<T> got;
    pumpUntil([&] { return (got = tryTake(match)).has_value(); }, timeout);
    return got;
}

// Moves a ManualClock along with real time, `speed` clock milliseconds per real one.
class ClockDriver {
public:
    explicit ClockDriver(ManualClock& clock);
    ~ClockDriver();
    void setSpeed(int speed) { speed_ = speed; }

private:
    ManualClock& clock_;
    std::atomic<int> speed_{1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// NetKey 0 and AppKey 0 of the mesh sample data.
const std::array<uint8_t, 16>& sampleNetKey();
const std::array<uint8_t, 16>& sampleAppKey();

struct NodeSpec {
    sim::SimComposition composition;
    uint8_t uuidTag = 1;        // last octet of the device UUID and first of the MAC
    bool ble = false;           // also behind a simulated Bluetooth LE device
    uint16_t mtu = 23;
    std::function<void(sim::SimNodeOptions&)> tune = nullptr;  // adjusts the node's options before it is made
};

class E2eMesh {
public:
    // The host's Bluetooth LE backend made over the simulated air; the air itself when none is given.
    using HostBle = std::function<std::shared_ptr<platform::ble::BleAdapter>(std::shared_ptr<platform::ble::SimBleAdapter>)>;

    explicit E2eMesh(const HostBle& hostBle = {});
    ~E2eMesh();
    E2eMesh(const E2eMesh&) = delete;
    E2eMesh& operator=(const E2eMesh&) = delete;

    // ---- simulated side
    size_t addNode(const NodeSpec& spec);
    sim::SimNode& node(size_t index) { return mesh.node(index); }
    // Runs fn on the mesh's loop (the nodes' thread) and waits for it.
    void onNodes(const std::function<void()>& fn) { mesh.invoke(fn); }
    std::array<uint8_t, 16> uuidOf(size_t index) const;
    uint64_t bleAddressOf(size_t index) const { return sim::bleAddressOf(mesh.mac(index)); }
    // Waits until `check` holds on the mesh's loop.
    bool waitNodes(const std::function<bool()>& check, std::chrono::milliseconds timeout = kWait);

    // ---- host side (the test thread is its GUI thread)
    // Loads the area (sample keys), starts the host and opens the dongle.
    void startHost(bool openDongle = true);
    bool openDongle();
    // GATT mode with the dongle closed.
    void useGatt();

    std::optional<FoundDevice> scanFor(size_t index);
    // scanFor + provisionDevice; the final provisioning event.
    std::optional<UiEvent> provision(size_t index);
    // The configuration operation's final event (DONE or FAIL) after `request` posted it.
    std::optional<CfgUiEvent> cfg(uint8_t op, const std::function<void()>& request,
                                  std::chrono::milliseconds timeout = kWait);
    std::optional<GenericUiEvent> generic(uint8_t op, const std::function<void()>& request,
                                          std::chrono::milliseconds timeout = kWait);
    std::optional<LightingUiEvent> lighting(uint8_t op, const std::function<void()>& request,
                                            std::chrono::milliseconds timeout = kWait);
    std::optional<SensorUiEvent> sensor(uint8_t op, const std::function<void()>& request,
                                        std::chrono::milliseconds timeout = kWait);
    // The node record that the host stored for a unicast address.
    std::optional<NodeRecord> storedNode(uint16_t unicast);
    // Composition read, AppKey added and the non-configuration models of every element bound.
    bool configure(uint16_t unicast);
    // Waits until the worker has run everything posted before.
    void sync();
    std::optional<bool> openProxy(uint16_t unicast);

    std::string logText() const;

    testsupport::TempFolder folder;
    ManualClock clock;
    ClockDriver clockDriver{clock};

    sim::SimDongle dongle;
    sim::SimEventLoop loop{sim::SimEventLoop::Mode::Threaded};
    sim::SimMesh mesh{loop};
    std::shared_ptr<platform::ble::SimBleAdapter> ble = std::make_shared<platform::ble::SimBleAdapter>();
    sim::SimBleBridge bridge{mesh, ble};

    ComPortWin port;
    std::unique_ptr<MeshHost> host;
    ProjectDatabase* db = nullptr;  // owned by the host

    Inbox<UiEvent> prov;
    Inbox<CfgUiEvent> cfgEvents;
    Inbox<GenericUiEvent> genericEvents;
    Inbox<LightingUiEvent> lightingEvents;
    Inbox<SensorUiEvent> sensorEvents;
    Inbox<AccessRxEvent> accessRx;  // every access message the host received
    Inbox<VendorController::StatisticsDataResult> statistics;
    Inbox<VendorController::ClearStatisticsDataResult> clearedStatistics;

private:
    mutable std::mutex logMutex_;
    std::string log_;
};

} // namespace e2e
