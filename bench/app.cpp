// The audit trail: what a record costs the GUI thread, how many records are
// stored per second, and how long the viewer waits for a page.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/AuditEventRecords.h"
#include "app/AuditQueries.h"
#include "app/AuditStore.h"
#include "app/AuditTrailWriter.h"
#include "mesh/support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

QString basePathIn(const testsupport::TempFolder& folder) {
    return QString::fromStdString((folder.path() / "mesh_log_db.sqlite").string());
}

// A configuration result, as a commissioning run produces dozens of.
QJsonObject sampleRecord(int i) {
    CfgUiEvent e;
    e.op = 4;
    e.phase = 2;
    e.unicast = static_cast<uint16_t>(2 + i % 500);
    e.elementAddress = e.unicast;
    e.modelId = 0x1000;
    return configAuditRecord(e);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The size of today's write-ahead log beside its day file, 0 when there is none.
qint64 walBytes(const QString& base) {
    return QFileInfo(auditFilePath(base, QDate::currentDate()) + QStringLiteral("-wal")).size();
}

// The median, the 99th and 99.9th percentile and the longest time the caller spent per record.
void reportStalls(benchmark::State& state, std::vector<double>& stalls) {
    if (stalls.empty()) return;
    std::sort(stalls.begin(), stalls.end());
    state.counters["median_stall_ms"] = stalls[stalls.size() / 2];
    state.counters["longest_stall_ms"] = stalls.back();
    state.counters["p99_stall_ms"] = stalls[stalls.size() * 99 / 100];
    state.counters["p999_stall_ms"] = stalls[stalls.size() * 999 / 1000];
    state.counters["stalls_over_1ms"] =
        static_cast<double>(stalls.end() - std::upper_bound(stalls.begin(), stalls.end(), 1.0));
}

// The synchronous form: open, schema, one insert and close, per record, on the caller's thread.
void BM_AuditWriteSynchronous(benchmark::State& state) {
    testsupport::TempFolder folder;
    const QString base = basePathIn(folder);
    std::vector<double> stalls;
    int i = 0;
    for (auto _ : state) {
        QJsonObject record = sampleRecord(i++);
        const auto start = Clock::now();
        stampAuditRecord(record, QStringLiteral("palvorin"), QDateTime::currentMSecsSinceEpoch());
        storage::SqliteConnection db;
        if (openAuditDatabase(auditFilePath(base, QDate::currentDate()), db)) insertAuditRecord(db, record);
        db.close();
        stalls.push_back(ms(Clock::now() - start));
    }
    state.SetItemsProcessed(state.iterations());
    reportStalls(state, stalls);
}
BENCHMARK(BM_AuditWriteSynchronous)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();

// The writer it replaced, for the figures side by side: the caller stamps
// and queues, a thread stores in batches. Cheap for the caller, but a crash
// loses every record still queued.
class QueuedWriterBefore {
public:
    explicit QueuedWriterBefore(QString basePath) : basePath_(std::move(basePath)) {
        thread_ = std::thread([this] { run(); });
    }
    ~QueuedWriterBefore() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void write(QJsonObject record) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back(std::move(record), now);
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::deque<std::pair<QJsonObject, qint64>> batch;
            batch.swap(queue_);
            lock.unlock();
            storage::SqliteConnection db;
            if (openAuditDatabase(auditFilePath(basePath_, QDate::currentDate()), db) && db.exec("BEGIN;")) {
                for (auto& [record, at] : batch) {
                    stampAuditRecord(record, QStringLiteral("palvorin"), at);
                    insertAuditRecord(db, record);
                }
                db.exec("COMMIT;");
            }
            batch.clear();
            lock.lock();
        }
    }
    const QString basePath_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<QJsonObject, qint64>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// The caller's cost per record of a burst: the durable writer (each record in
// the file before write() returns) and, side by side, the queued one it
// replaced. Time per record includes storing everything before the writer goes.
template <class Writer>
void auditWriterBurst(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    std::vector<QJsonObject> input;
    for (int i = 0; i < records; ++i) input.push_back(sampleRecord(i));
    std::vector<double> stalls;
    for (auto _ : state) {
        testsupport::TempFolder folder;
        {
            Writer writer(basePathIn(folder));
            for (const QJsonObject& record : input) {
                const auto start = Clock::now();
                writer.write(record);
                stalls.push_back(ms(Clock::now() - start));
            }
        }  // drained here
    }
    state.SetItemsProcessed(state.iterations() * records);
    reportStalls(state, stalls);
}

struct DurableWriter : AuditTrailWriter {
    explicit DurableWriter(const QString& basePath) : AuditTrailWriter(QStringLiteral("palvorin"), basePath) {}
};

void BM_AuditWriterBurst(benchmark::State& state) { auditWriterBurst<DurableWriter>(state); }
BENCHMARK(BM_AuditWriterBurst)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_AuditWriterBurstQueuedBefore(benchmark::State& state) { auditWriterBurst<QueuedWriterBefore>(state); }
BENCHMARK(BM_AuditWriterBurstQueuedBefore)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Records in bursts with pauses between them long enough for the writer to
// fold its log into the file: the caller's times include every record
// written while a checkpoint runs and the first ones after it.
void BM_AuditWriterWithCheckpoints(benchmark::State& state) {
    const int bursts = static_cast<int>(state.range(0));
    const int perBurst = 250;
    std::vector<double> stalls;
    std::vector<double> firstAfterPause;  // where the log starts over after a checkpoint
    qint64 largestWal = 0;
    for (auto _ : state) {
        testsupport::TempFolder folder;
        AuditTrailWriter writer(QStringLiteral("palvorin"), basePathIn(folder));
        int i = 0;
        for (int b = 0; b < bursts; ++b) {
            for (int r = 0; r < perBurst; ++r) {
                QJsonObject record = sampleRecord(i++);
                const auto start = Clock::now();
                writer.write(std::move(record));
                stalls.push_back(ms(Clock::now() - start));
                if (r == 0 && b > 0) firstAfterPause.push_back(stalls.back());
                largestWal = std::max(largestWal, walBytes(basePathIn(folder)));
                // A busy network: a record every few hundred microseconds,
                // so some land while the checkpoint runs.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(320));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(stalls.size()));
    reportStalls(state, stalls);
    std::sort(firstAfterPause.begin(), firstAfterPause.end());
    if (!firstAfterPause.empty()) {
        state.counters["after_checkpoint_median_ms"] = firstAfterPause[firstAfterPause.size() / 2];
        state.counters["after_checkpoint_longest_ms"] = firstAfterPause.back();
    }
    state.counters["wal_largest_kb"] = static_cast<double>(largestWal) / 1024.0;
}
BENCHMARK(BM_AuditWriterWithCheckpoints)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A steady stream: a record every 2 ms and never a pause as long as the
// writer waits for (a busy group sniffed, a long slider drag). The log must
// still be folded in and start over; its largest size is the bound it keeps.
void BM_AuditWriterSteadyStream(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    std::vector<double> stalls;
    qint64 largestWal = 0;
    qint64 lastWal = 0;
    for (auto _ : state) {
        testsupport::TempFolder folder;
        const QString base = basePathIn(folder);
        AuditTrailWriter writer(QStringLiteral("palvorin"), base);
        for (int i = 0; i < records; ++i) {
            QJsonObject record = sampleRecord(i);
            const auto start = Clock::now();
            writer.write(std::move(record));
            stalls.push_back(ms(Clock::now() - start));
            lastWal = walBytes(base);
            largestWal = std::max(largestWal, lastWal);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(stalls.size()));
    reportStalls(state, stalls);
    state.counters["wal_largest_kb"] = static_cast<double>(largestWal) / 1024.0;
    state.counters["wal_at_end_kb"] = static_cast<double>(lastWal) / 1024.0;
}
BENCHMARK(BM_AuditWriterSteadyStream)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same loop with the write replaced by a plain copy of the record: the
// longest times the machine itself gives the caller (preemption under load).
void BM_CallerBaseline(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    std::vector<QJsonObject> input;
    for (int i = 0; i < records; ++i) input.push_back(sampleRecord(i));
    std::vector<double> stalls;
    for (auto _ : state) {
        std::vector<QJsonObject> kept;
        for (const QJsonObject& record : input) {
            const auto start = Clock::now();
            QJsonObject copy = record;
            copy.insert(QStringLiteral("ts"), QStringLiteral("2025-03-14T09:26:53.589"));
            kept.push_back(std::move(copy));
            stalls.push_back(ms(Clock::now() - start));
        }
    }
    state.SetItemsProcessed(state.iterations() * records);
    reportStalls(state, stalls);
}
BENCHMARK(BM_CallerBaseline)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A day of 100,000 records, queried as the viewer does.
class AuditDay : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        if (!base_.isEmpty()) return;
        folder_ = std::make_unique<testsupport::TempFolder>();
        base_ = basePathIn(*folder_);
        fillDay(day_);
    }
    void TearDown(const benchmark::State&) override {}

protected:
    static void fillDay(const QDate& day) {
        const QString file = auditFilePath(base_, day);
        if (QFileInfo::exists(file)) return;
        storage::SqliteConnection db;
        openAuditDatabase(file, db);
        db.exec("BEGIN;");
        const QDateTime start(day, QTime(0, 0));
        for (int i = 0; i < 100000; ++i) {
            QJsonObject r = sampleRecord(i);
            r.insert("ts", start.addMSecs(i * 800LL).toString(Qt::ISODateWithMs));
            r.insert("source", i % 10 ? "palvorin" : "tools");
            insertAuditRecord(db, r);
        }
        db.exec("COMMIT;");
    }
    static inline std::unique_ptr<testsupport::TempFolder> folder_;
    static inline QString base_;
    const QDate day_{2025, 3, 14};
};

BENCHMARK_DEFINE_F(AuditDay, PageQuery)(benchmark::State& state) {
    AuditPageQuery q{day_, {}, {}, {}, {}, 300, static_cast<int>(state.range(0))};
    if (state.range(1)) q.detailsFilter = QStringLiteral("src=0X0100");
    q.everyday = state.range(2) != 0;
    for (auto _ : state) {
        AuditPage page = queryAuditPage(base_, q);
        benchmark::DoNotOptimize(page);
    }
}
// First page, the last page of the day by offset, and a details filter; each
// as stored and in the everyday view (the viewer's default).
BENCHMARK_REGISTER_F(AuditDay, PageQuery)
    ->Args({0, 0, 0})
    ->Args({99700, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 0, 1})
    ->Args({99700, 0, 1})
    ->Args({0, 1, 1})
    ->Unit(benchmark::kMillisecond);

// The everyday view's details filter as the user types it, with a text that
// matches almost nothing (every row read): the first keystroke on a day with
// nothing of it known (0), the first after the viewer worked out the day's
// plain words on its own thread, as it does when it shows a day (1), and the
// keystrokes after the first (2). Before each first keystroke the other day
// is searched, so nothing of this one is known from before.
BENCHMARK_DEFINE_F(AuditDay, DetailsKeystroke)(benchmark::State& state) {
    const int64_t when = state.range(0);
    const QDate otherDay = day_.addDays(-1);
    fillDay(otherDay);
    AuditPageQuery q{day_, {}, {}, {}, QStringLiteral("src=0X0100"), 300, 0};
    q.everyday = true;
    AuditPageQuery other = q;
    other.day = otherDay;
    benchmark::DoNotOptimize(queryAuditPage(base_, q));
    for (auto _ : state) {
        AuditPlainWordsWarmer warmer;
        if (when != 2) {
            state.PauseTiming();
            benchmark::DoNotOptimize(queryAuditPage(base_, other));
            if (when == 1 || when == 3) warmer.warm(base_, day_);
            if (when == 1) warmer.wait();
            state.ResumeTiming();
        }
        AuditPage page = queryAuditPage(base_, q);
        benchmark::DoNotOptimize(page);
        state.PauseTiming();
        warmer.stop();
        state.ResumeTiming();
    }
}
// (3): the first keystroke right as the day is shown, while that thread works.
BENCHMARK_REGISTER_F(AuditDay, DetailsKeystroke)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// How long the viewer's own thread works out the plain words of the day.
BENCHMARK_DEFINE_F(AuditDay, WarmPlainWords)(benchmark::State& state) {
    const QDate otherDay = day_.addDays(-1);
    fillDay(otherDay);
    int run = 0;
    for (auto _ : state) {
        AuditPlainWordsWarmer warmer;
        // Each run starts with nothing of the day known.
        warmer.warm(base_, run++ % 2 ? otherDay : day_);
        warmer.wait();
    }
}
BENCHMARK_REGISTER_F(AuditDay, WarmPlainWords)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_DEFINE_F(AuditDay, SourcesOfDay)(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(auditSourcesForDate(base_, day_));
}
BENCHMARK_REGISTER_F(AuditDay, SourcesOfDay)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
