// The network tree's rebuild from a node snapshot: what one snapshot costs
// the GUI thread for 50, 200 and 500 nodes of 4 elements and 10 models each,
// in the channel view and in the element view. The panel runs on the real
// wrapper; the snapshot goes in through the wrapper's store, as it does when
// the host reports one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardItemModel>

#include <memory>

#include "host/support/WrapperHarness.h"
#include "ui/tree/DeviceTreeBuilder.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/TreeNodes.h"

namespace {

QList<UiNodeDetails> snapshotOf(int count)
{
    QList<UiNodeDetails> nodes;
    for (int i = 0; i < count; ++i) nodes.append(treetest::wideLight(quint16(2 + i * 4), 4, 10));
    return nodes;
}

void publish(MeshHostWrapper& wrapper, const QList<UiNodeDetails>& nodes)
{
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(nodes);
    wrapper.uiStore()->apply(e);
}

// The model alone, without a view.
void BM_BuildModel(benchmark::State& state)
{
    const QList<UiNodeDetails> nodes = snapshotOf(int(state.range(0)));
    QStandardItemModel model;
    tree::DeviceTreeOptions options;
    options.advancedMode = state.range(1) != 0;
    for (auto _ : state) tree::buildDeviceTree(model, nodes, options);
    state.SetLabel(options.advancedMode ? "element view" : "channel view");
}

// The panel's rebuild after a snapshot: model, view, spans, expansion and the
// deferred scroll restore. `changed` nodes differ from the previous snapshot
// (their publication moves), as after a configuration result.
void panelRebuild(benchmark::State& state, int changed)
{
    wrappertest::WrapperHarness harness;
    ProvPanel panel(harness.wrapper.get(), nullptr, nullptr, nullptr);
    panel.resize(420, 900);
    panel.show();
    panel.setAdvancedMode(state.range(1) != 0);
    QList<UiNodeDetails> nodes = snapshotOf(int(state.range(0)));
    publish(*harness.wrapper, nodes);
    QCoreApplication::processEvents();
    quint32 flip = 0;
    for (auto _ : state) {
        ++flip;
        const int count = changed < 0 ? int(nodes.size()) : changed;
        for (int i = 0; i < count; ++i) nodes[i].elements[0].models[0].publicationAddr = 0xC100 + (flip & 1);
        publish(*harness.wrapper, nodes);
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = double(panel.treeModelForTesting()->rowCount());
    state.SetLabel(state.range(1) ? "element view" : "channel view");
}

void BM_PanelRebuildAllChanged(benchmark::State& state)
{
    panelRebuild(state, -1);
}

void BM_PanelRebuildOneChanged(benchmark::State& state)
{
    panelRebuild(state, 1);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int view : {0, 1})
        for (int n : {50, 200, 500}) b->Args({n, view});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BuildModel)->Apply(sizes);
BENCHMARK(BM_PanelRebuildAllChanged)->Apply(sizes);
BENCHMARK(BM_PanelRebuildOneChanged)->Apply(sizes);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
