// Network model storage: flush and load of whole areas.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "storage/ProjectDatabase.h"
#include "mesh/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempFolder;

// Nodes of 4 elements with 10 models each, as a commissioned lighting area has.
void fillModel(ProjectDatabase& db, int nodeCount) {
    db.initLocalNode();
    NetKeyRecord nk;
    nk.netKey.fill(0x11);
    db.addNetKey(nk);
    for (uint16_t i = 0; i < 3; ++i) {
        AppKeyRecord ak;
        ak.appKeyIndex = i;
        ak.key.fill(static_cast<uint8_t>(0x20 + i));
        db.addAppKey(ak);
    }
    for (int n = 0; n < nodeCount; ++n) {
        NodeRecord node;
        node.unicast = static_cast<uint16_t>(2 + 4 * n);
        node.name = "Light " + std::to_string(n);
        node.numElements = 4;
        node.deviceUUID.fill(static_cast<uint8_t>(n));
        node.deviceUUID[0] = static_cast<uint8_t>(n >> 8);
        node.devKey.fill(static_cast<uint8_t>(n * 7));
        node.companyId = 0x0166;
        node.netKeyIndexes = {0};
        node.appKeyIndexes = {{0, 0}};
        for (uint16_t e = 0; e < 4; ++e) {
            ElementRecord el;
            el.unicast = static_cast<uint16_t>(node.unicast + e);
            for (uint32_t m = 0; m < 10; ++m) {
                ModelRecord model;
                model.modelId = m == 9 ? 0x01660001u : 0x1000u + m;
                model.boundAppKeys = {0};
                model.subscribeAddr = {0xC000u + static_cast<uint32_t>(n % 16)};
                model.publicationAddr = 0xC000;
                model.publicationPeriod = 0x41;
                el.models.push_back(model);
            }
            node.elements.push_back(el);
        }
        db.upsertNode(node);
    }
}

void BM_JsonFlush(benchmark::State& state) {
    TempFolder folder;
    const std::string file = (folder.path() / "mesh_db.json").string();
    ProjectDatabase db{ProjectStoreDescriptor{}, file};
    db.load();
    fillModel(db, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        db.raiseTxSeq(db.txSeq() + 1);  // one change, as after a sent PDU
        if (!db.flush()) state.SkipWithError("flush failed");
    }
    const auto bytes = static_cast<int64_t>(fs::file_size(file));
    state.counters["bytes_written"] = static_cast<double>(bytes);
    state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
}

void BM_JsonLoad(benchmark::State& state) {
    TempFolder folder;
    const std::string file = (folder.path() / "mesh_db.json").string();
    {
        ProjectDatabase db{ProjectStoreDescriptor{}, file};
        db.load();
        fillModel(db, static_cast<int>(state.range(0)));
        db.flush();
    }
    ProjectDatabase db{ProjectStoreDescriptor{}, file};
    for (auto _ : state) {
        if (!db.load()) state.SkipWithError("load failed");
    }
    const auto bytes = static_cast<int64_t>(fs::file_size(file));
    state.counters["bytes_read"] = static_cast<double>(bytes);
    state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_JsonFlush)->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonLoad)->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
