#include "support/E2eMesh.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include "mesh/MeshCrypto.h"
#include "sim/SimComposition.h"

namespace e2e {

namespace {

const std::array<uint8_t, 16> kNetKey = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18,
                                         0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};
const std::array<uint8_t, 16> kAppKey = {0x63, 0x96, 0x47, 0x71, 0x73, 0x4f, 0xbd, 0x76,
                                         0xe3, 0xb4, 0x05, 0x19, 0xd1, 0xd9, 0x4a, 0x48};

void ensureQtApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "e2e_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

void addSampleKeys(ProjectDatabase& db)
{
    if (!db.hasLocalNode())
        db.initLocalNode();
    NetKeyRecord net = deriveNetworkKeys(kNetKey.data());
    net.netKeyIndex = 0;
    net.netKey = kNetKey;
    db.addNetKey(net);
    AppKeyRecord app;
    app.appKeyIndex = 0;
    app.netKeyIndex = 0;
    app.aid = deriveAid(kAppKey.data());
    app.key = kAppKey;
    db.addAppKey(app);
}

} // namespace

const std::array<uint8_t, 16>& sampleNetKey() { return kNetKey; }
const std::array<uint8_t, 16>& sampleAppKey() { return kAppKey; }

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    ensureQtApplication();
    QDeadlineTimer deadline(timeout.count());
    QTimer tick;  // wakes the wait below now and then to look again
    tick.start(2);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

ClockDriver::ClockDriver(ManualClock& clock) : clock_(clock)
{
    thread_ = std::thread([this] {
        auto last = std::chrono::steady_clock::now();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = std::chrono::steady_clock::now();
            clock_.advance((now - last) * speed_.load());
            last = now;
        }
    });
}

ClockDriver::~ClockDriver()
{
    stop_ = true;
    thread_.join();
}

E2eMesh::E2eMesh(const HostBle& hostBle)
{
    ensureQtApplication();
    const std::string path = (folder.path() / "mesh.json").string();
    {
        ProjectDatabase seed(ProjectStoreDescriptor{}, path);
        seed.load();
        addSampleKeys(seed);
        seed.save();
    }
    auto model = std::make_unique<ProjectDatabase>(ProjectStoreDescriptor{}, path);
    db = model.get();
    MeshHost::Options options;
    options.projectDb = std::move(model);
    options.clock = &clock;
    options.dongleComPort = &port;
    options.bleAdapter = hostBle ? hostBle(ble) : ble;
    GattTimings t;
    t.proxyAdvertisementSettleMs = 0;
    t.discoveryRetryPauseMs = 0;
    t.proxyScanStopPauseMs = 0;
    t.unprovScanStopPauseMs = 0;
    options.gattTimings = t;
    options.log = [this](const std::string& text) {
        std::lock_guard lock(logMutex_);
        log_ += text;
    };
    options.transportLog = [this](const std::string& text, bool) {
        std::lock_guard lock(logMutex_);
        log_ += text;
        if (text.empty() || text.back() != '\n')
            log_ += '\n';
    };
    host = std::make_unique<MeshHost>(std::move(options));
    host->setProvUiCallback([this](const UiEvent& e) { prov.push(e); });
    host->setCfgUiCallback([this](const CfgUiEvent& e) { cfgEvents.push(e); });
    host->setGenericUiCallback([this](const GenericUiEvent& e) { genericEvents.push(e); });
    host->setLightingUiCallback([this](const LightingUiEvent& e) { lightingEvents.push(e); });
    host->setSensorUiCallback([this](const SensorUiEvent& e) { sensorEvents.push(e); });
    host->setAccessRxCallback([this](const AccessRxEvent& e) { accessRx.push(e); });
    host->setVendorStatisticsDataCallback(
        [this](const VendorController::StatisticsDataResult& r) { statistics.push(r); });
    host->setVendorClearStatisticsDataCallback(
        [this](const VendorController::ClearStatisticsDataResult& r) { clearedStatistics.push(r); });
    mesh.connect(dongle);
}

E2eMesh::~E2eMesh()
{
    if (host)
        host->stop();
    host.reset();
    mesh.disconnect();
}

size_t E2eMesh::addNode(const NodeSpec& spec)
{
    sim::SimNodeOptions o;
    o.uuid = Bytes(16, 0);
    const char tag[] = "e2e-node";
    std::copy(tag, tag + 8, o.uuid.begin());
    o.uuid[15] = spec.uuidTag;
    o.composition = spec.composition;
    if (spec.tune)
        spec.tune(o);
    mesh.addNode(o, sim::Mac{spec.uuidTag, 0x20, 0x30, 0x40, 0x50, 0xC0});
    const size_t index = mesh.size() - 1;
    if (spec.ble)
        bridge.attach(index, sim::SimBleNodeOptions{.mtu = spec.mtu, .name = "sim node " + std::to_string(index)});
    return index;
}

std::array<uint8_t, 16> E2eMesh::uuidOf(size_t index) const
{
    std::array<uint8_t, 16> u{};
    const Bytes& b = const_cast<sim::SimMesh&>(mesh).node(index).options().uuid;
    std::copy_n(b.begin(), 16, u.begin());
    return u;
}

bool E2eMesh::waitNodes(const std::function<bool()>& check, std::chrono::milliseconds timeout)
{
    return pumpUntil(
        [&] {
            bool ok = false;
            mesh.invoke([&] { ok = check(); });
            return ok;
        },
        timeout);
}

void E2eMesh::startHost(bool open)
{
    db->load();
    host->adoptLoadedState();
    host->start();
    if (open)
        openDongle();
}

bool E2eMesh::openDongle()
{
    std::atomic<int> result{-1};
    host->openIoAsync(int(dongle.portNumber()), [&](bool ok) { result = ok ? 1 : 0; });
    pumpUntil([&] { return result >= 0; });
    return result == 1;
}

void E2eMesh::useGatt()
{
    std::atomic<bool> closed{false};
    host->closeIoAsync([&] { closed = true; });
    pumpUntil([&] { return closed.load(); });
    host->setUseGatt(true);
}

void E2eMesh::sync()
{
    std::atomic<bool> done{false};
    host->post([&] { done = true; });
    pumpUntil([&] { return done.load(); });
}

std::optional<FoundDevice> E2eMesh::scanFor(size_t index)
{
    const std::array<uint8_t, 16> uuid = uuidOf(index);
    host->scanStart();
    std::optional<UiEvent> found = prov.take([&](const UiEvent& e) {
        return (e.kind == UiEventKind::DeviceFound || e.kind == UiEventKind::DeviceUpdated) && e.device &&
               e.device->uuid == uuid;
    });
    host->scanStop();
    if (!found)
        return std::nullopt;
    return found->device;
}

std::optional<UiEvent> E2eMesh::provision(size_t index)
{
    std::optional<FoundDevice> device = scanFor(index);
    if (!device)
        return std::nullopt;
    host->provisionDevice(*device, 0, 0xFF);
    std::optional<UiEvent> result = prov.take([](const UiEvent& e) { return e.isFinal(); });
    // As the wrapper does on a final result.
    host->provExit();
    return result;
}

std::optional<CfgUiEvent> E2eMesh::cfg(uint8_t op, const std::function<void()>& request,
                                       std::chrono::milliseconds timeout)
{
    request();
    return cfgEvents.take(
        [op](const CfgUiEvent& e) { return e.op == op && (e.phase == CfgPhase::Done || e.phase == CfgPhase::Fail); },
        timeout);
}

std::optional<GenericUiEvent> E2eMesh::generic(uint8_t op, const std::function<void()>& request,
                                               std::chrono::milliseconds timeout)
{
    request();
    return genericEvents.take([op](const GenericUiEvent& e) { return e.op == op && e.phase != GenericUiEvent::Start; },
                              timeout);
}

std::optional<LightingUiEvent> E2eMesh::lighting(uint8_t op, const std::function<void()>& request,
                                                 std::chrono::milliseconds timeout)
{
    request();
    return lightingEvents.take(
        [op](const LightingUiEvent& e) { return e.op == op && e.phase != LightingUiEvent::Start; }, timeout);
}

std::optional<SensorUiEvent> E2eMesh::sensor(uint8_t op, const std::function<void()>& request,
                                             std::chrono::milliseconds timeout)
{
    request();
    return sensorEvents.take([op](const SensorUiEvent& e) { return e.op == op && e.phase != SensorUiEvent::Start; },
                             timeout);
}

std::optional<NodeRecord> E2eMesh::storedNode(uint16_t unicast)
{
    NodeRecord n;
    if (!db->getNode(unicast, n))
        return std::nullopt;
    return n;
}

bool E2eMesh::configure(uint16_t unicast)
{
    host->cfgSelectNode(unicast);
    auto composition = cfg(CfgOp::CompositionGet, [&] { host->cfgCompositionGet(); });
    if (!composition || composition->phase != CfgPhase::Done)
        return false;
    auto key = cfg(CfgOp::AppKeyAdd, [&] { host->cfgAppKeyAdd(0, 0); });
    if (!key || key->phase != CfgPhase::Done)
        return false;
    std::optional<NodeRecord> n = storedNode(unicast);
    if (!n)
        return false;
    for (const ElementRecord& e : n->elements)
        for (const ModelRecord& m : e.models) {
            if (m.modelId == sim::model::ConfigServer || m.modelId == sim::model::HealthServer)
                continue;
            auto bound = cfg(CfgOp::ModelAppBind, [&] { host->cfgModelAppBind(e.unicast, m.modelId, 0); });
            if (!bound || bound->phase != CfgPhase::Done)
                return false;
        }
    return true;
}

std::optional<bool> E2eMesh::openProxy(uint16_t unicast)
{
    auto result = std::make_shared<std::atomic<int>>(-1);
    host->openGattProxyAsync(unicast, [result](bool ok) { *result = ok ? 1 : 0; });
    pumpUntil([&] { return *result >= 0; });
    if (*result < 0)
        return std::nullopt;
    sync();
    return *result == 1;
}

std::string E2eMesh::logText() const
{
    std::lock_guard lock(logMutex_);
    return log_;
}

} // namespace e2e
