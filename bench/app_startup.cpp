// Start-up of the application: from constructing the main window to the end
// of its deferred start-up, the window shown, on the first start (the data
// folder is created with its first project), on a later start (the
// catalogue and the last project are opened) and on a start that reopens a
// network of 500 or 2000 nodes, until its tree shows them all, with the
// longest time the event loop stood still on the way. And the GUI thread's
// share of a node snapshot in which one node of 500 or 2000 changed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <QLabel>

#include <future>

#include "app/AreasManager.h"
#include "host/MeshHost.h"
#include "host/MeshHostWrapper.h"
#include "storage/DataFolders.h"
#include "storage/ProjectDatabase.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Startup.h"
#include "ui/tree/ProvPanel.h"

namespace {

void startAndClose()
{
    std::unique_ptr<DORNAX> window = startup::createMainWindow();
    window->show();
    DORNAX* w = window.get();
    if (!QTest::qWaitFor([w] { return w->startupFinished(); }, 10000)) std::abort();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void removeDataFolder()
{
    QDir(QDir::cleanPath(dataDirectoryPath())).removeRecursively();
    QDir(QDir::cleanPath(dataDirectoryPath()) + QStringLiteral("/../logs")).removeRecursively();
}

void BM_StartupFirstStart(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        removeDataFolder();
        state.ResumeTiming();
        startAndClose();
    }
    removeDataFolder();
}
BENCHMARK(BM_StartupFirstStart)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StartupExistingProject(benchmark::State& state)
{
    removeDataFolder();
    startAndClose();  // creates the first project
    for (auto _ : state) startAndClose();
    removeDataFolder();
}
BENCHMARK(BM_StartupExistingProject)->Unit(benchmark::kMillisecond)->Iterations(10);

NodeRecord lightNode(int n)
{
    NodeRecord node;
    node.name = "light " + std::to_string(n);
    node.unicast = static_cast<uint16_t>(2 + n * 2);
    node.numElements = 2;
    node.deviceUUID[0] = static_cast<uint8_t>(n >> 8);
    node.deviceUUID[1] = static_cast<uint8_t>(n);
    node.deviceUUID[15] = 0xA5;  // never all zero
    node.devKey[0] = 1;
    node.netKeyIndexes = {0};
    node.appKeyIndexes = {{0, 0}};
    for (uint16_t e = 0; e < 2; ++e) {
        ElementRecord element;
        element.unicast = static_cast<uint16_t>(node.unicast + e);
        for (uint32_t id : {0x1000u, 0x1300u, 0x1303u}) {
            ModelRecord model;
            model.modelId = id;
            model.boundAppKeys = {0};
            element.models.push_back(model);
        }
        node.elements.push_back(element);
    }
    return node;
}

// Generous: the old tree took minutes for a large network.
bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 600000); }

// The first project with one network of `count` nodes, left open for the next start.
void createNetworkOfNodes(int count)
{
    removeDataFolder();
    std::unique_ptr<DORNAX> window = startup::createMainWindow();
    window->show();
    DORNAX* w = window.get();
    MeshHostWrapper* wrapper = w->sidePanel()->meshHostWrapper();
    if (!waitFor([w] { return w->startupFinished(); })) std::abort();
    AreasManager* areas = w->managers().areas;
    areas->createArea(QStringLiteral("Warehouse"), QString());
    if (!waitFor([wrapper] { return wrapper->isBackendRunning(); })) std::abort();
    // The backend stops and saves; the model is the GUI thread's until the next start.
    if (!w->sidePanel()->prepareAreaTransition(false)) std::abort();
    ProjectDatabase* db = wrapper->meshHost()->projectDb();
    for (int n = 0; n < count; ++n) db->upsertNode(lightNode(n));
    if (!db->save()) std::abort();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The longest gap between turns of the event loop while it runs.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, clock_.nsecsElapsed());
            clock_.restart();
        });
        clock_.start();
        timer_.start();
    }
    double longestMs()
    {
        longest_ = std::max(longest_, clock_.nsecsElapsed());
        return double(longest_) / 1e6;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

void BM_StartupNetworkOfNodes(benchmark::State& state)
{
    const int nodes = int(state.range(0));
    createNetworkOfNodes(nodes);
    const QString counted = QStringLiteral("%1 Devices in Network").arg(nodes);
    double stall = 0;
    for (auto _ : state) {
        StallMeter meter;
        std::unique_ptr<DORNAX> window = startup::createMainWindow();
        window->show();
        QLabel* count = window->sidePanel()->form()->label;
        DORNAX* w = window.get();
        auto shown = [&] {
            ProvPanel* tree = w->sidePanel()->provPanel();
            return count->text() == counted && tree && tree->treeModelForTesting()->rowCount() == nodes;
        };
        if (!waitFor(shown)) std::abort();
        stall = std::max(stall, meter.longestMs());
        state.PauseTiming();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = stall;
    removeDataFolder();
}
BENCHMARK(BM_StartupNetworkOfNodes)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The wrapper alone, on a JSON model in a temporary folder, with its area open.
struct OpenWrapper {
    QTemporaryDir folder;
    std::unique_ptr<MeshHostWrapper> wrapper;
    explicit OpenWrapper(int count)
    {
        const std::string path = folder.filePath(QStringLiteral("mesh.json")).toStdString();
        {
            ProjectDatabase seed(ProjectStoreDescriptor{}, path);
            seed.load();
            initFreshNetwork(seed, Key128{1}, Key128{2});
            for (int n = 0; n < count; ++n) seed.upsertNode(lightNode(n));
            if (!seed.save()) std::abort();
        }
        MeshHost::Options options;
        options.projectDb = std::make_unique<ProjectDatabase>(ProjectStoreDescriptor{}, path);
        options.projectDb->load();
        options.log = [](const std::string&) {};
        options.transportLog = [](const std::string&, bool) {};
        MeshAreaServices areas;
        areas.storageSettings = [path] {
            DatabaseConfig config;
            config.useSqliteDb = false;
            config.jsonFilePath = path;
            return config;
        };
        areas.isAreaLifecycleUnadopted = [] { return false; };
        areas.requireOpenArea = [](int, std::string&) { return true; };
        areas.setCurrentAreaKeys = [](int) { return true; };
        areas.clearCurrentAreaKeys = [] {};
        areas.listAreaApplicationKeys = [] { return std::vector<AreaApplicationKeyRow>{}; };
        areas.findOtherAreaOfDevice = [](int, const std::array<uint8_t, 16>&) { return DeviceOwnerLookup{0, -1, {}}; };
        wrapper = std::make_unique<MeshHostWrapper>(std::move(options), std::move(areas));
        wrapper->openMeshProjectSnapshot(0);
        if (!waitFor([this, count] { return wrapper->nodesSnapshot().size() == count; })) std::abort();
    }
    ~OpenWrapper() { wrapper.reset(); }
    // Waits until the worker ran what was posted before.
    void drainWorker()
    {
        auto reached = std::make_shared<std::promise<void>>();
        std::future<void> done = reached->get_future();
        wrapper->meshHost()->post([reached] { reached->set_value(); });
        done.wait();
    }
};

// One node renamed, a snapshot asked for; timed: the GUI thread's turn that
// hands it to the store (the worker has done its part before).
void BM_NodeSnapshotOneNodeChanged(benchmark::State& state)
{
    const int nodes = int(state.range(0));
    OpenWrapper open(nodes);
    MeshHostWrapper* wrapper = open.wrapper.get();
    int published = 0;
    QObject::connect(wrapper, &MeshHostWrapper::nodesSnapshotChanged, [&published] { ++published; });
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NodeRecord changed = lightNode(round % nodes);
        changed.name += " renamed " + std::to_string(round++);
        MeshHost* host = wrapper->meshHost();
        host->post([host, changed] { host->projectDb()->upsertNode(changed); });
        wrapper->requestNodesSnapshot();
        open.drainWorker();
        const int before = published;
        state.ResumeTiming();
        while (published == before) QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_NodeSnapshotOneNodeChanged)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    startup::applyApplicationLook(app);
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
