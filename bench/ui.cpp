// The floor map: dragging a card over a map full of devices and group areas
// (membership, link lines and the signals included), and loading an area.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonObject>
#include <memory>

#include "ui/map/AreaMap.h"
#include "ui/map/Canvas.h"
#include "ui/map/GroupKeys.h"
#include "ui/map/MapEntries.h"
#include "ui/map/MapGroupDirectory.h"
#include "ui/map/MapLinkStore.h"
#include "ui/map/NodeOnMapProxy.h"
#include "ui/map/ZoomableView.h"

namespace {

constexpr int kAreaCount = 100;

// Groups 1..100 of Lighting, each with an address.
class BenchGroups : public MapGroupDirectory {
public:
    int groupApplication(const QString&) const override { return 1; }
    quint16 groupRowAddress(const QString& key) const override {
        const int n = normaliseGroupKey(key).mid(6).toInt();
        return static_cast<quint16>(0xC000 + n);
    }
    quint16 groupRecordAddress(const QString&) const override { return 0; }
    QColor groupColor(const QString&) const override { return QColor(0x05, 0x94, 0x67); }
    QString groupCaption(const QString& key) const override { return key; }
};

// Links that read at once, as a store already in memory would.
class NoLinks : public MapLinkStore {
public:
    bool load() override { return true; }
    quint16 addressForMapId(const QString&) const override { return 0; }
    QString uuidForMapId(const QString&) const override { return {}; }
    bool removeLinks(const QString&, const QList<ushort>&) override { return true; }
};

// A 10 x 10 grid of 400 x 400 areas with gaps, and `devices` cards: every
// fifth a two-channel switch linked to an area or a light, the rest lights.
QJsonObject areaRecord(int devices) {
    QJsonArray groups;
    for (int i = 0; i < kAreaCount; ++i) {
        MapGroupShape shape;
        shape.groupKey = groupKeyForIndex(i + 1);
        shape.path.addRect(100 + (i % 10) * 480, 100 + (i / 10) * 480, 400, 400);
        groups.append(shape.toJson());
    }
    QJsonArray nodes;
    for (int d = 0; d < devices; ++d) {
        const bool isSwitch = d % 5 == 4;
        const int id = d + 1;
        QJsonObject node{{"map_node_id", QString::number(id)},
                         {"type", isSwitch ? "LightEncoder" : "LightServer"},
                         {"displayProfile", isSwitch ? "Switch" : "Led"},
                         {"lightModels", QJsonArray{"OnOff"}},
                         {"numberOfChannels", isSwitch ? 2 : 1}};
        QJsonArray channels;
        for (int c = 0; c < (isSwitch ? 2 : 1); ++c) {
            // Spread over the map, several cards per area.
            const int x = 150 + (d * 137) % 4700, y = 150 + (d * 311) % 4700;
            QJsonObject ch{{"map_channel_id", QString::number(id * 10 + c)}, {"x", x}, {"y", y}};
            if (isSwitch) {
                ch.insert("pub", c == 0 ? QJsonValue(groupKeyForIndex(1 + d % kAreaCount))
                                        : QJsonValue(QString::number((id - 1) * 10)));
            }
            channels.append(ch);
        }
        node.insert("channels", channels);
        nodes.append(node);
    }
    return QJsonObject{{"groups", groups}, {"devices", nodes}};
}

struct Map {
    explicit Map(int devices, bool withListener) {
        view = std::make_unique<ZoomableView>();
        view->canvas->groupsManager = &groups;
        view->canvas->setLinkStore(std::make_unique<NoLinks>());
        loadAreaMap(*view, areaRecord(devices));
        if (withListener) {
            // What the main window does on every device change.
            QObject::connect(view->canvas, &Canvas::nodesOnMapChanged, view->canvas, [this] {
                benchmark::DoNotOptimize(view->canvas->collectMapNodes());
            });
        }
    }
    NodeOnMapProxy* card(const QString& id) const {
        for (QGraphicsItem* item : view->scene()->items()) {
            auto* proxy = dynamic_cast<NodeOnMapProxy*>(item);
            if (proxy && proxy->mapNodeId == id) return proxy;
        }
        return nullptr;
    }
    BenchGroups groups;
    std::unique_ptr<ZoomableView> view;
};

// One mouse move of a dragged switch card: its proxy moves, which moves the
// node and redoes membership and link lines.
void dragCard(benchmark::State& state, bool withListener) {
    Map map(static_cast<int>(state.range(0)), withListener);
    NodeOnMapProxy* proxy = map.card(QStringLiteral("5"));
    double step = 7;
    for (auto _ : state) {
        proxy->moveBy(step, step / 2);
        step = -step;
    }
    state.counters["cards"] = static_cast<double>(state.range(0));
}

void BM_DragCard(benchmark::State& state) { dragCard(state, false); }
void BM_DragCardWithTreeRefresh(benchmark::State& state) { dragCard(state, true); }

void BM_LoadArea(benchmark::State& state) {
    const QJsonObject record = areaRecord(static_cast<int>(state.range(0)));
    ZoomableView view;
    BenchGroups groups;
    view.canvas->groupsManager = &groups;
    view.canvas->setLinkStore(std::make_unique<NoLinks>());
    for (auto _ : state) {
        loadAreaMap(view, record);
        // Cards of the previous load are deleted through the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_DragCard)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragCardWithTreeRefresh)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadArea)->Arg(100)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
