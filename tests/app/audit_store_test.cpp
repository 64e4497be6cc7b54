#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/AuditQueries.h"
#include "app/AuditStore.h"
#include "app/AuditText.h"
#include "app/AuditTrailWriter.h"
#include "support/AuditFolder.h"
#include "support/SyncRecordingVfs.h"

using audittest::AuditFolder;

namespace {

const QDate kDay(2025, 3, 14);

QStringList warnings;
void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) warnings << text;
}

// Records the warnings logged while it lives.
struct WarningLog {
    WarningLog() {
        warnings.clear();
        previous = qInstallMessageHandler(keepWarnings);
    }
    ~WarningLog() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

void writeAll(const AuditFolder& f, const std::vector<QJsonObject>& records, const QString& source = "palvorin") {
    AuditTrailWriter writer(source, f.basePath());
    for (const QJsonObject& r : records) writer.write(r);
}  // the writer stores everything before it goes

// Record `i` of a run on `day`, `i` milliseconds after noon.
QJsonObject recordAt(int i, const QDate& day) {
    return QJsonObject{{"kind", "system"}, {"action", QString::number(i)},
                       {"ts", QDateTime(day, QTime(12, 0)).addMSecs(i).toString(Qt::ISODateWithMs)}};
}

// A side file of the day holds records.
bool recordsBeside(const AuditFolder& f, const QDate& day) {
    const QStringList files = f.sideFiles(day);
    return std::any_of(files.begin(), files.end(), [](const QString& p) { return QFileInfo(p).size() > 0; });
}

QStringList actionsOf(const AuditPage& page) {
    QStringList out;
    for (const QJsonObject& r : page.records) out << r.value("action").toString();
    return out;
}

}  // namespace

TEST(AuditStore, daily_files_sit_beside_the_base_path_without_extension) {
    EXPECT_EQ(auditFilePath("/data/mesh_log_db.sqlite", kDay), "/data/mesh_log_db_2025-03-14");
    EXPECT_EQ(auditFilePath("/data/logs.v2.db", kDay), "/data/logs.v2_2025-03-14");
    EXPECT_EQ(auditFilePath("/data/mesh_log_db.sqlite", QDate()),
              "/data/mesh_log_db_" + QDate::currentDate().toString("yyyy-MM-dd"));
    EXPECT_EQ(auditBasePath("  /x/y.sqlite \n"), "/x/y.sqlite");
    EXPECT_TRUE(auditBasePath("").endsWith("mesh_log_db.sqlite"));
}

TEST(AuditStore, a_written_record_is_stamped_and_stored_with_its_searchable_texts) {
    AuditFolder f;
    const QJsonObject cfg{{"kind", "config"},
                          {"action", "model_app_bind"},
                          {"user", "ann@example.test"},
                          {"ts", "2025-03-14T09:26:53"},
                          {"details", QJsonObject{{"model_id", "0x1000"}, {"app_key_index", 0}}}};
    const QJsonObject event{{"kind", "mesh_event"}, {"event_type", "config_event"}, {"phase", "completed"},
                            {"status", 0},          {"src", "0X00A1"},              {"ts", "2025-03-14T09:26:54.5"},
                            {"source", "  "}};
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    writeAll(f, {cfg, event, QJsonObject{{"kind", "system"}, {"action", "log_line"}}});

    const auto rows = f.rows(kDay);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ts, "2025-03-14T09:26:53.000");
    EXPECT_EQ(rows[0].epochMs, QDateTime(kDay, QTime(9, 26, 53)).toMSecsSinceEpoch());
    EXPECT_EQ(rows[0].logDate, "2025-03-14");
    EXPECT_EQ(rows[0].source, "palvorin");
    EXPECT_EQ(rows[0].kind, "config");
    EXPECT_EQ(rows[0].actionText, "model_app_bind");
    EXPECT_EQ(rows[0].detailsText, "user=ann@example.test  details={\"app_key_index\":0,\"model_id\":\"0x1000\"}");
    QJsonObject stored = cfg;
    stored["ts"] = "2025-03-14T09:26:53.000";
    stored["source"] = "palvorin";
    EXPECT_EQ(rows[0].record(), stored);

    EXPECT_EQ(rows[1].ts, "2025-03-14T09:26:54.500");
    EXPECT_EQ(rows[1].source, "unknown");
    EXPECT_EQ(rows[1].record().value("source"), "unknown");
    EXPECT_EQ(rows[1].actionText, "config_event");
    EXPECT_EQ(rows[1].detailsText, "phase=completed  status=0  src=0X00A1");

    // Without "ts" the record takes the local time of the write, in today's file.
    const auto today = f.rows(QDate::currentDate());
    ASSERT_EQ(today.size(), 1u);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$").match(today[0].ts).hasMatch());
    EXPECT_GE(QDateTime::fromString(today[0].ts, Qt::ISODateWithMs), before);
    EXPECT_EQ(f.files(), (QStringList{"mesh_log_db_2025-03-14",
                                      "mesh_log_db_" + QDate::currentDate().toString("yyyy-MM-dd")}));
}

TEST(AuditStore, a_ts_that_is_no_time_becomes_the_current_time) {
    QJsonObject r{{"ts", "yesterday-ish"}};
    const QDateTime t = auditRecordTime(r);
    EXPECT_LE(qAbs(t.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_EQ(r.value("ts").toString(), t.toString(Qt::ISODateWithMs));
}

TEST(AuditStore, the_schema_has_the_table_and_both_indexes) {
    AuditFolder f;
    storage::SqliteConnection db;
    ASSERT_TRUE(openAuditDatabase(f.dayFile(kDay), db));
    storage::SqliteStatement s(db.get(), "SELECT name FROM sqlite_master WHERE type IN ('table','index') "
                                         "AND name NOT LIKE 'sqlite_%' ORDER BY name;");
    QStringList names;
    while (sqlite3_step(s.get()) == SQLITE_ROW) names << reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    EXPECT_EQ(names, (QStringList{"audit_log_records", "idx_audit_log_date_source", "idx_audit_log_date_ts"}));
}

TEST(AuditStore, a_folder_that_cannot_be_made_costs_only_that_write) {
    AuditFolder f;
    QFile blocker(f.folder() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WarningLog log;
    {
        AuditTrailWriter writer("palvorin", f.folder() + "/blocked/sub/mesh_log_db.sqlite");
        writer.write({{"kind", "system"}, {"ts", "2025-03-14T10:00:00.000"}});
    }
    EXPECT_TRUE(warnings.contains("[AUDIT] failed to create directory " + f.folder() + "/blocked/sub"));
    EXPECT_TRUE(warnings.contains("[AUDIT] write failed path=" + f.folder() + "/blocked/sub/mesh_log_db.sqlite"));
    // The same writer's next record, once the path is usable, is stored.
    writeAll(f, {{{"kind", "system"}, {"ts", "2025-03-14T10:00:00.000"}}});
    EXPECT_EQ(f.rows(kDay).size(), 1u);
}

TEST(AuditStore, the_writer_keeps_order_across_days_and_stores_everything_before_it_goes) {
    AuditFolder f;
    std::vector<QJsonObject> records;
    for (int i = 0; i < 500; ++i) {
        const QDate day = i % 2 ? kDay : kDay.addDays(-1);
        records.push_back({{"kind", "system"}, {"action", QString::number(i)},
                           {"ts", QDateTime(day, QTime(12, 0)).toString(Qt::ISODateWithMs)}});
    }
    writeAll(f, records);
    const auto a = f.rows(kDay);
    const auto b = f.rows(kDay.addDays(-1));
    ASSERT_EQ(a.size(), 250u);
    ASSERT_EQ(b.size(), 250u);
    for (int i = 0; i < 250; ++i) {
        EXPECT_EQ(a[i].actionText, QString::number(2 * i + 1));
        EXPECT_EQ(b[i].actionText, QString::number(2 * i));
    }
}

// The writer keeps its log's bound to within one record past it: a record
// takes a handful of 1 KiB frames, a dozen when its pages split.
constexpr qint64 kOneRecordAtMost = 12 * (1024 + 24);

// Checkpoints as they happen on the writer's thread, for a test to wait on.
struct CheckpointLog {
    AuditCheckpointPolicy policy(int records) {
        AuditCheckpointPolicy p;
        p.recordsPerCheckpoint = records;
        p.pause = std::chrono::milliseconds(0);
        p.checkpointed = [this](const std::string& path) {
            std::lock_guard lock(mutex);
            ++done;
            files.push_back(path);
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        };
        return p;
    }
    bool waitFor(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done >= count; });
    }
    bool waitFor(const QString& file) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(files.begin(), files.end(), file.toStdString()) != files.end();
        });
    }
    bool allOffThread(std::thread::id caller) {
        std::lock_guard lock(mutex);
        return std::find(threads.begin(), threads.end(), caller) == threads.end();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    std::vector<std::string> files;
    std::vector<std::thread::id> threads;
};

// The records of a run killed while its log was emptied: those set beside
// the day file meanwhile are folded in once the next writer has started, so
// a process killed right after recording loses none, and the viewer's query
// sees them all.
TEST(AuditStore, a_process_killed_right_after_recording_loses_no_record) {
    AuditFolder f;
    int written[2];
    ASSERT_EQ(pipe(written), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // Slow syncs keep the log being emptied for a while; the run is
        // killed once records went beside the day file.
        audittest::SyncRecordingVfs slow(std::chrono::milliseconds(50));
        AuditCheckpointPolicy policy;
        policy.recordsPerCheckpoint = 10;
        policy.recordsForcingCheckpoint = 20;
        AuditTrailWriter writer("palvorin", f.basePath(), policy);
        int i = 0;
        while (i < 5000 && (i < 300 || !recordsBeside(f, kDay))) {
            writer.write(recordAt(i++, kDay));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        [[maybe_unused]] const ssize_t n = ::write(written[1], &i, sizeof i);
        raise(SIGKILL);
    }
    close(written[1]);
    int records = 0;
    ASSERT_EQ(read(written[0], &records, sizeof records), static_cast<ssize_t>(sizeof records));
    close(written[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(recordsBeside(f, kDay)) << "records: " << records;

    CheckpointLog checkpoints;
    {
        AuditTrailWriter writer("palvorin", f.basePath(), checkpoints.policy(1000));
        ASSERT_TRUE(checkpoints.waitFor(f.dayFile(kDay)));
    }
    EXPECT_EQ(f.sideFiles(kDay), QStringList());
    const auto rows = f.rows(kDay);
    ASSERT_EQ(rows.size(), static_cast<size_t>(records));
    for (int i = 0; i < records; ++i) ASSERT_EQ(rows[i].actionText, QString::number(i));
    const AuditPage page = queryAuditPage(f.basePath(), AuditPageQuery{kDay, {}, {}, {}, {}, 5, 0});
    ASSERT_EQ(page.records.size(), 5);
    EXPECT_EQ(page.records.first().value("action").toString(), QString::number(records - 1));
}

// A kill in the middle of setting a record beside the day file leaves it cut
// short: the next writer drops it with a log line and keeps the rest, also
// past a line that is no record at all.
TEST(AuditStore, a_record_cut_short_beside_the_day_file_is_dropped_and_the_rest_kept) {
    AuditFolder f;
    f.fill(kDay, 2);
    const QString json = [](int i) {
        return QString::fromUtf8(QJsonDocument(recordAt(i, kDay)).toJson(QJsonDocument::Compact));
    }(2);
    QFile pending(f.dayFile(kDay) + "-pending");
    ASSERT_TRUE(pending.open(QIODevice::WriteOnly));
    pending.write(("3 " + json + "\n").toUtf8());
    pending.write("no record\n");
    pending.write(("5 " + QString(json).replace("\"2\"", "\"4\"") + "\n").toUtf8());
    pending.write(("6 " + json.left(json.size() / 2)).toUtf8());
    pending.close();

    WarningLog log;
    CheckpointLog checkpoints;
    {
        AuditTrailWriter writer("palvorin", f.basePath(), checkpoints.policy(1000));
        ASSERT_TRUE(checkpoints.waitFor(f.dayFile(kDay)));
    }
    EXPECT_FALSE(pending.exists());
    const auto rows = f.rows(kDay);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].actionText, "2");
    EXPECT_EQ(rows[3].actionText, "4");
    EXPECT_EQ(warnings.filter("[AUDIT] pending record dropped").size(), 2) << warnings.join("\n").toStdString();
}

// The caller's thread never waits for the disk: not for a new day's file,
// not while the log is folded into the file, not when the log starts over
// after it, not at a day change and not when the writer goes. The syncs all
// happen on the writer's thread, and every record is stored.
TEST(AuditStore, the_caller_never_syncs_the_disk_across_checkpoints_days_and_the_end) {
    AuditFolder f;
    audittest::SyncRecordingVfs vfs;
    CheckpointLog checkpoints;
    const auto record = recordAt;
    {
        AuditTrailWriter writer("palvorin", f.basePath(), checkpoints.policy(5));
        int i = 0;
        for (int round = 1; round <= 3; ++round) {
            for (int r = 0; r < 5; ++r) writer.write(record(i++, kDay));
            ASSERT_TRUE(checkpoints.waitFor(round));
        }
        for (int r = 0; r < 7; ++r) writer.write(record(i++, kDay.addDays(1)));
    }
    std::string onCaller;
    for (const audittest::RecordedSync& s : vfs.syncsOn(std::this_thread::get_id())) onCaller += s.path + "\n";
    EXPECT_EQ(onCaller, "");
    EXPECT_FALSE(vfs.syncs().empty());
    EXPECT_EQ(f.rows(kDay).size(), 15u);
    EXPECT_EQ(f.rows(kDay.addDays(1)).size(), 7u);
}

// Records 10 ms apart never leave the pause the writer waits for before it
// folds the log in: past a number of records it folds it in all the same, on
// its own thread, and the log starts over instead of growing with each record.
TEST(AuditStore, a_steady_stream_of_records_keeps_the_log_within_a_bound) {
    AuditFolder f;
    audittest::SyncRecordingVfs vfs;
    CheckpointLog checkpoints;
    AuditCheckpointPolicy policy = checkpoints.policy(5);
    policy.recordsForcingCheckpoint = 10;
    policy.pause = std::chrono::seconds(5);  // longer than the whole stream
    // A record adds about five 1 KiB pages to the log (a frame is a page and
    // 24 bytes): 150 records make some 800 KB; the log, folded in every 10
    // records, is kept below 40 records of six frames even when the writer's
    // thread falls behind.
    const qint64 bound = 32 + 40 * 6 * (1024 + 24);
    policy.maxLogBytes = bound - kOneRecordAtMost;
    const int records = 150;
    const QString wal = f.dayFile(kDay) + "-wal";
    qint64 largest = 0;
    {
        AuditTrailWriter writer("palvorin", f.basePath(), policy);
        for (int i = 0; i < records; ++i) {
            writer.write(recordAt(i, kDay));
            largest = std::max(largest, QFileInfo(wal).size());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_LE(largest, bound) << "records: " << records;
    EXPECT_GE(checkpoints.done, 5);
    EXPECT_TRUE(checkpoints.allOffThread(std::this_thread::get_id()));
    EXPECT_TRUE(vfs.syncsOn(std::this_thread::get_id()).empty());
    EXPECT_TRUE(vfs.framesOverUnsyncedHeader().empty());
    EXPECT_EQ(f.rows(kDay).size(), static_cast<size_t>(records));
}

// A slow disk: every sync takes 100 ms, and emptying the log takes several.
// Records keep coming meanwhile; they go beside the day file and are folded in
// afterwards, so no record waits for a sync: the longest write stays far below
// one, the log keeps its bound and every record reads back, in order.
TEST(AuditStore, on_a_slow_disk_no_record_waits_for_the_syncs_of_a_checkpoint) {
    AuditFolder f;
    audittest::SyncRecordingVfs vfs(std::chrono::milliseconds(100));
    CheckpointLog checkpoints;
    AuditCheckpointPolicy policy = checkpoints.policy(5);
    policy.recordsForcingCheckpoint = 10;
    policy.pause = std::chrono::seconds(5);  // longer than the whole stream
    // A record adds a few 1 KiB frames to the log: folded in as it comes,
    // the log stays far below the 400 records of the stream.
    const qint64 bound = 32 + 80 * 6 * (1024 + 24);
    policy.maxLogBytes = bound - kOneRecordAtMost;
    const int records = 400;
    const QString wal = f.dayFile(kDay) + "-wal";
    qint64 largest = 0;
    double longestMs = 0;
    {
        AuditTrailWriter writer("palvorin", f.basePath(), policy);
        writer.write(recordAt(0, kDay));  // opens the day's file
        for (int i = 1; i < records; ++i) {
            const auto start = std::chrono::steady_clock::now();
            writer.write(recordAt(i, kDay));
            const double tookMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            longestMs = std::max(longestMs, tookMs);
            largest = std::max(largest, QFileInfo(wal).size());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Waiting for a sync would take 100 ms or more; the margin is for a loaded machine.
    EXPECT_LT(longestMs, 50.0);
    EXPECT_GE(checkpoints.done, 3);
    EXPECT_LE(largest, bound);
    EXPECT_TRUE(vfs.syncsOn(std::this_thread::get_id()).empty());
    EXPECT_TRUE(vfs.framesOverUnsyncedHeader().empty());
    EXPECT_EQ(f.sideFiles(kDay), QStringList());
    const auto rows = f.rows(kDay);
    ASSERT_EQ(rows.size(), static_cast<size_t>(records));
    for (int i = 0; i < records; ++i) ASSERT_EQ(rows[i].actionText, QString::number(i));
}

// A run that writes `records` records of kDay and is killed, its log never folded in.
void killRunAfter(const AuditFolder& f, int records) {
    const pid_t pid = fork();
    if (pid == 0) {
        AuditCheckpointPolicy never;
        never.recordsPerCheckpoint = never.recordsForcingCheckpoint = 1 << 30;
        AuditTrailWriter writer("palvorin", f.basePath(), never);
        for (int i = 0; i < records; ++i) writer.write(recordAt(i, kDay));
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
}

// A run killed on one day leaves that day's log beside its file, and no
// later connection folds it in on closing. The next run, on another day,
// folds it in at its start, on the writer's thread: the log goes and every
// record of the killed run is in the day's file.
TEST(AuditStore, a_killed_runs_log_is_folded_in_by_the_next_writer_on_its_own_thread) {
    AuditFolder f;
    const int records = 300;
    ASSERT_NO_FATAL_FAILURE(killRunAfter(f, records));
    const QString wal = f.dayFile(kDay) + "-wal";
    ASSERT_GT(QFileInfo(wal).size(), 0);

    audittest::SyncRecordingVfs vfs;
    CheckpointLog checkpoints;
    {
        AuditTrailWriter writer("palvorin", f.basePath(), checkpoints.policy(1000));
        writer.write(recordAt(0, kDay.addDays(1)));
        ASSERT_TRUE(checkpoints.waitFor(f.dayFile(kDay)));
        EXPECT_FALSE(QFileInfo::exists(wal));
        EXPECT_TRUE(checkpoints.allOffThread(std::this_thread::get_id()));
    }
    EXPECT_TRUE(vfs.syncsOn(std::this_thread::get_id()).empty());
    const auto rows = f.rows(kDay);
    ASSERT_EQ(rows.size(), static_cast<size_t>(records));
    EXPECT_EQ(rows.back().actionText, QString::number(records - 1));
    EXPECT_EQ(f.rows(kDay.addDays(1)).size(), 1u);
}

// A run killed on one day and the next run started while the Activity Log
// reads that day: the reader keeps the log, so the first fold cannot empty it.
// The writer's thread tries again until it can; every time the log goes and
// the day file alone holds every record.
TEST(AuditStore, a_killed_runs_log_is_folded_in_even_while_the_day_is_read) {
    const int records = 150;
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        AuditFolder f;
        ASSERT_NO_FATAL_FAILURE(killRunAfter(f, records));
        const QString wal = f.dayFile(kDay) + "-wal";
        ASSERT_TRUE(QFileInfo::exists(wal));

        // The viewer holds a read of the day through the first fold and reads
        // a few pages more meanwhile, as a user scrolling does, then lets go.
        storage::SqliteConnection reader;
        ASSERT_TRUE(openAuditDatabase(f.dayFile(kDay), reader));
        ASSERT_TRUE(reader.exec("BEGIN; SELECT count(*) FROM audit_log_records;"));
        CheckpointLog checkpoints;
        AuditCheckpointPolicy policy = checkpoints.policy(1000);
        policy.foldRetry = std::chrono::milliseconds(5);
        AuditTrailWriter writer("palvorin", f.basePath(), policy);
        writer.write(recordAt(0, kDay.addDays(1)));
        ASSERT_TRUE(checkpoints.waitFor(f.dayFile(kDay)));
        for (int page = 0; page < run % 4; ++page)
            EXPECT_EQ(queryAuditPage(f.basePath(), AuditPageQuery{kDay, {}, {}, {}, {}, 50, 50 * page}).records.size(),
                      50);
        ASSERT_TRUE(reader.exec("COMMIT;"));
        reader.close();

        const int seen = checkpoints.done;
        for (int attempt = 1; QFileInfo::exists(wal) && attempt <= 50; ++attempt)
            ASSERT_TRUE(checkpoints.waitFor(seen + attempt)) << "the log stays beside the day file";
        ASSERT_FALSE(QFileInfo::exists(wal));
        const auto rows = f.rows(kDay);
        ASSERT_EQ(rows.size(), static_cast<size_t>(records));
        EXPECT_EQ(rows.back().actionText, QString::number(records - 1));
    }
}

// A reader (the Activity Log) keeps the log while the writer's thread folds
// it in, so it cannot be emptied. A writer that then found it wholly folded in
// would start it over in place, and the writer's connection never syncs: the
// new header could miss the disk while frames after it reach it. The log is
// never started over under a header that was not synced.
TEST(AuditStore, a_log_kept_by_a_reader_never_starts_over_under_an_unsynced_header) {
    AuditFolder f;
    audittest::SyncRecordingVfs vfs;
    AuditCheckpointPolicy never;
    never.recordsPerCheckpoint = never.recordsForcingCheckpoint = 1 << 30;
    storage::SqliteConnection reader;
    {
        AuditTrailWriter writer("palvorin", f.basePath(), never);
        for (int i = 0; i < 5; ++i) writer.write(recordAt(i, kDay));
        ASSERT_TRUE(openAuditDatabase(f.dayFile(kDay), reader));
        ASSERT_TRUE(reader.exec("BEGIN; SELECT count(*) FROM audit_log_records;"));
    }  // the log is folded in as the writer goes, and not emptied
    ASSERT_TRUE(reader.exec("COMMIT;"));
    {
        AuditTrailWriter writer("palvorin", f.basePath(), never);
        writer.write(recordAt(5, kDay));
    }
    std::string unsynced;
    for (const audittest::RecordedSync& s : vfs.framesOverUnsyncedHeader()) unsynced += s.path + "\n";
    EXPECT_EQ(unsynced, "");
    EXPECT_EQ(f.rows(kDay).size(), 6u);
}

// Side files of a killed run, as it leaves them: one line per record, "<id> <json>".
void writeSideFile(const QString& path, const std::vector<std::pair<int, QJsonObject>>& lines) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (const auto& [id, record] : lines)
        file.write(QByteArray::number(id) + ' ' + QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
}

// A run killed with records beside the day file: the next start folds them in
// on the writer's thread as it opens the day, so the Activity Log shows them
// at once, and no record of the new run waits for that fold's syncs.
TEST(AuditStore, a_killed_runs_records_beside_the_day_file_are_shown_from_the_next_start) {
    AuditFolder f;
    f.fill(kDay, 2);
    ASSERT_NO_FATAL_FAILURE(writeSideFile(f.dayFile(kDay) + "-pending",
                                          {{3, recordAt(1000, kDay)}, {4, recordAt(1001, kDay)}, {5, recordAt(1002, kDay)}}));
    audittest::SyncRecordingVfs vfs(std::chrono::milliseconds(200));
    CheckpointLog checkpoints;
    double longestMs = 0;
    {
        AuditTrailWriter writer("palvorin", f.basePath(), checkpoints.policy(1000));
        for (int i = 0; i < 30; ++i) {
            const auto start = std::chrono::steady_clock::now();
            writer.write(recordAt(i, kDay));
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(checkpoints.waitFor(f.dayFile(kDay))) << "the killed run's records wait for the day's first checkpoint";
        const AuditPage page = queryAuditPage(f.basePath(), AuditPageQuery{kDay, {}, {}, {}, {}, 100, 0});
        const QStringList shown = actionsOf(page);
        EXPECT_EQ(shown.size(), 35);
        for (const char* killed : {"1000", "1001", "1002"}) EXPECT_TRUE(shown.contains(killed)) << killed;
    }
    // Waiting for one of the fold's syncs would take 200 ms.
    EXPECT_LT(longestMs, 100.0);
    EXPECT_TRUE(vfs.syncsOn(std::this_thread::get_id()).empty());
}

// A kill between the fold's commit and the removal of the side file leaves the
// file to be folded again. Its records took other ids than the ones they were
// written with (those were taken), and are still stored once.
TEST(AuditStore, a_side_file_folded_twice_stores_nothing_twice) {
    AuditFolder f;
    f.fill(kDay, 2);
    const QString side = f.dayFile(kDay) + "-pending";
    const QString kept = f.folder() + "/kept";
    ASSERT_NO_FATAL_FAILURE(writeSideFile(side, {{2, recordAt(2, kDay)}, {3, recordAt(3, kDay)}}));
    ASSERT_EQ(::link(side.toUtf8().constData(), kept.toUtf8().constData()), 0);
    const auto fold = [&] {
        CheckpointLog checkpoints;
        AuditTrailWriter writer("palvorin", f.basePath(), checkpoints.policy(1000));
        return checkpoints.waitFor(f.dayFile(kDay));
    };
    ASSERT_TRUE(fold());
    ASSERT_FALSE(QFileInfo::exists(side));
    ASSERT_EQ(::link(kept.toUtf8().constData(), side.toUtf8().constData()), 0);
    ASSERT_TRUE(fold());
    QStringList actions;
    for (const auto& row : f.rows(kDay)) actions << row.actionText;
    EXPECT_EQ(actions, (QStringList{"action_0", "action_1", "2", "3"}));
    EXPECT_EQ(f.sideFiles(kDay), QStringList());
}

// The checkpoint thread held up (a loaded machine starves it): the log keeps
// its bound all the same, the records that come meanwhile wait beside the day
// file, and all are stored in order once the thread goes on.
TEST(AuditStore, the_log_keeps_its_bound_while_the_checkpoint_thread_is_held_up) {
    AuditFolder f;
    audittest::SyncRecordingVfs vfs;
    CheckpointLog checkpoints;
    AuditCheckpointPolicy policy = checkpoints.policy(5);
    policy.recordsForcingCheckpoint = 10;
    std::mutex held;
    std::unique_lock hold(held);
    const auto note = policy.checkpointed;
    policy.checkpointed = [&](const std::string& path) {
        note(path);
        std::lock_guard wait(held);
    };
    const qint64 bound = 32 + 40 * 6 * (1024 + 24);
    policy.maxLogBytes = bound - kOneRecordAtMost;
    const int records = 150;
    const QString wal = f.dayFile(kDay) + "-wal";
    qint64 largest = 0;
    {
        AuditTrailWriter writer("palvorin", f.basePath(), policy);
        // Let go before the writer goes, also when the test stops early.
        struct LetGo {
            std::unique_lock<std::mutex>& hold;
            ~LetGo() {
                if (hold.owns_lock()) hold.unlock();
            }
        } letGo{hold};
        for (int i = 0; i < records; ++i) {
            writer.write(recordAt(i, kDay));
            largest = std::max(largest, QFileInfo(wal).size());
            if (i == 20) {
                ASSERT_TRUE(checkpoints.waitFor(1));  // and held from here on
            }
        }
    }
    EXPECT_LE(largest, bound);
    EXPECT_TRUE(vfs.syncsOn(std::this_thread::get_id()).empty());
    const auto rows = f.rows(kDay);
    ASSERT_EQ(rows.size(), static_cast<size_t>(records));
    for (int i = 0; i < records; ++i) ASSERT_EQ(rows[i].actionText, QString::number(i));
}

// Waits up to `limit` for `pid` to end; a process that has not ended by then is killed.
bool endsWithin(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Two copies of the application on one data folder, both writing today with
// frequent checkpoints on a slow disk, one of them keeping yesterday open as
// well: every record of both is stored once, both end, no side file is left,
// and the other copy does not fold yesterday in while the first keeps it.
TEST(AuditStore, two_copies_writing_one_day_store_every_record_once_and_both_end) {
    AuditFolder f;
    const QDate yesterday = kDay.addDays(-1);
    const std::string yesterdayFile = f.dayFile(yesterday).toStdString();
    const int records = 300;
    int ready[2];
    int report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    const auto copy = [&](const QString& source, bool keepsYesterday) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        int yesterdayFolds = 0;
        {
            audittest::SyncRecordingVfs slow(std::chrono::milliseconds(5));
            AuditCheckpointPolicy policy;
            policy.recordsPerCheckpoint = 5;
            policy.recordsForcingCheckpoint = 10;
            policy.pause = std::chrono::milliseconds(0);
            policy.foldRetry = std::chrono::milliseconds(20);
            std::mutex counted;
            policy.checkpointed = [&](const std::string& path) {
                std::lock_guard lock(counted);
                if (path == yesterdayFile) ++yesterdayFolds;
            };
            AuditTrailWriter writer(source, f.basePath(), policy);
            if (keepsYesterday) {
                writer.write(recordAt(0, yesterday));
                writer.write(recordAt(0, kDay));
                const char c = 1;
                [[maybe_unused]] const ssize_t n = ::write(ready[1], &c, 1);
            }
            for (int i = keepsYesterday ? 1 : 0; i < records; ++i) {
                writer.write(recordAt(i, kDay));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (!keepsYesterday) {
                std::lock_guard lock(counted);
                [[maybe_unused]] const ssize_t n = ::write(report[1], &yesterdayFolds, sizeof yesterdayFolds);
            }
        }
        _exit(0);
    };
    const pid_t first = copy("first", true);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const pid_t second = copy("second", false);
    close(report[1]);
    int yesterdayFolds = -1;
    ASSERT_EQ(read(report[0], &yesterdayFolds, sizeof yesterdayFolds), static_cast<ssize_t>(sizeof yesterdayFolds))
        << "the second copy did not end its stream";
    EXPECT_TRUE(endsWithin(second, std::chrono::seconds(60))) << "the second copy hangs";
    EXPECT_TRUE(endsWithin(first, std::chrono::seconds(60))) << "the first copy hangs";
    close(ready[0]);
    close(ready[1]);
    close(report[0]);

    EXPECT_LE(yesterdayFolds, 1) << "yesterday, kept open by the first copy, was folded in again and again";
    std::map<std::pair<QString, QString>, int> stored;
    for (const auto& row : f.rows(kDay)) ++stored[{row.source, row.actionText}];
    int missing = 0;
    int twice = 0;
    for (const char* source : {"first", "second"})
        for (int i = 0; i < records; ++i) {
            const int n = stored[{source, QString::number(i)}];
            missing += n == 0;
            twice += n > 1;
        }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(stored.size(), static_cast<size_t>(2 * records));
    EXPECT_EQ(f.rows(yesterday).size(), 1u);
    EXPECT_EQ(f.sideFiles(kDay), QStringList());
    EXPECT_EQ(f.sideFiles(yesterday), QStringList());
}

TEST(AuditQueries, only_well_formed_day_files_are_listed_newest_first) {
    AuditFolder f;
    EXPECT_EQ(availableAuditDates(f.basePath()), QList<QDate>{QDate::currentDate()});
    for (const char* name : {"mesh_log_db_2025-03-14", "mesh_log_db_2025-03-16", "mesh_log_db_2025-03-14.bak",
                             "mesh_log_db_2025-02-30", "other_2025-03-15", "mesh_log_db.sqlite"}) {
        QFile file(f.folder() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(availableAuditDates(f.basePath()), (QList<QDate>{QDate(2025, 3, 16), kDay}));
}

TEST(AuditQueries, asking_about_a_day_without_a_file_creates_it_empty) {
    AuditFolder f;
    AuditPageQuery q{QDate::currentDate(), {}, {}, {}, {}, 300, 0};
    EXPECT_TRUE(queryAuditPage(f.basePath(), q).records.isEmpty());
    EXPECT_TRUE(auditSourcesForDate(f.basePath(), QDate::currentDate()).isEmpty());
    EXPECT_EQ(f.files(), QStringList{"mesh_log_db_" + QDate::currentDate().toString("yyyy-MM-dd")});
    // Arguments that ask for nothing touch no file.
    for (const AuditPageQuery& bad : {AuditPageQuery{QDate(), {}, {}, {}, {}, 300, 0},
                                      AuditPageQuery{kDay, {}, {}, {}, {}, 0, 0},
                                      AuditPageQuery{kDay, {}, {}, {}, {}, 300, -1}}) {
        EXPECT_TRUE(queryAuditPage(f.basePath(), bad).records.isEmpty());
    }
    EXPECT_TRUE(auditSourcesForDate(f.basePath(), QDate()).isEmpty());
    EXPECT_EQ(f.files().size(), 1);
}

TEST(AuditQueries, pages_of_300_from_301_rows_are_300_then_1_newest_first) {
    AuditFolder f;
    f.fill(kDay, 301);
    AuditPage first = queryAuditPage(f.basePath(), {kDay, {}, {}, {}, {}, 300, 0});
    EXPECT_EQ(first.records.size(), 300);
    EXPECT_TRUE(first.hasMore);
    EXPECT_EQ(first.records.front().value("action"), "action_300");
    AuditPage second = queryAuditPage(f.basePath(), {kDay, {}, {}, {}, {}, 300, 300});
    EXPECT_EQ(actionsOf(second), QStringList{"action_0"});
    EXPECT_FALSE(second.hasMore);
}

TEST(AuditQueries, filters_match_source_exactly_and_texts_without_case) {
    AuditFolder f;
    f.fill(kDay, 2, "palvorin", "config");
    f.fill(kDay, 1, "Other", "command");
    f.fill(kDay, 1, "other", "mesh_event");
    EXPECT_EQ(auditSourcesForDate(f.basePath(), kDay), (QStringList{"Other", "other", "palvorin"}));

    const struct {
        AuditPageQuery q;
        int count;
    } cases[] = {
        {{kDay, {}, "CONF", {}, {}, 300, 0}, 2},
        {{kDay, "  Other ", {}, {}, {}, 300, 0}, 1},
        {{kDay, "PALVORIN", {}, {}, {}, 300, 0}, 0},
        {{kDay, {}, {}, "ACTION_0", {}, 300, 0}, 3},
        {{kDay, {}, "m", "action_0", " \"N\":0 ", 300, 0}, 2},
        {{kDay, {}, "'; DROP TABLE audit_log_records; --", {}, {}, 300, 0}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(queryAuditPage(f.basePath(), c.q).records.size(), c.count) << c.q.kindFilter.toStdString();
    }
    EXPECT_EQ(f.rows(kDay).size(), 4u);
}

TEST(AuditQueries, the_everyday_view_pages_over_the_users_actions_and_results_only) {
    AuditFolder f;
    f.fill(kDay, 400, "palvorin", "system");  // technical rows between and around
    std::vector<QJsonObject> actions;
    const QDateTime start(kDay, QTime(8, 0, 0, 5));
    for (int i = 0; i < 301; ++i) {
        actions.push_back({{"kind", "command"}, {"action", "scan_start"}, {"n", i},
                           {"ts", start.addMSecs(i * 10).toString(Qt::ISODateWithMs)}});
    }
    writeAll(f, actions);
    {
        // A row of another writer with no kind, action or details at all.
        storage::SqliteConnection db;
        ASSERT_TRUE(openAuditDatabase(f.dayFile(kDay), db));
        ASSERT_TRUE(db.exec("INSERT INTO audit_log_records (ts, ts_epoch_ms, log_date, source, record_json) "
                            "VALUES ('x', 0, '2025-03-14', 's', '{}');"));
    }
    AuditPageQuery q{kDay, {}, {}, {}, {}, 300, 0};
    q.everyday = true;
    const AuditPage first = queryAuditPage(f.basePath(), q);
    ASSERT_EQ(first.records.size(), 300);
    EXPECT_TRUE(first.hasMore);
    EXPECT_EQ(first.records.front().value("n"), 300);
    EXPECT_TRUE(std::all_of(first.records.begin(), first.records.end(),
                            [](const QJsonObject& r) { return r.value("action") == "scan_start"; }));
    q.offset = 300;
    const AuditPage second = queryAuditPage(f.basePath(), q);
    ASSERT_EQ(second.records.size(), 1);
    EXPECT_EQ(second.records.front().value("n"), 0);
    EXPECT_FALSE(second.hasMore);
}

TEST(AuditQueries, a_row_that_is_no_json_object_is_skipped_but_fills_its_page_and_ties_go_to_the_later_row) {
    AuditFolder f;
    f.fill(kDay, 1);
    f.fill(kDay, 1);  // the same ts as the first
    {
        storage::SqliteConnection db;
        ASSERT_TRUE(openAuditDatabase(f.dayFile(kDay), db));
        ASSERT_TRUE(db.exec("INSERT INTO audit_log_records (ts, ts_epoch_ms, log_date, source, record_json) "
                            "VALUES ('x', 0, '2025-03-14', 's', '[1,2]');"));
        ASSERT_TRUE(db.exec("UPDATE audit_log_records SET record_json = json_set(record_json, '$.action', 'second') "
                            "WHERE id = 2;"));
    }
    AuditPage page = queryAuditPage(f.basePath(), {kDay, {}, {}, {}, {}, 2, 0});
    EXPECT_EQ(actionsOf(page), (QStringList{"second", "action_0"}));
    EXPECT_TRUE(page.hasMore == false);
    page = queryAuditPage(f.basePath(), {kDay, {}, {}, {}, {}, 2, 1});
    EXPECT_EQ(actionsOf(page), QStringList{"action_0"});  // the bad row took the other place
}

TEST(AuditText, searchable_texts_follow_their_rules) {
    const QJsonObject r{{"s", "text"}, {"zero", 0},  {"big", 1000000},       {"frac", 0.1234567}, {"t", true},
                        {"o", QJsonObject{{"b", 1}, {"a", "x"}}},     {"arr", QJsonArray{1, "two"}}, {"n", QJsonValue()}};
    const struct {
        const char* key;
        const char* text;
    } cases[] = {{"s", "text"},  {"zero", "0"}, {"big", "1e+06"}, {"frac", "0.123457"}, {"t", "true"},
                 {"o", "{\"a\":\"x\",\"b\":1}"}, {"arr", "[1,\"two\"]"}, {"n", ""}, {"missing", ""}};
    for (const auto& c : cases) EXPECT_EQ(auditValueText(r, c.key), c.text) << c.key;

    EXPECT_EQ(auditObjectText({}), "");
    EXPECT_EQ(auditActionText({{"action", 3}, {"event_type", "sniff_event"}}), "sniff_event");
    EXPECT_EQ(auditActionText({{"action", 3}}), "");
    EXPECT_EQ(auditDetailsText({{"order_no", "7"}, {"opcode", "0x8204"}, {"dst", "0XC000"}, {"value", 5},
                                {"details", QJsonObject{}}, {"user", "u"}}),
              "user=u  dst=0XC000  opcode=0x8204  order_no=7");
    EXPECT_EQ(formatHex(0x1000), "0x1000");
    EXPECT_EQ(formatHex(0x52), "0x52");
    EXPECT_EQ(formatHex(0), "0x0");
    EXPECT_EQ(auditAddressText(0x00A1), "0X00A1");
    EXPECT_EQ(auditAddressText(0xC000), "0XC000");
}

TEST(AuditQueries, the_details_filter_finds_the_plain_words_worked_out_ahead_and_those_of_later_rows) {
    AuditFolder f;
    const auto result = [](int n) {
        return QJsonObject{{"kind", "result"}, {"action", "vendor_clear_statistics_data"}, {"n", n},
                           {"ts", QDateTime(kDay, QTime(9, 0, n)).toString(Qt::ISODateWithMs)}};
    };
    writeAll(f, {result(0), {{"kind", "command"}, {"action", "scan_start"}, {"ts", "2025-03-14T09:00:01.000"}}});
    AuditPlainWordsWarmer warmer;
    warmer.warm(f.basePath(), kDay);
    warmer.wait();
    writeAll(f, {result(2)});  // after the day was worked out
    AuditPageQuery q{kDay, {}, {}, {}, "dONE", 300, 0};
    q.everyday = true;
    const auto found = [&] {
        QList<int> n;
        for (const QJsonObject& r : queryAuditPage(f.basePath(), q).records) n << r.value("n").toInt();
        return n;
    };
    EXPECT_EQ(found(), (QList<int>{2, 0}));
    // Another day worked out in between: this one is read again.
    warmer.warm(f.basePath(), kDay.addDays(-1));
    warmer.wait();
    EXPECT_EQ(found(), (QList<int>{2, 0}));
    warmer.warm(f.basePath(), kDay);
    EXPECT_EQ(found(), (QList<int>{2, 0}));  // while it works
}
