// Network model storage: the store work of running operations (a
// configuration step, a SEQ block reservation, a flush) and whole saves and
// loads of areas of 50 to 2000 nodes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "mesh/support/TempFolder.h"
#include "platform/ExecutableDir.h"
#include "storage/AreaApplicationKeys.h"
#include "storage/AreaLifecycle.h"
#include "storage/DatabaseConfig.h"
#include "storage/MeshDatabase.h"
#include "storage/ProjectDatabase.h"
#include "storage/ProjectSqliteDb.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempFolder;

// Nodes of 4 elements with 10 models each, as a commissioned lighting area has.
// `uuidBase` keeps device UUIDs apart between areas.
void addNodes(ProjectDatabase& db, int nodeCount, int uuidBase = 0) {
    // Four elements per node make the unicast addresses step by 4: node 0 owns 2 to 5, node 1 owns
    // 6 to 9. configStep computes the same 2 + 4 * n to find a node again, so the two formulas
    // must change together.
    for (int n = 0; n < nodeCount; ++n) {
        NodeRecord node;
        node.unicast = static_cast<uint16_t>(2 + 4 * n);
        node.name = "Light " + std::to_string(n);
        node.numElements = 4;
        node.deviceUUID.fill(0x5A);
        const int u = uuidBase + n;
        // The low 24 bits of u go into the first three bytes, highest first, and the rest stay
        // 0x5A. Node 3 of an area with base 10000 gives 10003, 0x2713, so its UUID starts 00 27
        // 13.
        node.deviceUUID[0] = static_cast<uint8_t>(u >> 16);
        node.deviceUUID[1] = static_cast<uint8_t>(u >> 8);
        node.deviceUUID[2] = static_cast<uint8_t>(u);
        // The cast keeps n * 7 modulo 256, so device keys repeat after 256 nodes: nodes 0 and 256
        // both get zero bytes.
        node.devKey.fill(static_cast<uint8_t>(n * 7));
        node.companyId = 0x0166;
        node.netKeyIndexes = {0};
        node.appKeyIndexes = {{0, 0}};
        for (uint16_t e = 0; e < 4; ++e) {
            ElementRecord el;
            el.unicast = static_cast<uint16_t>(node.unicast + e);
            for (uint32_t m = 0; m < 10; ++m) {
                ModelRecord model;
                // Models 0 to 8 get the ids 0x1000 to 0x1008. The tenth is a vendor model, with
                // the company id 0x0166 in the upper 16 bits.
                model.modelId = m == 9 ? 0x01660001u : 0x1000u + m;
                model.boundAppKeys = {0};
                // Nodes are spread over 16 group addresses, 0xC000 to 0xC00F, so nodes 0 and 16
                // subscribe to the same one.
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

// Fills the JSON store for the BM_Json benchmarks, which load it first. The keys go in before the
// nodes, whose records refer to network key 0 and application key 0.
void fillModel(ProjectDatabase& db, int nodeCount) {
    db.initLocalNode();
    NetKeyRecord nk;
    nk.netKey.fill(0x11);
    db.addNetKey(nk);
    // Application keys 0 to 2 are added although addNodes binds only key 0; configStep needs key 1
    // as the binding it adds and removes.
    for (uint16_t i = 0; i < 3; ++i) {
        AppKeyRecord ak;
        ak.appKeyIndex = i;
        ak.key.fill(static_cast<uint8_t>(0x20 + i));
        db.addAppKey(ak);
    }
    addNodes(db, nodeCount);
}

// What a configuration step stores once the node answered: the node's record
// with one binding more or less, flushed, and read back.
void configStep(benchmark::State& state, ProjectDatabase& db, int nodeCount) {
    // Walks the nodes in turn and starts over after the last: with 50 nodes, round 50 is back at
    // address 2. nodeCount must be above zero and no larger than the number addNodes stored, or
    // getNode finds nothing.
    int i = 0;
    for (auto _ : state) {
        const auto unicast = static_cast<uint16_t>(2 + 4 * (i++ % nodeCount));
        NodeRecord node;
        if (!db.getNode(unicast, node)) state.SkipWithError("no node");
        // The binding list alternates between {0} and {0, 1} on successive visits to a node, so
        // each upsert carries a change while the record does not grow over a long run. The
        // reference points into the local copy; the store sees the change only through upsertNode.
        // Element 1 and model 2 exist because addNodes gives each node four elements of ten
        // models.
        auto& keys = node.elements[1].models[2].boundAppKeys;
        if (keys.size() == 1) {
            keys.push_back(1);
        } else {
            keys.pop_back();
        }
        db.upsertNode(node);
        if (!db.flush()) state.SkipWithError("flush failed");
        NodeRecord stored;
        if (!db.getNode(unicast, stored)) state.SkipWithError("not stored");
    }
}

// A SEQ block reservation: the mark raised by 256 and stored before any PDU uses it.
void seqReservation(benchmark::State& state, ProjectDatabase& db) {
    // Reads the mark once, then advances its own copy, so no look-up is timed. From a mark of 0
    // the calls pass 1 and 256, then 257 and 512: blocks that adjoin without overlapping.
    uint32_t seq = db.txSeq();
    for (auto _ : state) {
        if (!db.reserveTxSeq(seq + 1, seq + 256)) state.SkipWithError("reservation failed");
        seq += 256;
    }
}

void BM_JsonConfigStep(benchmark::State& state) {
    // Declared before the database so that it is destroyed after it; the folder has to outlive the
    // store that writes into it.
    TempFolder folder;
    ProjectDatabase db{ProjectStoreDescriptor{}, (folder.path() / "mesh_db.json").string()};
    db.load();
    fillModel(db, static_cast<int>(state.range(0)));
    // Saving before the loop keeps the first serialising of all nodes out of the timed steps.
    db.save();
    configStep(state, db, static_cast<int>(state.range(0)));
}

void BM_JsonSeqReservation(benchmark::State& state) {
    TempFolder folder;
    ProjectDatabase db{ProjectStoreDescriptor{}, (folder.path() / "mesh_db.json").string()};
    db.load();
    fillModel(db, static_cast<int>(state.range(0)));
    db.save();
    seqReservation(state, db);
}

void BM_JsonSave(benchmark::State& state) {
    TempFolder folder;
    ProjectDatabase db{ProjectStoreDescriptor{}, (folder.path() / "mesh_db.json").string()};
    db.load();
    fillModel(db, static_cast<int>(state.range(0)));
    db.save();  // the first save after a load serialises every node
    for (auto _ : state) {
        // Only the SEQ moves between saves while the nodes stay as last stored, so the loop times
        // a whole save after one small change.
        db.raiseTxSeq(db.txSeq() + 1);
        if (!db.save()) state.SkipWithError("save failed");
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
    // The size of the file after the last flush stands for each iteration: 2,000,000 bytes and 30
    // iterations are reported as 60,000,000 bytes processed.
    const auto bytes = static_cast<int64_t>(fs::file_size(file));
    state.counters["bytes_written"] = static_cast<double>(bytes);
    state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
}

void BM_JsonLoad(benchmark::State& state) {
    TempFolder folder;
    const std::string file = (folder.path() / "mesh_db.json").string();
    {
        // This database only prepares the file and is destroyed at the end of the block, so the
        // one timed below starts without the model in memory and has to read it from disk.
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

// A project in a temporary folder with `areas` areas; area 0 holds
// `nodeCount` nodes, every other area 50.
class SqliteProject {
public:
    // Redirects the process-wide executable folder to the temporary one, then reloads the
    // configuration so that the database path follows it; the reload must come second. As this
    // state is global, only one SqliteProject may exist at a time.
    SqliteProject(int nodeCount, int areas) {
        platform::setExecutableDirForTesting(folder_.path().string());
        reloadDatabaseConfigForTesting();
        std::string error;
        for (int a = 0; a < areas; ++a) {
            if (!createArea(a, "{\"area_id\":" + std::to_string(a) + "}", error, -1)) throw std::runtime_error(error);
            // Bases 10000 apart keep the UUIDs distinct: area 0 uses at most 0 to 1999, area 1
            // uses 10000 to 10049.
            fill(a, a == 0 ? nodeCount : 50, a * 10000);
        }
    }
    // The body runs before folder_ is destroyed, so the configuration has left the folder by then.
    // Callers declare their database after the project, which makes it close first.
    ~SqliteProject() {
        platform::setExecutableDirForTesting("");
        reloadDatabaseConfigForTesting();
    }
    std::string meshDb() const { return DatabaseConfig::instance().meshDbPath; }

private:
    // Nodes are added to a copy of the fresh state without the per-node
    // ownership look-up, then stored as the area's row.
    class Capture : public ProjectDatabase {
    public:
        explicit Capture(int area) : ProjectDatabase(ProjectStoreDescriptor{0, area, 0, 0}, std::string()) {}
        std::string text;

    protected:
        // Takes the place of the base class's write: save() hands over the serialised model, which
        // is kept in text, and true reports the write as done. text stays empty until save() has
        // run.
        bool writeText(const NetworkModelText& t) override {
            text = t.compact();
            return true;
        }
    };

    // Takes the keys createArea left in the area, adds them and the nodes to a Capture in memory,
    // and stores the resulting text as the area's project_state row. A database loaded for this
    // area afterwards finds the nodes there.
    static void fill(int area, int nodes, int uuidBase) {
        ProjectSqliteDb fresh(areaStoreDescriptor(area));
        fresh.load();
        Capture c(area);
        c.initLocalNode();
        for (const auto& k : fresh.netKeys()) c.addNetKey(k);
        for (const auto& k : fresh.appKeys()) c.addAppKey(k);
        addNodes(c, nodes, uuidBase);
        c.save();
        std::string error;
        DbSession s(error, false);
        if (!s.upsertRow("project_state", area, c.text)) throw std::runtime_error(error);
    }

    TempFolder folder_;
};

// Only area 0 is opened and changed; the other areas just share the database. Comparing {2000, 1}
// with {2000, 8} therefore shows what seven more areas of 50 nodes cost a flush.
void BM_SqliteSave(benchmark::State& state) {
    SqliteProject project(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ProjectSqliteDb db(areaStoreDescriptor(0));
    if (!db.load()) state.SkipWithError("load failed");
    for (auto _ : state) {
        db.raiseTxSeq(db.txSeq() + 1);
        if (!db.flush()) state.SkipWithError("save failed");
    }
    state.counters["db_bytes"] = static_cast<double>(fs::file_size(project.meshDb()));
}

void BM_SqliteConfigStep(benchmark::State& state) {
    SqliteProject project(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ProjectSqliteDb db(areaStoreDescriptor(0));
    if (!db.load() || !db.save()) state.SkipWithError("load failed");
    configStep(state, db, static_cast<int>(state.range(0)));
}

void BM_SqliteSeqReservation(benchmark::State& state) {
    SqliteProject project(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ProjectSqliteDb db(areaStoreDescriptor(0));
    if (!db.load() || !db.save()) state.SkipWithError("load failed");
    seqReservation(state, db);
}

// Makes the same SEQ change as BM_SqliteSave but stores it with save() instead of flush(), so the
// two can be compared at equal node counts.
void BM_SqliteWholeSave(benchmark::State& state) {
    SqliteProject project(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ProjectSqliteDb db(areaStoreDescriptor(0));
    if (!db.load() || !db.save()) state.SkipWithError("load failed");  // the first save serialises every node
    for (auto _ : state) {
        db.raiseTxSeq(db.txSeq() + 1);
        if (!db.save()) state.SkipWithError("save failed");
    }
}

void BM_SqliteLoad(benchmark::State& state) {
    SqliteProject project(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ProjectSqliteDb db(areaStoreDescriptor(0));
    for (auto _ : state) {
        if (!db.load()) state.SkipWithError("load failed");
    }
    state.counters["db_bytes"] = static_cast<double>(fs::file_size(project.meshDb()));
}

void BM_EnsureAreaApplicationKeys(benchmark::State& state) {
    SqliteProject project(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // The loop then measures the repeated call, the case where the keys are already there.
    if (!ensureAreaApplicationKeys(0)) state.SkipWithError("first ensure failed");  // creates the keys
    for (auto _ : state) {
        if (!ensureAreaApplicationKeys(0)) state.SkipWithError("ensure failed");
    }
}

}  // namespace

BENCHMARK(BM_JsonConfigStep)->ArgName("nodes")->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonSeqReservation)->ArgName("nodes")->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonSave)->ArgName("nodes")->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
// The numbers of Args arrive in the order of ArgNames: range(0) is the node count, range(1) the
// area count. Both are required wherever a SqliteProject is built, as its constructor takes both.
BENCHMARK(BM_SqliteConfigStep)
    ->ArgNames({"nodes", "areas"})
    ->Args({50, 1})->Args({500, 1})->Args({2000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteSeqReservation)
    ->ArgNames({"nodes", "areas"})
    ->Args({50, 1})->Args({500, 1})->Args({2000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWholeSave)
    ->ArgNames({"nodes", "areas"})
    ->Args({50, 1})->Args({500, 1})->Args({2000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteSave)
    ->ArgNames({"nodes", "areas"})
    ->Args({50, 1})->Args({500, 1})->Args({2000, 1})
    ->Args({50, 8})->Args({500, 8})->Args({2000, 8})->Args({50, 32})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLoad)
    ->ArgNames({"nodes", "areas"})
    ->Args({50, 1})->Args({500, 1})->Args({2000, 1})->Args({50, 32})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnsureAreaApplicationKeys)
    ->ArgNames({"nodes", "areas"})
    ->Args({50, 1})->Args({500, 1})->Args({2000, 1})->Args({50, 8})->Args({50, 32})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonFlush)->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonLoad)->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
