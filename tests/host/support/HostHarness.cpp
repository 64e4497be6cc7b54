#include "support/HostHarness.h"

#include <gtest/gtest.h>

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

void addSampleKeys(ProjectDatabase& db) {
    if (!db.hasLocalNode()) db.initLocalNode();
    NetKeyRecord net = deriveNetworkKeys(kSampleNetKey.data());
    net.netKeyIndex = 0;
    net.netKey = kSampleNetKey;
    db.addNetKey(net);
    AppKeyRecord app;
    app.appKeyIndex = 0;
    app.netKeyIndex = 0;
    app.aid = deriveAid(kSampleAppKey.data());
    app.key = kSampleAppKey;
    db.addAppKey(app);
}

HostHarness::HostHarness(bool storedState) {
    const std::string path = (folder.path() / "mesh.json").string();
    if (storedState) {
        CountingDb seed(path);
        seed.load();
        addSampleKeys(seed);
        seed.save();
    }
    auto model = std::make_unique<CountingDb>(path);
    db = model.get();
    MeshHost::Options options;
    options.projectDb = std::move(model);
    options.clock = &clock;
    options.dongleComPort = &port;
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
    };
    host = std::make_unique<MeshHost>(std::move(options));
    host->setBackendEventCallback([this](const MeshEvent& e) { events.push_back(e); });
    host->setFrameListener([this](const std::vector<uint8_t>& frame) {
        std::lock_guard lock(mutex_);
        listened_.push_back(frame);
        changed_.notify_all();
    });
}

HostHarness::~HostHarness() { host.reset(); }

void HostHarness::start() {
    db->load();
    host->adoptLoadedState();
    host->start();
}

void HostHarness::onWorker(std::function<void()> fn) {
    std::promise<void> done;
    host->post([&] {
        fn();
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
}

std::string HostHarness::logText() const {
    std::lock_guard lock(mutex_);
    return log_;
}

int HostHarness::countLog(const std::string& needle) const {
    const std::string text = logText();
    int n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

std::vector<NetworkRx> HostHarness::networkRx() const {
    std::lock_guard lock(mutex_);
    return networkRx_;
}

std::vector<Bytes> HostHarness::listenedFrames() const {
    std::lock_guard lock(mutex_);
    return listened_;
}

bool HostHarness::waitForListenedCommand(uint8_t command, size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] {
        return static_cast<size_t>(std::count_if(listened_.begin(), listened_.end(), [&](const Bytes& f) {
                   return !f.empty() && f[0] == command;
               })) >= count;
    });
}

}  // namespace hosttest
