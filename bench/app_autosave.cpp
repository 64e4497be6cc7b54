// Autosave of an area with a 5000 x 5000 floor plan and 500 devices: how long
// one save holds the GUI thread. The floor plan's PNG encoding is the cost;
// the saves differ in whether the plan is new to the manager and whether its
// encoding had the autosave delay to run in the background.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>

#include <chrono>
#include <memory>
#include <thread>

#include "app/AreasManager.h"
#include "app/FloorPlanText.h"
#include "app/ProjectsManager.h"
#include "support/TempExecutableDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Walls, rooms with a light fill and a faint scan noise, as a drawn plan looks.
QImage floorPlanImage() {
    QImage image(5000, 5000, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 6));
    for (int x = 0; x < 5000; x += 250)
        for (int y = 0; y < 5000; y += 250) {
            p.fillRect(x + 10, y + 10, 230, 230, QColor(240, 244, 248));
            p.drawRect(x, y, 250, 250);
            p.drawText(x + 20, y + 40, QStringLiteral("Room %1.%2").arg(x / 250).arg(y / 250));
        }
    p.end();
    for (int i = 0; i < 200000; ++i) {
        const int x = int((i * 7919LL) % 5000), y = int((i * 104729LL) % 5000);
        image.setPixel(x, y, qRgb(200, 200, 200));
    }
    return image;
}

QJsonArray deviceArray(int count, int moved) {
    QJsonArray devices;
    for (int i = 0; i < count; ++i) {
        QJsonArray channels;
        for (int c = 0; c < 2; ++c) {
            channels.append(QJsonObject{{"map_channel_id", QStringLiteral("dev-%1-ch%2").arg(i).arg(c)},
                                        {"x", (i * 37 + (i == 0 ? moved : 0)) % 5000},
                                        {"y", (i * 91) % 5000},
                                        {"subs", QJsonArray{"group-1", "group-2"}},
                                        {"pub", QJsonObject{{"group", "group-1"}}}});
        }
        devices.append(QJsonObject{{"type", "led_ctl"},
                                   {"map_node_id", QStringLiteral("dev-%1").arg(i)},
                                   {"orientation", "north"},
                                   {"lightModels", QJsonArray{"ctl"}},
                                   {"numberOfChannels", 2},
                                   {"channels", channels}});
    }
    return devices;
}

class BenchMap : public AreaMapSurface {
public:
    void showRecord(const QJsonObject&) override {}
    void showSnapshot(const QJsonArray& g, const QJsonArray& d) override {
        groups = g;
        devices_ = d;
    }
    QPixmap floorPlan() const override { return plan; }
    QJsonArray groupShapes() const override { return groups; }
    QJsonArray devices() const override { return devices_; }

    QPixmap plan;
    QJsonArray groups;
    QJsonArray devices_;
};

// A project with one open area showing the plan and the devices.
struct Area {
    testsupport::TempExecutableDir dir;
    ProjectsManager projects;
    AreasManager manager;
    BenchMap map;
    QImage image = floorPlanImage();

    Area() {
        projects.initialize();
        manager.setCanvas(&map);
        manager.setProjectId(0);
        manager.loadDataFromJson();
        manager.createArea(QStringLiteral("Hall"), {});
        map.plan = QPixmap::fromImage(image);
        map.devices_ = deviceArray(500, 0);
    }

    // A device moved on the map.
    void move(int step) {
        map.devices_ = deviceArray(500, step);
        manager.onMapContentChanged();
    }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The GUI thread's time of one save, as a counter, after `prepare` ran untimed.
template <typename Prepare>
void measureSaves(benchmark::State& state, Area& area, Prepare prepare) {
    double worst = 0, total = 0;
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare(++step);
        state.ResumeTiming();
        const auto start = Clock::now();
        if (!area.manager.saveArea(false, false)) state.SkipWithError("save failed");
        const double took = ms(Clock::now() - start);
        worst = std::max(worst, took);
        total += took;
    }
    state.counters["gui_ms_per_save"] = total / static_cast<double>(state.iterations());
    state.counters["worst_gui_ms"] = worst;
}

// The Part's form: the plan is encoded on the GUI thread by every save.
void BM_AutosaveEncodingThePlanEachSave(benchmark::State& state) {
    Area area;
    measureSaves(state, area, [&](int step) {
        area.map.plan = QPixmap::fromImage(area.image);  // a plan the manager has not seen
        area.map.devices_ = deviceArray(500, step);
        area.manager.pushSnapshot();
    });
}
BENCHMARK(BM_AutosaveEncodingThePlanEachSave)->Unit(benchmark::kMillisecond)->Iterations(5);

// A device moved, the plan unchanged: its text is kept from the last save.
void BM_AutosaveDeviceMoved(benchmark::State& state) {
    Area area;
    area.manager.saveArea(false, false);
    measureSaves(state, area, [&](int step) { area.move(step); });
}
BENCHMARK(BM_AutosaveDeviceMoved)->Unit(benchmark::kMillisecond)->Iterations(20);

// A new plan: it is encoded in the background while the autosave delay runs,
// and a due autosave waits for it. The event loop runs as in the window; the
// longest single turn of it is the stall the user feels.
void BM_AutosaveAfterANewPlan(benchmark::State& state) {
    Area area;
    double worst = 0;
    int step = 0;
    for (auto _ : state) {
        area.map.plan = QPixmap::fromImage(area.image);
        area.move(++step);
        while (area.manager.isDirty()) {
            const auto start = Clock::now();
            QCoreApplication::processEvents();
            worst = std::max(worst, ms(Clock::now() - start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    state.counters["worst_gui_ms"] = worst;
}
BENCHMARK(BM_AutosaveAfterANewPlan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
