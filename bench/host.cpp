// The mesh host: how long a posted task waits before the worker runs it, and
// how many acknowledged requests make the whole round trip per second: host,
// Transport, serial line, simulated dongle, simulated node and back.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "host/MeshHost.h"
#include "mesh/MeshCrypto.h"
#include "mesh/support/TempFolder.h"
#include "sim/SimDongle.h"
#include "sim/SimEventLoop.h"
#include "sim/SimMesh.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RunningHost {
    testsupport::TempFolder folder;
    std::unique_ptr<MeshHost> host;
    RunningHost() {
        MeshHost::Options options;
        options.projectDb = std::make_unique<ProjectDatabase>(ProjectStoreDescriptor{},
                                                              (folder.path() / "mesh.json").string());
        options.log = [](const std::string&) {};
        options.transportLog = [](const std::string&, bool) {};
        host = std::make_unique<MeshHost>(std::move(options));
        host->projectDb()->load();
        host->adoptLoadedState();
        host->start();
    }
    ~RunningHost() { host->stop(); }
};

// From the post to the first instruction of the task, with the worker asleep
// in its wait for frames (the usual state of an idle host).
void BM_PostToTaskRunning(benchmark::State& state) {
    RunningHost h;
    std::atomic<int64_t> ranAtNs{0};
    for (auto _ : state) {
        ranAtNs = 0;
        // Let the worker fall asleep again.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto posted = Clock::now();
        h.host->post([&] { ranAtNs = Clock::now().time_since_epoch().count(); });
        while (ranAtNs.load() == 0) std::this_thread::yield();
        const auto ran = Clock::time_point(Clock::duration(ranAtNs.load()));
        state.SetIterationTime(std::chrono::duration<double>(ran - posted).count());
    }
}
BENCHMARK(BM_PostToTaskRunning)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Many posts in a row: the worker's throughput of tiny tasks.
void BM_PostThroughput(benchmark::State& state) {
    RunningHost h;
    constexpr int kBatch = 1000;
    for (auto _ : state) {
        std::atomic<int> done{0};
        for (int i = 0; i < kBatch; ++i) h.host->post([&] { done.fetch_add(1, std::memory_order_relaxed); });
        while (done.load() < kBatch) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostThroughput)->Unit(benchmark::kMicrosecond);

// Mesh sample data 8.1.
const Key128 kNetKey = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18, 0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};
const Key128 kAppKey = {0x63, 0x96, 0x47, 0x71, 0x73, 0x4f, 0xbd, 0x76, 0xe3, 0xb4, 0x05, 0x19, 0xd1, 0xd9, 0x4a, 0x48};
const Key128 kDevKey = {0x9d, 0x6d, 0xd0, 0xe9, 0x6e, 0xb2, 0x5d, 0xc1, 0x9a, 0x40, 0xed, 0x99, 0x14, 0xf8, 0xf0, 0x3f};
constexpr uint16_t kLamp = 0x0100;

// A host on the simulated dongle with one light behind it, provisioned and bound.
struct LitMesh {
    testsupport::TempFolder folder;
    sim::SimDongle dongle;
    sim::SimEventLoop loop{sim::SimEventLoop::Mode::Threaded};
    sim::SimMesh mesh{loop};
    ComPortWin port;
    std::unique_ptr<MeshHost> host;

    std::mutex mutex;
    std::condition_variable answered;
    uint64_t done = 0;

    LitMesh() {
        sim::SimNode& node = mesh.addNode(sim::SimNodeOptions{}, sim::Mac{1, 2, 3, 4, 5, 6});
        mesh.invoke([&] {
            node.provisionDirectly({sim::Bytes(kNetKey.begin(), kNetKey.end()), 0, 0, 0, kLamp,
                                    sim::Bytes(kDevKey.begin(), kDevKey.end())});
            node.addAppKey(0, 0, sim::Bytes(kAppKey.begin(), kAppKey.end()));
            for (auto& model : node.element(0).models) model.appKeys = {0};
        });
        mesh.connect(dongle);

        auto db = std::make_unique<ProjectDatabase>(ProjectStoreDescriptor{}, (folder.path() / "mesh.json").string());
        db->load();
        db->initLocalNode();
        NetKeyRecord net = deriveNetworkKeys(kNetKey.data());
        net.netKey = kNetKey;
        db->addNetKey(net);
        AppKeyRecord app;
        app.aid = deriveAid(kAppKey.data());
        app.key = kAppKey;
        db->addAppKey(app);
        NodeRecord lamp;
        lamp.unicast = kLamp;
        lamp.devKey = kDevKey;
        lamp.numElements = 1;
        lamp.netKeyIndexes = {0};
        db->upsertNode(lamp);
        db->save();

        MeshHost::Options options;
        options.projectDb = std::move(db);
        options.dongleComPort = &port;
        options.log = [](const std::string&) {};
        options.transportLog = [](const std::string&, bool) {};
        host = std::make_unique<MeshHost>(std::move(options));
        host->setGenericUiCallback([this](const GenericUiEvent& e) {
            if (e.phase == GenericUiEvent::Start) return;
            std::lock_guard lock(mutex);
            ++done;
            answered.notify_all();
        });
        host->projectDb()->load();
        host->adoptLoadedState();
        host->start();
        std::promise<bool> opened;
        host->openIoAsync(static_cast<int>(dongle.portNumber()), [&](bool ok) { opened.set_value(ok); });
        opened.get_future().get();
        roundTrip(false);  // the first one also meets every lazy set-up on the way
    }
    ~LitMesh() {
        host->stop();
        mesh.disconnect();
    }

    // Sends one request and waits for its answer (or its failure).
    void roundTrip(bool on) {
        uint64_t before;
        {
            std::lock_guard lock(mutex);
            before = done;
        }
        host->genericOnOffSet(kLamp, 0, on);
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] { return done > before; });
    }
};

// Generic OnOff Set to the light and its Status back: items per second are round trips per second.
void BM_GenericOnOffSetRoundTrip(benchmark::State& state) {
    LitMesh m;
    bool on = true;
    for (auto _ : state) {
        m.roundTrip(on);
        on = !on;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenericOnOffSetRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
