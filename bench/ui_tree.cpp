// The network tree's update from a node snapshot: what one snapshot costs
// the GUI thread for 50, 500 and 2000 nodes of 4 elements and 10 models each,
// in the channel view and in the element view, and the frames of a scroll
// through the whole tree. The panel runs on the real wrapper; the snapshot
// goes in through the wrapper's store, as it does when the host reports one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>
#include <memory>

#include "host/support/WrapperHarness.h"
#include "ui/tree/DeviceTreeBuilder.h"
#include "ui/tree/DeviceTreeModel.h"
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

// The model alone, without a view, as the panel builds it: model rows of the
// element view wait for their folders until a view opens them.
void BM_BuildModel(benchmark::State& state)
{
    const QList<UiNodeDetails> nodes = snapshotOf(int(state.range(0)));
    tree::DeviceTreeModel model;
    tree::DeviceTreeOptions options;
    options.advancedMode = state.range(1) != 0;
    options.lazyModelRows = true;
    for (auto _ : state) {
        tree::DeviceTreeCache cache;  // empty: every row is made
        tree::buildDeviceTree(model, nodes, options, &cache);
    }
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

// A scroll from the top of the tree to its bottom, `step` rows at a time (3
// as a wheel turn scrolls), each step painted: the time of the whole scroll,
// and the longest and mean frame.
// Counts the paint events of the object it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void BM_ScrollTopToBottom(benchmark::State& state)
{
    wrappertest::WrapperHarness harness;
    ProvPanel panel(harness.wrapper.get(), nullptr, nullptr, nullptr);
    panel.resize(420, 900);
    panel.show();
    panel.setAdvancedMode(state.range(1) != 0);
    publish(*harness.wrapper, snapshotOf(int(state.range(0))));
    QCoreApplication::processEvents();
    auto* view = panel.findChild<QTreeView*>();
    QScrollBar* bar = view->verticalScrollBar();
    PaintCounter counter;
    view->viewport()->installEventFilter(&counter);
    const int step = 3;
    double longest = 0, total = 0;
    int frames = 0, over16 = 0, longestAt = 0;
    for (auto _ : state) {
        bar->setValue(0);
        QCoreApplication::processEvents();
        counter.paints = 0;
        for (int value = 0; value <= bar->maximum(); value += step) {
            QElapsedTimer frame;
            frame.start();
            bar->setValue(value);
            // One pass of the event loop, as a real step: it paints the viewport
            // once, and deletes the widgets let go of (outside exec() only an
            // explicit call deletes them).
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const double ms = double(frame.nsecsElapsed()) / 1e6;
            if (ms > longest) longestAt = frames;
            longest = std::max(longest, ms);
            if (ms > 16) ++over16;
            total += ms;
            ++frames;
        }
    }
    state.counters["max_frame_ms"] = longest;
    state.counters["mean_frame_ms"] = frames ? total / frames : 0;
    state.counters["frames"] = frames;
    state.counters["frames_over_16ms"] = over16;
    state.counters["longest_at_frame"] = longestAt;
    state.counters["paints_per_frame"] = frames ? double(counter.paints) / frames : 0;
    state.SetLabel(state.range(1) ? "element view" : "channel view");
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int view : {0, 1})
        for (int n : {50, 500, 2000}) b->Args({n, view});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BuildModel)->Apply(sizes);
BENCHMARK(BM_PanelRebuildAllChanged)->Apply(sizes);
BENCHMARK(BM_PanelRebuildOneChanged)->Apply(sizes);
BENCHMARK(BM_ScrollTopToBottom)->Args({2000, 0})->Args({2000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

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
