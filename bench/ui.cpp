// The floor map: dragging a card over a map full of devices and group areas
// (membership, link lines and the signals included), and loading an area;
// then the same map in the main window, with the window's own listeners (the
// tree's map devices and links, the palette's counters, autosave): loading an
// area of 500 linked devices and a group command answered by 100 lights. The
// window figures come in pairs: "shared" is the window as it is, the
// mesh-to-map document read once per change; "reread" replays the earlier
// wiring, the document read at every use and the listeners told once per card
// and once per live report.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonObject>
#include <memory>

#include "app/AreasManager.h"
#include "platform/ExecutableDir.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/JsonFile.h"
#include "ui/common/MeshToMapDocument.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MainWindowForm.h"
#include "ui/main/Startup.h"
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
    QString mapIdForAddress(quint16) const override { return {}; }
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

// The main window of a fresh data folder with one network open, whose
// mesh-to-map document links every map device and channel.
class Window {
public:
    explicit Window(int devices) : record_(areaRecord(devices)) {
        platform::setExecutableDirForTesting(dir_.path().toStdString());
        reloadDatabaseConfigForTesting();
        window_ = startup::createMainWindow();
        window_->show();
        DORNAX* w = window_.get();
        if (!QTest::qWaitFor([w] { return w->startupFinished(); }, 30000)) std::abort();
        AreasManager* areas = w->managers().areas;
        areas->createArea(QStringLiteral("Warehouse"), QString());
        if (!QTest::qWaitFor([areas] { return currentAreaId.load() == areas->currentArea().id; }, 30000)) std::abort();
        // Every device and channel linked: UUID keys and element addresses.
        QJsonObject links;
        quint16 address = 0x0002;
        for (const QJsonValue& device : record_.value("devices").toArray()) {
            const QJsonObject node = device.toObject();
            const QString id = node.value("map_node_id").toString();
            links.insert(QStringLiteral("%1").arg(id.toInt(), 32, 10, QLatin1Char('0')), id);
            for (const QJsonValue& ch : node.value("channels").toArray()) {
                const QString key = QStringLiteral("0x") + QStringLiteral("%1").arg(address++, 4, 16, QLatin1Char('0')).toUpper();
                links.insert(key, ch.toObject().value("map_channel_id").toString());
            }
        }
        JsonFile file(QStringLiteral("_mesh_to_map_data.json"));
        file.document = QJsonDocument(links);
        if (!saveJsonFile(file)) std::abort();
        MeshToMapDocument::shared().invalidate();
    }
    ~Window() {
        window_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::setExecutableDirForTesting("");
        reloadDatabaseConfigForTesting();
    }
    DORNAX& window() { return *window_; }
    Canvas& canvas() { return *window_->form().graphicsView->canvas; }
    const QJsonObject& record() const { return record_; }
    void load() {
        MeshToMapDocument::shared().invalidate();
        loadAreaMap(*window_->form().graphicsView, record_);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    QTemporaryDir dir_;
    QJsonObject record_;
    std::unique_ptr<DORNAX> window_;
};

// Every use of the links reads the document again, as before it was shared.
class RereadLinks : public MapLinkStore {
public:
    bool load() override {
        MeshToMapDocument::shared().invalidate();
        return MeshToMapDocument::shared().read();
    }
    quint16 addressForMapId(const QString& id) const override {
        return MeshToMapDocument::shared().links().addressForMapId(id);
    }
    QString uuidForMapId(const QString& id) const override { return MeshToMapDocument::shared().links().uuidForMapId(id); }
    QString mapIdForAddress(quint16 address) const override {
        return MeshToMapDocument::shared().links().mapIdForAddress(address);
    }
    bool removeLinks(const QString&, const QList<ushort>&) override { return true; }
};

// Loading the area of 500 linked devices on the window's map.
void BM_WindowLoadArea(benchmark::State& state) {
    const bool reread = state.range(0) == 1;
    Window w(500);
    if (reread) w.canvas().setLinkStore(std::make_unique<RereadLinks>());
    const long readsBefore = MeshToMapDocument::shared().documentReads();
    for (auto _ : state) {
        w.load();
        if (reread) {
            // The listeners once per card and again for its placement, each
            // reading the document for the tree.
            for (qsizetype i = 0; i < 2 * w.canvas().mapNodes.size(); ++i) {
                MeshToMapDocument::shared().invalidate();
                emit w.canvas().nodesOnMapChanged();
            }
        }
    }
    state.SetLabel(reread ? "reread" : "shared");
    state.counters["document_reads"] = benchmark::Counter(
        double(MeshToMapDocument::shared().documentReads() - readsBefore) / double(state.iterations()));
}

// A group command answered by 100 lights: their on/off reports reach the map
// through the window's connection, one card redrawn for each; "reread" also
// tells the listeners of every report, as the earlier wiring did.
void BM_WindowGroupCommandAnswers(benchmark::State& state) {
    const bool reread = state.range(0) == 1;
    Window w(125);  // every fifth device a switch: 100 lights
    if (reread) w.canvas().setLinkStore(std::make_unique<RereadLinks>());
    w.load();
    QList<ushort> lights;
    for (const MapNode& node : w.canvas().mapNodes) {
        if (node.type != QLatin1String("LightServer")) continue;
        lights.append(MeshToMapDocument::shared().links().addressForMapId(node.channels[0].mapChannelId));
    }
    MainProvWindow* side = w.window().sidePanel();
    const long readsBefore = MeshToMapDocument::shared().documentReads();
    bool on = true;
    for (auto _ : state) {
        for (ushort element : std::as_const(lights)) {
            emit side->meshElementOnOffStateChanged(element, on);
            // Each report told the listeners, which rebuilt the tree's list.
            if (reread) emit w.canvas().nodesOnMapChanged();
        }
        on = !on;
    }
    state.SetLabel(reread ? "reread" : "shared");
    state.counters["lights"] = double(lights.size());
    state.counters["document_reads"] = benchmark::Counter(
        double(MeshToMapDocument::shared().documentReads() - readsBefore) / double(state.iterations()));
}

BENCHMARK(BM_WindowLoadArea)->ArgName("reread")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WindowGroupCommandAnswers)->ArgName("reread")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
