/*
 * Builds a MeshHost on simulated Bluetooth LE, a manual clock and a temporary JSON model, and
 * gives tests ways to wait for what it does. Two threads matter: the worker, reached through
 * onWorker, and the Qt thread, whose queued calls run while pumpUntil processes events. Callbacks
 * store log text, network PDUs and listened frames under mutex_, and the wait functions sleep on
 * changed_ until enough have come. The model is loaded before the host adopts it and starts.
 */
#include "support/HostHarness.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

#include "mesh/MeshCrypto.h"

namespace hosttest {

namespace {

// Mesh sample data 8.1: NetKey and AppKey.
const Key128 kSampleNetKey = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18,
                              0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};
const Key128 kSampleAppKey = {0x63, 0x96, 0x47, 0x71, 0x73, 0x4f, 0xbd, 0x76,
                              0xe3, 0xb4, 0x05, 0x19, 0xd1, 0xd9, 0x4a, 0x48};

}  // namespace

const Key128& sampleNetKey() { return kSampleNetKey; }
const Key128& sampleAppKey() { return kSampleAppKey; }

void ensureQtApplication() {
    if (QCoreApplication::instance()) return;
    // Static because QCoreApplication refers to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "host_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// The condition is looked at before the deadline, so one that already holds succeeds even with a
// zero timeout.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    ensureQtApplication();
    QDeadlineTimer deadline(timeout.count());
    QTimer tick;  // wakes the wait below now and then to look at the deadline
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // This blocks until an event arrives. The 10 ms tick bounds the wait, so a condition that
        // another thread makes true without sending an event is noticed too.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

GattTimings quickGattTimings() {
    GattTimings t;
    t.proxyAdvertisementWaitMs = 5000;  // adverts come at once: reached only when one is missing
    t.proxyAdvertisementSettleMs = 0;
    t.sessionActiveWaitMs = 100;  // an open that waits it out still goes on
    t.discoveryRetryPauseMs = 0;
    // A proxy scan keeps the product's bounds: tests end it with endProxyScanOnceSeen.
    t.proxyScanStopPauseMs = 0;
    return t;
}

bool endProxyScanOnceSeen(MeshHost& host, platform::ble::SimBleAdapter& ble) {
    // The scan may start behind a queued call on this thread, such as a direct open's failure.
    if (!pumpUntil([&] { return ble.startedWatchers() > 0; })) return false;
    // A watcher gets the adverts of every device as it starts; once they are
    // delivered, the scan has seen everything it is going to.
    ble.waitIdle();
    host.gattBearer().proxy().endScan();
    return true;
}

platform::ble::SimDeviceConfig proxyDevice(uint64_t address, uint16_t mtu) {
    platform::ble::SimDeviceConfig c;
    c.address = address;
    c.addressType = platform::ble::AddressType::Random;
    c.name = "Proxy";
    c.mtu = mtu;
    c.advertisements = {platform::ble::proxyAdvertisement({1, 2, 3, 4, 5, 6, 7, 8})};
    c.services = {platform::ble::meshProxyService()};
    return c;
}

NodeRecord proxyNodeRecord(uint16_t unicast, uint64_t address, uint8_t gattProxyState) {
    NodeRecord n;
    n.name = "Node " + std::to_string(unicast);
    n.unicast = unicast;
    n.numElements = 1;
    // Byte i takes bits 8i to 8i + 7: address 0x0102 gives mac[0] = 0x02, mac[1] = 0x01 and zeros
    // after that.
    for (std::size_t i = 0; i < n.mac.size(); ++i) n.mac[i] = static_cast<uint8_t>(address >> (8 * i));
    n.gattProxyState = gattProxyState;
    n.netKeyIndexes = {0};
    return n;
}

void addSampleKeys(ProjectDatabase& db) {
    if (!db.hasLocalNode()) db.initLocalNode();
    // The derived record comes first and the index and key are set on it afterwards; the other way
    // round, this assignment would overwrite them.
    NetKeyRecord net = deriveNetworkKeys(kSampleNetKey.data());
    net.netKeyIndex = 0;
    net.netKey = kSampleNetKey;
    db.addNetKey(net);
    AppKeyRecord app;
    app.appKeyIndex = 0;
    // Ties the application key to the network key added above under index 0.
    app.netKeyIndex = 0;
    app.aid = deriveAid(kSampleAppKey.data());
    app.key = kSampleAppKey;
    db.addAppKey(app);
}

HostHarness::HostHarness(bool storedState) {
    ensureQtApplication();
    const std::string path = (folder.path() / "mesh.json").string();
    if (storedState) {
        // The seed writes the file and is gone before the host's model is made on the same path.
        CountingDb seed(path);
        seed.load();
        addSampleKeys(seed);
        seed.save();
    }
    auto model = std::make_unique<CountingDb>(path);
    // Taken before the model moves into the options. The host owns it from then on, so db is valid
    // only while the host lives.
    db = model.get();
    MeshHost::Options options;
    options.projectDb = std::move(model);
    // The clock and the port are harness members passed by address, so they must outlive the host.
    options.clock = &clock;
    options.dongleComPort = &port;
    options.bleAdapter = ble;
    options.gattTimings = quickGattTimings();
    // Host log and transport log go into the same string, so logText and countLog cover both.
    options.log = [this](const std::string& text) {
        std::lock_guard lock(mutex_);
        log_ += text;
    };
    options.transportLog = [this](const std::string& text, bool) {
        std::lock_guard lock(mutex_);
        log_ += text;
    };
    options.networkRxTap = [this](const uint8_t* data, unsigned length, uint8_t pduType, bool adv, int8_t rssi) {
        std::lock_guard lock(mutex_);
        networkRx_.push_back({Bytes(data, data + length), pduType, adv, rssi});
        changed_.notify_all();
    };
    host = std::make_unique<MeshHost>(std::move(options));
    // No lock here, unlike in the other callbacks, because events is touched on the test thread
    // only.
    host->setBackendEventCallback([this](const MeshEvent& e) { events.push_back(e); });
    host->setFrameListener([this](const std::vector<uint8_t>& frame) {
        std::lock_guard lock(mutex_);
        listened_.push_back(frame);
        changed_.notify_all();
    });
}

// The host goes first, while everything its callbacks use still exists. Left to member order,
// mutex_, changed_ and the buffers would be destroyed before it, as they are declared after it.
HostHarness::~HostHarness() { host.reset(); }

void HostHarness::start() {
    db->load();
    host->adoptLoadedState();
    host->start();
}

// fn may write the caller's locals without a lock: the caller waits meanwhile, and the promise
// orders those writes before the return.
void HostHarness::onWorker(std::function<void()> fn) {
    std::promise<void> done;
    host->post([&] {
        fn();
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
}

void HostHarness::advance(std::chrono::milliseconds step) {
    clock.advance(step);
    sync();
}

namespace {

// A result that may come on the GUI thread or on the proxy's worker.
struct OpenResult {
    // -1 means no result yet, 0 a failed open and 1 a successful one. A single atomic lets get()
    // be polled while another thread delivers the result.
    std::atomic<int> value{-1};
    std::optional<bool> get() const {
        const int v = value.load();
        return v < 0 ? std::nullopt : std::optional<bool>(v == 1);
    }
};

}  // namespace

std::optional<bool> HostHarness::openProxy(uint16_t node) { return openProxyFor(node, false); }

std::optional<bool> HostHarness::openProxyThroughAlternateSearch(uint16_t node) { return openProxyFor(node, true); }

// An empty result means that no answer came in time or, with endScan, that no scan was seen to
// start; false means that the open itself reported failure.
std::optional<bool> HostHarness::openProxyFor(uint16_t node, bool endScan) {
    host->setUseGatt(true);
    // Shared with the callback, so a result that arrives after the wait has given up still has
    // somewhere to go.
    auto result = std::make_shared<OpenResult>();
    host->openGattProxyAsync(node, [result](bool ok) { result->value = ok ? 1 : 0; });
    if (endScan && !endProxyScanOnceSeen(*host, *ble)) return std::nullopt;
    // The return value can be ignored: after a timeout the value is still -1 and get() gives an
    // empty optional.
    pumpUntil([&] { return result->get().has_value(); });
    sync();  // the filter work the completion handed to the worker
    return result->get();
}

std::optional<bool> HostHarness::openProxyByAddress(uint64_t address) {
    host->setUseGatt(true);
    auto result = std::make_shared<OpenResult>();
    host->openGattProxyByAddressAsync(address, QStringLiteral("by address"),
                                      [result](bool ok) { result->value = ok ? 1 : 0; });
    pumpUntil([&] { return result->get().has_value(); });
    sync();
    return result->get();
}

MeshHost::FilterState HostHarness::filter() {
    MeshHost::FilterState state;
    // Read on the worker, after the filter work already posted there.
    onWorker([&] { state = host->filterState(); });
    return state;
}

std::string HostHarness::logText() const {
    std::lock_guard lock(mutex_);
    return log_;
}

int HostHarness::countLog(const std::string& needle) const {
    const std::string text = logText();
    int n = 0;
    // The search moves on by one character, so overlapping matches count: "aa" is found twice in
    // "aaa".
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

std::vector<NetworkRx> HostHarness::networkRx() const {
    std::lock_guard lock(mutex_);
    return networkRx_;
}

bool HostHarness::waitForNetworkRx(size_t count) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so PDUs that came before the call count too; false
    // means that kWait ran out.
    return changed_.wait_for(lock, kWait, [&] { return networkRx_.size() >= count; });
}

std::vector<Bytes> HostHarness::listenedFrames() const {
    std::lock_guard lock(mutex_);
    return listened_;
}

bool HostHarness::waitForListenedCommand(uint8_t command, size_t count) const {
    std::unique_lock lock(mutex_);
    // Counts the matching frames since the harness was built, not since this call, so a second
    // wait for the same command needs a higher count.
    return changed_.wait_for(lock, kWait, [&] {
        return static_cast<size_t>(std::count_if(listened_.begin(), listened_.end(), [&](const Bytes& f) {
                   // Empty frames are ruled out first, as they have no command byte to read.
                   return !f.empty() && f[0] == command;
               })) >= count;
    });
}

}  // namespace hosttest
