// Commissioning throughput of the whole stack over the simulated dongle: nodes provisioned over
// PB-ADV and configured (composition, AppKey, 4 binds, 2 subscriptions, 1 publication) per
// minute, against nodes that answer at once and against the radio delays the simulated dongle and
// air can add, into a network that holds 0 to 2000 nodes already. The counters split each node's
// time into its phases.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <streambuf>

#include "support/E2eMesh.h"

using namespace e2e;
namespace model = sim::model;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point& from)
{
    const auto now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - from).count();
    from = now;
    return ms;
}

bool done(const std::optional<CfgUiEvent>& e) { return e && e->phase == CfgPhase::Done; }

// Nodes of 4 elements with 10 models each, commissioned earlier, after the local node.
void addCommissionedNodes(ProjectDatabase& db, int count)
{
    for (int n = 0; n < count; ++n) {
        NodeRecord node;
        node.unicast = static_cast<uint16_t>(0x0100 + 4 * n);
        node.name = "Light " + std::to_string(n);
        node.numElements = 4;
        node.deviceUUID.fill(0xA5);
        node.deviceUUID[0] = static_cast<uint8_t>(n >> 8);
        node.deviceUUID[1] = static_cast<uint8_t>(n);
        node.devKey.fill(static_cast<uint8_t>(n));
        node.netKeyIndexes = {0};
        node.appKeyIndexes = {{0, 0}};
        for (uint16_t e = 0; e < 4; ++e) {
            ElementRecord el;
            el.unicast = static_cast<uint16_t>(node.unicast + e);
            for (uint32_t id = 0; id < 10; ++id) {
                ModelRecord model;
                model.modelId = 0x1000u + id;
                model.boundAppKeys = {0};
                model.subscribeAddr = {0xC001};
                el.models.push_back(model);
            }
            node.elements.push_back(el);
        }
        db.upsertNode(node);
    }
}

// realistic: PB-ADV steps as long as on a radio, and every hop on the air delayed.
// state.range(0): nodes the network holds before the first one is commissioned.
void commission(benchmark::State& state, bool realistic)
{
    E2eMesh m;
    if (state.range(0) > 0) {
        m.db->load();
        addCommissionedNodes(*m.db, static_cast<int>(state.range(0)));
        m.db->save();
    }
    if (realistic) {
        m.dongle.setPbAdvTiming(sim::SimPbAdvTiming::realistic());
        m.mesh.setAirDelayMs(20);
    }
    m.startHost();
    double scan = 0, provisioning = 0, composition = 0, appKey = 0, binds = 0, subscriptions = 0, publication = 0;
    uint8_t tag = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const size_t index = m.addNode({sim::SimComposition::light(1), ++tag});
        state.ResumeTiming();

        auto t = Clock::now();
        std::optional<FoundDevice> device = m.scanFor(index);
        scan += msSince(t);
        if (!device) {
            state.SkipWithError("device not found");
            break;
        }
        m.host->provisionDevice(*device, 0, 0xFF);
        std::optional<UiEvent> result = m.prov.take([](const UiEvent& e) { return e.isFinal(); });
        m.host->provExit();
        provisioning += msSince(t);
        if (!result || !(result->flags & ProvFlagOk)) {
            state.SkipWithError("provisioning failed");
            break;
        }
        const uint16_t node = result->unicastAddress;
        m.host->cfgSelectNode(node);
        bool ok = done(m.cfg(CfgOp::CompositionGet, [&] { m.host->cfgCompositionGet(); }));
        composition += msSince(t);
        ok = ok && done(m.cfg(CfgOp::AppKeyAdd, [&] { m.host->cfgAppKeyAdd(0, 0); }));
        appKey += msSince(t);
        for (uint32_t id : {model::GenericOnOffServer, model::GenericPowerOnOffServer, model::LightLightnessServer,
                            model::VendorServer})
            ok = ok && done(m.cfg(CfgOp::ModelAppBind, [&] { m.host->cfgModelAppBind(node, id, 0); }));
        binds += msSince(t);
        ok = ok && done(m.cfg(CfgOp::SubAdd, [&] { m.host->cfgModelSubAdd(node, model::GenericOnOffServer, 0xC001); }));
        ok = ok && done(m.cfg(CfgOp::SubAdd, [&] { m.host->cfgModelSubAdd(node, model::LightLightnessServer, 0xC002); }));
        subscriptions += msSince(t);
        ok = ok && done(m.cfg(CfgOp::PubSet, [&] {
            m.host->cfgModelPublicationSet(node, 0xC003, 0, 5, 0, 0, model::GenericOnOffServer);
        }));
        publication += msSince(t);
        if (!ok) {
            state.SkipWithError("configuration failed");
            break;
        }
    }
    const double n = double(state.iterations());
    state.counters["nodes_per_min"] = benchmark::Counter(n * 60, benchmark::Counter::kIsRate);
    state.counters["scan_ms"] = scan / n;
    state.counters["prov_ms"] = provisioning / n;
    state.counters["composition_ms"] = composition / n;
    state.counters["appkey_ms"] = appKey / n;
    state.counters["binds_ms"] = binds / n;
    state.counters["subs_ms"] = subscriptions / n;
    state.counters["pub_ms"] = publication / n;
}

void BM_CommissionZeroLatency(benchmark::State& state) { commission(state, false); }
void BM_CommissionRadioDelays(benchmark::State& state) { commission(state, true); }

BENCHMARK(BM_CommissionZeroLatency)
    ->ArgName("nodes")->Arg(0)->Arg(50)->Arg(500)->Arg(2000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_CommissionRadioDelays)
    ->ArgName("nodes")->Arg(50)->Arg(500)->Arg(2000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The stack's trace lines go to the standard output; the table goes to what it was.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::ostream table(std::cout.rdbuf());
    NullBuffer null;
    std::cout.rdbuf(&null);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&table);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout.rdbuf(table.rdbuf());
    benchmark::Shutdown();
    return 0;
}
