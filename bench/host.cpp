// The mesh host: how long a posted task waits before the worker runs it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/MeshHost.h"
#include "mesh/support/TempFolder.h"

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

}  // namespace

BENCHMARK_MAIN();
