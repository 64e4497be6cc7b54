// Start-up of the application: from constructing the main window to the end
// of its deferred start-up, the window shown, on the first start (the data
// folder is created with its first project) and on a later start (the
// catalogue and the last project are opened).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "storage/DataFolders.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Startup.h"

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
