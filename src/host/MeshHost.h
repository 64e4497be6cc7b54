#pragma once
// The mesh stack of one open area and the one worker thread it runs on.
//
// The host owns, in this order, the area's network model, the run-time store
// on it, the Transport (with its timer service and access dispatcher), the two
// bearers, the provisioning controller and the model controllers. Public
// operations are called on the GUI thread and nearly all of them only post a
// task; the worker runs the tasks in order and, between them, the dongle
// frames that the serial line delivered. Controllers, provisioning and the
// proxy filter are touched on the worker only.
//
// Host state that other threads read (the active bearer, the bearer choice,
// the receive switches, the generation counters) is atomic.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/AccessDispatcher.h"
#include "access/CfgController.h"
#include "access/GenericController.h"
#include "access/LightingController.h"
#include "access/SensorController.h"
#include "access/VendorController.h"
#include "bearers/BearerRecords.h"
#include "bearers/DongleBearerIo.h"
#include "bearers/GattMeshBearerIo.h"
#include "host/HostWorker.h"
#include "mesh/InMemoryDb.h"
#include "mesh/Transport.h"
#include "provisioning/ProvController.h"
#include "storage/ProjectDatabase.h"

class IMeshBearerIo;

// Raised to the wrapper on the GUI thread's calls to start and stop.
struct MeshEvent {
    enum Kind : uint32_t { BackendStarted = 0, BackendStopped = 1 };
    uint32_t kind = BackendStarted;
    uint32_t value = 0;  // always 0
};

class MeshHost {
public:
    using LogSink = std::function<void(const std::string& text)>;
    // Sees every PDU the host hands to the Transport (bytes, length, PDU
    // type, from advertising, RSSI), before the Transport does.
    using NetworkRxTap = std::function<void(const uint8_t*, unsigned, uint8_t, bool, int8_t)>;

    struct Options {
        // The area's network model; the host owns it. Made from the storage
        // settings when null.
        std::unique_ptr<ProjectDatabase> projectDb;
        // The timer service's clock (the steady clock when null); tests pass a ManualClock.
        TimerClock* clock = nullptr;
        // The dongle's serial port (the process-wide one when null).
        ComPortWin* dongleComPort = nullptr;
        // The Bluetooth LE backend of the GATT proxy (the system's when null) and its timings.
        std::shared_ptr<platform::ble::BleAdapter> bleAdapter;
        GattTimings gattTimings;
        // The host's standard-output lines, each ending with its line break
        // (the standard output when empty).
        LogSink log;
        // The Transport's trace lines (its default when empty).
        Transport::LogSink transportLog;
        NetworkRxTap networkRxTap;
        // Makers of the provisioning controller's parts (the real ones on
        // this host's Bluetooth LE backend when empty).
        ProvController::Parts provParts;
        std::chrono::milliseconds freezeTimeout = HostWorker::kFreezeTimeout;
    };

    MeshHost();
    explicit MeshHost(Options options);
    ~MeshHost();
    MeshHost(const MeshHost&) = delete;
    MeshHost& operator=(const MeshHost&) = delete;

    // ---- life (GUI thread) ----
    // The host's part of loading the area: call after ProjectDatabase::load.
    // Creates the local node when the loaded state has none, brings the listen
    // groups into line with the groups, saves, and reloads the run-time
    // store. True when stored state was found and the save succeeded.
    bool adoptLoadedState();
    // Gives the Transport the run-time store, starts it and the worker, and
    // raises BackendStarted. Nothing happens when already running.
    void start();
    // Stops the worker, tears the stack down, saves the area's state when it
    // was loaded and not yet saved, and raises BackendStopped. Safe when not running.
    void stop();
    // Queues a task for the worker; dropped without notice before start,
    // after a successful freeze and after stop. Any thread.
    void post(std::function<void()> task);
    // True when the host is not running, or when the stack was idle and the
    // host now accepts no more tasks (the caller stops it next).
    bool freezeIfIdle();

    // ---- callbacks, installed before the worker runs; called on the worker ----
    void setBackendEventCallback(std::function<void(const MeshEvent&)> callback);
    void setAccessRxCallback(std::function<void(const AccessRxEvent&)> callback);
    // Each gives its controller the host's task poster with the sink.
    void setProvUiCallback(std::function<void(const UiEvent&)> callback);
    void setCfgUiCallback(std::function<void(const CfgUiEvent&)> callback);
    void setBatchTtlProgressCallback(std::function<void(int32_t done, int32_t total, int32_t failed, bool finished)>
                                         callback);
    void setGenericUiCallback(std::function<void(const GenericUiEvent&)> callback);
    void setLightingUiCallback(std::function<void(const LightingUiEvent&)> callback);
    void setSensorUiCallback(std::function<void(const SensorUiEvent&)> callback);
    void setVendorStatisticsDataCallback(std::function<void(const VendorController::StatisticsDataResult&)> callback);
    void setVendorClearStatisticsDataCallback(
        std::function<void(const VendorController::ClearStatisticsDataResult&)> callback);
    // The open dongle's serial line went away (unplugged, its end closed): on
    // the serial reader thread, once per opening; the bearer is still open.
    void setDongleLostCallback(std::function<void()> callback) { dongleLostCallback_ = std::move(callback); }
    // Nothing can be sent until an IV Update (stopped), or sending works again
    // after one: on the Transport worker, once per change.
    void setSendingStateCallback(std::function<void(bool stopped, uint32_t ivIndex)> callback) {
        transport_.onSendingState = std::move(callback);
    }

    // ---- operations: each posts one task for the worker ----
    // The Generic ones save the network model afterwards when it changed.
    void genericOnOffGet(uint16_t dst, uint16_t appKeyIndex);
    void genericOnOffSet(uint16_t dst, uint16_t appKeyIndex, bool on);
    void genericOnOffSetUnack(uint16_t dst, uint16_t appKeyIndex, bool on);
    void genericOnPowerUpGet(uint16_t dst, uint16_t appKeyIndex);
    void genericOnPowerUpSet(uint16_t dst, uint16_t appKeyIndex, int state);
    void genericOnPowerUpSetUnack(uint16_t dst, uint16_t appKeyIndex, int state);

    void lightLightnessGet(uint16_t dst, uint16_t appKeyIndex);
    void lightLightnessSet(uint16_t dst, uint16_t appKeyIndex, uint16_t lightness);
    void lightLightnessRangeGet(uint16_t dst, uint16_t appKeyIndex);
    void lightLightnessRangeSet(uint16_t dst, uint16_t appKeyIndex, uint16_t min, uint16_t max);
    void lightCtlGet(uint16_t dst, uint16_t appKeyIndex);
    void lightCtlSet(uint16_t dst, uint16_t appKeyIndex, uint16_t lightness, uint16_t temperature, int16_t deltaUv);
    void lightCtlTemperatureGet(uint16_t dst, uint16_t appKeyIndex);
    void lightCtlTemperatureSet(uint16_t dst, uint16_t appKeyIndex, uint16_t temperature, int16_t deltaUv);
    void lightCtlTemperatureRangeGet(uint16_t dst, uint16_t appKeyIndex);
    void lightCtlTemperatureRangeSet(uint16_t dst, uint16_t appKeyIndex, uint16_t min, uint16_t max);
    void lightHslGet(uint16_t dst, uint16_t appKeyIndex);
    void lightHslSet(uint16_t dst, uint16_t appKeyIndex, uint16_t lightness, uint16_t hue, uint16_t saturation);
    void lightLcPropertyGet(uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId);
    void lightLcPropertySet(uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId,
                            const std::vector<uint8_t>& value);

    void sensorDescriptorGet(uint16_t dst, uint16_t appKeyIndex);
    void sensorPresentOutputVoltageGet(uint16_t dst, uint16_t appKeyIndex);
    void sensorPresentOutputCurrentGet(uint16_t dst, uint16_t appKeyIndex);
    void sensorPropertyGet(uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId);
    void sensorSettingGet(uint16_t dst, uint16_t appKeyIndex, uint16_t sensorPropertyId, uint16_t settingPropertyId);
    void sensorSettingSet(uint16_t dst, uint16_t appKeyIndex, uint16_t sensorPropertyId, uint16_t settingPropertyId,
                          const std::vector<uint8_t>& value);
    // Forgets the generic, lighting and sensor requests in flight and queued.
    void cancelLiveControlRequests();

    void vendorRequestStatisticsData(uint16_t dst, uint16_t appKeyIndex, const std::array<uint8_t, 6>& mac,
                                     uint16_t vendorCompanyId, bool useSetDataStartByte);
    void vendorClearStatisticsData(uint16_t dst, uint16_t appKeyIndex, const std::array<uint8_t, 6>& mac,
                                   uint16_t vendorCompanyId, bool useGetDataStartByte);
    void vendorClearAllStatisticsData(uint16_t dst, uint16_t appKeyIndex, uint16_t vendorCompanyId,
                                      bool useGetDataStartByte);
    void vendorEnterFirmwareUpdateMode(uint16_t dst, uint16_t appKeyIndex, uint16_t vendorCompanyId,
                                       uint8_t eraseBlocks, uint8_t startBlock);
    void cancelVendorRequests();

    // Configuration requests go to the node selected last. In GATT mode they
    // wait for the proxy filter; without a connected proxy or with a failed
    // filter they are reported as FAIL with status 255 and not sent.
    void cfgSelectNode(uint16_t node);
    void cfgCompositionGet();
    // Replaces a delayed Composition Data Get that has not run yet.
    void cfgCompositionGetAfterDelay(int delayMs);
    void cancelDelayedCfgCompositionGet();
    void cfgAppKeyAdd(uint16_t netKeyIndex, uint16_t appKeyIndex);
    void cfgAppKeyDelete(uint16_t netKeyIndex, uint16_t appKeyIndex);
    void cfgModelAppBind(uint16_t element, uint32_t modelId, uint16_t appKeyIndex);
    void cfgModelAppUnbind(uint16_t element, uint32_t modelId, uint16_t appKeyIndex);
    void cfgModelSubAdd(uint16_t element, uint32_t modelId, uint16_t address);
    void cfgModelSubDel(uint16_t element, uint32_t modelId, uint16_t address);
    void cfgModelPublicationSet(uint16_t element, uint16_t publishAddress, uint16_t appKeyIndex, uint8_t ttl,
                                uint8_t period, uint8_t retransmit, uint32_t modelId);
    void cfgGattProxyGet();
    void cfgGattProxySet(uint8_t state);
    void cfgNodeReset();
    void batchSetPublicationTtl(uint8_t ttl);

    // The local node listens to every group of the project and to `extra`.
    void setLocalListenGroups(const std::vector<uint16_t>& extra);
    // The same without extra groups and without saving; called directly (GUI
    // thread, worker stopped or not) after group changes and at area open.
    void syncListenGroupsFromStore();

    void scanStart();
    void scanStop();
    void provisionDevice(const FoundDevice& device, uint16_t netKeyIndex, uint8_t requestLinkId);
    void provisionByIndex(uint64_t index, uint16_t netKeyIndex, uint8_t requestLinkId);
    void provExit();

    // ---- bearers ----
    // Opens the dongle on the worker (or reuses the open one); `done` gets the
    // result there. Never called when the post is dropped.
    void openIoAsync(int port, std::function<void(bool)> done);
    // GATT mode: closes both bearers here and calls `done` at once. Dongle
    // mode: closes the dongle on the worker and calls `done` there.
    void closeIoAsync(std::function<void()> done);
    // Closes both bearers and ends the proxy filter run as failed.
    void closeBearers();
    // In GATT mode, before provisioning or scanning: drops every request in
    // flight, resets the Transport and closes the proxy connection. Worker only.
    void prepareProvisioningBearerSwitch();
    void pushRxFrame(const uint8_t* data, std::size_t length);
    // One advertising report from the dongle: AD type, then the PDU.
    void submitAdvertisingReport(uint8_t* data, unsigned length, int8_t rssi);

    // ---- GATT proxy target and accept-list filter ----
    // GUI thread: connects the proxy for `node` (or keeps or reuses the
    // connected one, or finds an alternate proxy) and sets up its filter.
    // `done` comes on the GUI thread, or on the proxy's worker when the
    // alternate search ends without a candidate. A stale result is dropped.
    void openGattProxyAsync(uint16_t node, std::function<void(bool)> done);
    void openGattProxyByAddressAsync(uint64_t address, const QString& name, std::function<void(bool)> done);
    // On the worker: asks for the filter for `node`; `done` gets the outcome there.
    void ensureGattProxyFilterAsync(uint16_t node, std::function<void(bool)> done);
    // On the worker: sends the filter for the current target again.
    void sendGattProxyFilterAsync();
    // Worker only: runs `run` at once in dongle mode or once the proxy filter
    // is confirmed; reports `failure` as FAIL with status 255 when the proxy
    // is not connected or the filter fails.
    void runConfigWhenGattProxyFilterReady(std::function<void()> run, CfgUiEvent failure);
    void runCompositionGetWhenGattProxyFilterReady();

    // ---- state the wrapper reads and writes (GUI thread) ----
    ProjectDatabase* projectDb() { return projectDb_.get(); }
    InMemoryDb& runtimeDb() { return runtimeDb_; }
    Transport& transport() { return transport_; }
    bool isRunning() const { return worker_.isRunning(); }
    // The bearer choice, with the Transport's proxy mode. Only while the bearer I/O is closed.
    void setUseGatt(bool useGatt);
    bool useGatt() const { return useGatt_.load(); }
    // Whether the Bluetooth LE backend has a radio to use; any thread.
    platform::ble::RadioState bleRadioState() const { return bleAdapter_->radioState(); }
    bool stateSaved() const { return stateSaved_.load(); }
    void setStateSaved(bool saved) { stateSaved_ = saved; }
    bool storeLoaded() const { return storeLoaded_.load(); }
    void setStoreLoaded(bool loaded) { storeLoaded_ = loaded; }

    // ---- read-outs for tests and the wrapper ----
    IMeshBearerIo* activeBearer() const { return activeBearer_.load(); }
    DongleBearerIo& dongleBearer() { return *dongleBearer_; }
    GattMeshBearerIo& gattBearer() { return *gattBearer_; }
    ProvController& provController() { return provController_; }
    CfgController& cfgController() { return cfgController_; }
    uint16_t proxyNode() const { return proxyNode_.load(); }
    uint64_t proxyAddress() const { return proxyAddress_.load(); }
    QString proxyName() const;
    // Proxy filter state; worker only.
    struct FilterState {
        uint64_t generation = 0;
        uint16_t target = 0;
        int32_t pendingStatus = 0;
        uint16_t expectedMinListSize = 0;
        bool delayed = false;
        bool ready = false;
        std::size_t waiters = 0;
    };
    FilterState filterState() const;
    uint64_t ioGeneration() const { return ioGeneration_.load(); }
    bool dongleRxEnabled() const { return dongleRxEnabled_.load(); }
    bool dropDongleNetworkFrames() const { return dropDongleNetworkFrames_.load(); }
    bool skipDongleNetworkRx() const { return skipDongleNetworkRx_.load(); }
    bool isWorkerThread() const { return worker_.isWorkerThread(); }
    // The worker waits out a pause on the host's clock (the settle after a PB-GATT run).
    bool isPausing() const { return pausing_.load(); }
    std::size_t queuedRxFrames() const { return worker_.queuedRxFrames(); }
    std::size_t queuedTasks() const { return worker_.queuedTasks(); }

    // The frame listener (provisioning scanner and PB-ADV link) sees every
    // valid dongle frame; installed by the host, replaceable by tests.
    void setFrameListener(std::function<void(const std::vector<uint8_t>&)> listener);

private:
    friend void transportOutput(const uint8_t* data, std::size_t length);
    struct AlternateSearch;
    struct PauseGate;

    // The proxy is connected: the GATT bearer exists and is open.
    bool proxyConnected() const;
    // Runs proxy filter work on the worker: posted from other threads, at once
    // on the worker and, once the worker has stopped, at once on the caller.
    void onFilterThread(std::function<void()> work);
    void directOpenDone(uint64_t generation, const NodeRecord& node, std::function<void(bool)> done, bool ok);
    void alternateScanDone(uint64_t generation, uint16_t node, uint64_t targetAddress,
                           std::shared_ptr<std::function<void(bool)>> done, std::vector<GattProxyDeviceInfo> found);
    void runAlternateAttempt(std::shared_ptr<AlternateSearch> search);
    void setProxyName(const QString& name);
    // Worker only, like the filter state.
    void beginGattProxyFilterAfterConnectedDelay(uint16_t target);
    void requestGattProxyFilter(uint16_t target, bool force);
    void sendGattProxyFilterForGeneration(uint64_t generation, uint16_t target);
    int sendGattProxyAcceptList(uint16_t target);
    void cancelGattProxyFilterDelay();
    void cancelGattProxyFilterStatusTimer();
    void finishGattProxyFilter(uint64_t generation, bool ready);
    void whenGattProxyFilterReady(uint64_t generation, std::function<void(bool)> waiter);
    void failGattProxyFilterWaiters();
    void endGattProxyFilterRun();
    // The bearer goes: a run under way (or a request waiting for it) fails
    // with its own target; with none, nothing is reported.
    void closeGattProxyFilter();
    void handleProxyFilterStatus(const ProxyFilterStatusEvent& event);

    // Operations (MeshHostOperations.cpp).
    bool stackIsIdle() const;
    void resetModelControllers();
    void cancelLiveControllers();
    void cancelCompositionTimer();
    void reportConfigFailure(CfgUiEvent failure);
    void gated(CfgUiEvent failure, std::function<void()> run);
    // Posts `run`, then saves the network model when it changed.
    void postAndFlush(std::function<void()> run);
    void applyLocalListenGroups(const std::vector<uint16_t>& extra, bool save);
    std::function<void(std::function<void()>)> poster();

    bool openIo(int port);
    void onDongleFrame(uint64_t openGeneration, const uint8_t* data, std::size_t length);
    void dispatchRxFrame(std::vector<uint8_t>& frame);
    void handOverToTransport(const uint8_t* data, unsigned length, uint8_t pduType, bool fromAdvertising,
                             int8_t rssi);
    void handleAccessRx(const AccessRxEvent& event);
    void logPresence(const AccessRxEvent& event);
    void discardPendingRxFrames();
    void log(const std::string& text) const;
    // Blocks the calling thread (the worker) for `pause` on the timer service's
    // clock; returns at once while the host does not run and early on stop.
    void pauseOnClock(std::chrono::milliseconds pause);
    void setPausesAllowed(bool allowed);

    LogSink log_;
    NetworkRxTap networkRxTap_;
    HostWorker worker_;
    std::unique_ptr<ProjectDatabase> projectDb_;
    InMemoryDb runtimeDb_;
    Transport transport_;
    std::atomic<bool> skipDongleNetworkRx_{false};
    std::function<void(const std::vector<uint8_t>&)> frameListener_;
    std::function<void(uint8_t* data, unsigned length, int8_t rssi)> networkReceiver_;
    std::unique_ptr<DongleBearerIo> dongleBearer_;
    std::unique_ptr<GattMeshBearerIo> gattBearer_;
    ProvController provController_;
    CfgController cfgController_;
    GenericController genericController_;
    LightingController lightingController_;
    SensorController sensorController_;
    VendorController vendorController_;

    // The delayed Composition Data Get: worker only.
    std::shared_ptr<TimerManager::TimerHandle> compositionTimer_;
    uint64_t compositionGeneration_ = 0;

    // Proxy filter run: worker only.
    std::shared_ptr<TimerManager::TimerHandle> filterDelayTimer_;
    std::shared_ptr<TimerManager::TimerHandle> filterStatusTimer_;
    uint64_t filterGeneration_ = 0;
    uint16_t filterTarget_ = 0;
    int32_t filterPendingStatus_ = 0;
    uint16_t filterExpectedMinListSize_ = 0;
    uint16_t filterLastListSize_ = 0;
    bool filterSawStatus_ = false;
    bool filterReady_ = false;
    std::vector<std::function<void(bool)>> filterWaiters_;

    std::atomic<bool> stateSaved_{true};
    std::atomic<bool> storeLoaded_{false};
    std::atomic<IMeshBearerIo*> activeBearer_{nullptr};
    std::atomic<bool> useGatt_{false};
    std::shared_ptr<platform::ble::BleAdapter> bleAdapter_;
    std::atomic<bool> dongleRxEnabled_{false};
    std::atomic<bool> dropDongleNetworkFrames_{false};
    std::atomic<uint64_t> ioGeneration_{0};
    std::atomic<uint16_t> proxyNode_{0};
    std::atomic<uint64_t> proxyAddress_{0};
    mutable std::mutex proxyNameMutex_;
    QString proxyName_;

    std::shared_ptr<PauseGate> pauseGate_;
    std::atomic<bool> pausing_{false};

    std::function<void(const MeshEvent&)> backendEventCallback_;
    std::function<void(const AccessRxEvent&)> accessRxCallback_;
    std::function<void()> dongleLostCallback_;
};

// The Transport's output: hands the PDU to the active bearer of the current
// host when that bearer is open, else drops it.
void transportOutput(const uint8_t* data, std::size_t length);

// The proxies that are never used as alternates and never offered by a proxy scan.
bool isExcludedGattProxy(uint64_t address);
