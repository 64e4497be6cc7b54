#pragma once
// The inside of GattMeshProxyIo, shared by its source files.
#include <atomic>
#include <mutex>

#include "bearers/BleWorker.h"
#include "bearers/GattLink.h"
#include "bearers/GattMeshProxyIo.h"
#include "bearers/ProxyPduSar.h"

struct GattMeshProxyIo::State {
    State(GattMeshProxyIo* o, std::shared_ptr<platform::ble::BleAdapter> a, GattTimings t)
        : owner(o), adapter(std::move(a)), timings(t) {}

    GattMeshProxyIo* const owner;  // target of the queued open results
    std::shared_ptr<platform::ble::BleAdapter> adapter;
    const GattTimings timings;
    std::weak_ptr<State> self;

    BleWorker worker;
    std::atomic<uint64_t> taskGeneration{0};
    std::atomic<uint64_t> scanEnds{0};  // moved on by endScan

    mutable std::mutex mutex;  // the connection mutex; never held across a radio call or a callback
    RxCallback rxCallback;
    QString lastError;
    proxypdu::Reassembler rx{proxypdu::Reassembler::Rule::Proxy};
    GattLink link;

    std::atomic<bool> isOpen{false};
    std::atomic<int> maxChunk{19};
    std::atomic<uint64_t> connectionGeneration{0};  // changes on the worker only
    LinkLostCallback linkLostCallback;               // connection mutex
    std::shared_ptr<platform::ble::BleDevice> opening;  // connection mutex: the device an open connects to
    std::shared_ptr<platform::ble::AdvertisementWatcher> watching;  // connection mutex: the watcher a task runs
    uint64_t runningTask = 0;                        // worker only: the task generation of the running task

    // A close (or the destructor) moved the task generation on since the running task was queued.
    bool cancelled() const { return taskGeneration.load() != runningTask; }
    // On the worker: waits up to `ms` until `done` holds (checked at every wake-up
    // of the worker); false when the running task was cancelled meanwhile.
    bool waitOnWorker(int ms, const std::function<bool()>& done = {});
    // Any thread, after moving the task generation on: wakes the running open's
    // waits, lets go of the device it is connecting, which ends its Connect and its
    // other calls, stops the watcher it runs, which ends a start that waits for the
    // stack, and closes the open link's service, which ends a write in flight.
    void cancelRunning();
    void setOpening(std::shared_ptr<platform::ble::BleDevice> device);
    // On the worker: starts `watcher` unless the running task was cancelled; a close
    // from then on stops it.
    void startWatching(const std::shared_ptr<platform::ble::AdvertisementWatcher>& watcher);
    void stopWatching();
    // The link that was open is gone (worker): tells the owner why.
    void reportLinkLost(const QString& reason);

    // Queues a task that is skipped when the task generation moved on meanwhile.
    void postTask(std::function<void()> task);
    void setLastError(const QString& text);
    void deliverResult(const OpenCallback& done, bool ok);

    void openNodeOnWorker(const NodeRecord& node, const OpenCallback& done);
    void openAddressOnWorker(uint64_t address, const QString& name, const QString& macText, uint16_t unicast,
                             uint8_t gattProxyState, const OpenCallback& done);
    void closeOnWorker();
    void releaseConnection();
    void handleConnectionStatusChanged(uint64_t gen, bool connected);
    void sendOnWorker(const std::vector<uint8_t>& pdu);
    void handleNotification(uint64_t gen, const std::vector<uint8_t>& value);
    void scanProxyDevicesOnWorker(int timeMs, const ScanCallback& done, uint64_t gen);
};

// "0X00AB"; "(live-scan)" for a link opened by address.
QString unicastText(uint16_t unicast);
