// The host's construction, start, stop, freeze and the callbacks it installs.
#include "host/MeshHost.h"

#include <algorithm>
#include <condition_variable>
#include <iostream>

#include "bearers/GattPbGattBearer.h"
#include "bearers/GattUnprovScanner.h"
#include "storage/ProjectSqliteDb.h"

namespace {

std::atomic<MeshHost*> currentHost{nullptr};

std::unique_ptr<ProjectDatabase> areaDatabase(std::unique_ptr<ProjectDatabase> given) {
    return given ? std::move(given) : createProjectDatabase();
}

ProvController::Parts provParts(const MeshHost::Options& options) {
    ProvController::Parts parts = options.provParts;
    auto adapter = options.bleAdapter ? options.bleAdapter : platform::ble::systemBleAdapter();
    const GattTimings timings = options.gattTimings;
    if (!parts.gattScanner) {
        parts.gattScanner = [adapter, timings] { return std::make_unique<GattUnprovScanner>(adapter, timings); };
    }
    if (!parts.gattBearer) {
        parts.gattBearer = [adapter] { return std::make_unique<GattPbGattBearer>(adapter); };
    }
    return parts;
}

Transport::Options transportOptions(const MeshHost::Options& options) {
    Transport::Options t;
    t.output = [](const uint8_t* bytes, uint32_t length) { transportOutput(bytes, length); };
    t.log = options.transportLog;
    t.clock = options.clock;
    return t;
}

}  // namespace

// Shared with the timer shot that ends a pause, which may outlive the wait.
struct MeshHost::PauseGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool allowed = false;  // only while the host runs
    uint64_t begun = 0;
    uint64_t ended = 0;  // the latest pause whose time has passed
};

MeshHost::MeshHost() : MeshHost(Options{}) {}

MeshHost::MeshHost(Options options)
    : log_(std::move(options.log)),
      networkRxTap_(std::move(options.networkRxTap)),
      projectDb_(areaDatabase(std::move(options.projectDb))),
      transport_(transportOptions(options)),
      dongleBearer_(options.dongleComPort ? std::make_unique<DongleBearerIo>(*options.dongleComPort)
                                          : std::make_unique<DongleBearerIo>()),
      gattBearer_(std::make_unique<GattMeshBearerIo>(
          options.bleAdapter ? options.bleAdapter : platform::ble::systemBleAdapter(), options.gattTimings)),
      provController_(*projectDb_, transport_, provParts(options)),
      cfgController_(*projectDb_, transport_),
      genericController_(*projectDb_, transport_),
      lightingController_(*projectDb_, transport_),
      sensorController_(*projectDb_, transport_),
      vendorController_(*projectDb_, transport_),
      pauseGate_(std::make_shared<PauseGate>()) {
    worker_.setFreezeTimeout(options.freezeTimeout);
    worker_.setFrameHandler([this](std::vector<uint8_t>& frame) { dispatchRxFrame(frame); });
    runtimeDb_.setModel(projectDb_.get());
    runtimeDb_.UpdateRunTime();
    currentHost.store(this);
    bleAdapter_ = options.bleAdapter ? options.bleAdapter : platform::ble::systemBleAdapter();

    provController_.isGattMode = [this] { return useGatt_.load(); };
    provController_.beforeDongleProvisioning = [this] { discardPendingRxFrames(); };
    provController_.sleepFor = [this](std::chrono::milliseconds pause) { pauseOnClock(pause); };
    networkReceiver_ = [this](uint8_t* data, unsigned length, int8_t rssi) {
        submitAdvertisingReport(data, length, rssi);
    };
    frameListener_ = [this](const std::vector<uint8_t>& frame) { provController_.onDongleFrame(frame); };
    // The wrapper switches the proxy mode together with the bearer choice.
    transport_.gattMode.store(0);
    gattBearer_->proxy().setRxCallback([this](const uint8_t* data, uint64_t length, uint8_t pduType) {
        // The proxy's notification thread: copy and hand over to the worker.
        post([this, pdu = std::vector<uint8_t>(data, data + length), pduType] {
            handOverToTransport(pdu.data(), static_cast<unsigned>(pdu.size()), pduType, false, 0);
        });
    });
    transport_.onAccessRx = [this](const AccessRxEvent& event) {
        post([this, event] { handleAccessRx(event); });
    };
    transport_.onProxyFilterStatus = [this](const ProxyFilterStatusEvent& event) {
        post([this, event] { handleProxyFilterStatus(event); });
    };
}

MeshHost::~MeshHost() {
    stop();
    MeshHost* self = this;
    currentHost.compare_exchange_strong(self, nullptr);
}

bool MeshHost::adoptLoadedState() {
    const bool found = !projectDb_->isStateMissing();
    storeLoaded_ = found;
    if (found && !projectDb_->hasLocalNode()) {
        projectDb_->initLocalNode();
        projectDb_->flush();
        runtimeDb_.UpdateRunTime();
    }
    if (found) {
        syncListenGroupsFromStore();
        stateSaved_ = projectDb_->save();
    }
    runtimeDb_.UpdateRunTime();
    return found && stateSaved_.load();
}

void MeshHost::start() {
    if (worker_.isRunning()) return;
    transport_.store.store(&runtimeDb_);
    transport_.start();
    setPausesAllowed(true);
    worker_.start();
    if (backendEventCallback_) backendEventCallback_(MeshEvent{MeshEvent::BackendStarted, 0});
}

void MeshHost::stop() {
    setPausesAllowed(false);  // a pause in progress would hold up the join below
    worker_.stop();
    // The worker is gone: what it owned is touched here from now on.
    provController_.setScanning(false);
    provController_.syncBearerMode();
    provController_.ensureScanner();
    if (IUnprovScanner* scanner = provController_.scanner()) scanner->stopScan();
    provController_.exitProvisioning();
    closeBearers();
    if (gattBearer_) gattBearer_->proxy().closeAndWait();
    transport_.stop();
    provController_.teardown();
    cfgController_.reset();
    resetModelControllers();
    ++compositionGeneration_;
    compositionTimer_.reset();
    transport_.reset();
    transport_.store.store(nullptr);
    worker_.clearPendingTasks();
    if (!projectDb_->isStateMissing() && storeLoaded_.load()) {
        stateSaved_ = projectDb_->save();
    }
    if (stateSaved_.load()) storeLoaded_ = false;
    if (backendEventCallback_) backendEventCallback_(MeshEvent{MeshEvent::BackendStopped, 0});
}

void MeshHost::post(std::function<void()> task) { worker_.post(std::move(task)); }

bool MeshHost::freezeIfIdle() {
    return worker_.freezeIfIdle([this] { return stackIsIdle(); });
}

void MeshHost::setBackendEventCallback(std::function<void(const MeshEvent&)> callback) {
    backendEventCallback_ = std::move(callback);
}

void MeshHost::setAccessRxCallback(std::function<void(const AccessRxEvent&)> callback) {
    accessRxCallback_ = std::move(callback);
}

void MeshHost::setFrameListener(std::function<void(const std::vector<uint8_t>&)> listener) {
    frameListener_ = std::move(listener);
}

void MeshHost::setUseGatt(bool useGatt) {
    useGatt_ = useGatt;
    transport_.gattMode.store(useGatt ? 1 : 0);
}

void MeshHost::discardPendingRxFrames() { worker_.discardRxFrames(); }

void MeshHost::setPausesAllowed(bool allowed) {
    {
        std::lock_guard lock(pauseGate_->mutex);
        pauseGate_->allowed = allowed;
    }
    pauseGate_->changed.notify_all();
}

void MeshHost::pauseOnClock(std::chrono::milliseconds pause) {
    const std::shared_ptr<PauseGate> gate = pauseGate_;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(gate->mutex);
        if (!gate->allowed) return;
        ticket = ++gate->begun;
    }
    TimerManager& timers = transport_.timerManager();
    const auto shot = timers.schedule(static_cast<uint64_t>(std::max<int64_t>(0, pause.count())), [gate, ticket] {
        {
            std::lock_guard lock(gate->mutex);
            gate->ended = std::max(gate->ended, ticket);
        }
        gate->changed.notify_all();
    });
    pausing_ = true;
    {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->ended >= ticket || !gate->allowed; });
    }
    pausing_ = false;
    timers.cancel(shot);
}

void MeshHost::log(const std::string& text) const {
    if (log_) {
        log_(text);
    } else {
        std::cout << text << std::flush;
    }
}

void transportOutput(const uint8_t* data, std::size_t length) {
    MeshHost* host = currentHost.load();
    if (!host) return;
    IMeshBearerIo* bearer = host->activeBearer_.load();
    if (bearer && bearer->isOpen()) bearer->send(data, length);
}
