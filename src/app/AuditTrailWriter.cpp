#include "app/AuditTrailWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>

#include <algorithm>
#include <chrono>

#include "app/AuditStore.h"

AuditTrailWriter::AuditTrailWriter(QString source, QString basePath, QObject* parent)
    : AuditTrailWriter(std::move(source), std::move(basePath), AuditCheckpointPolicy{}, parent) {}

AuditTrailWriter::AuditTrailWriter(QString source, QString basePath, AuditCheckpointPolicy policy, QObject* parent)
    : QObject(parent), source_(std::move(source)), basePath_(std::move(basePath)), policy_(std::move(policy)) {
    checkpointer_ = std::thread([this] { runCheckpoints(); });
}

AuditTrailWriter::~AuditTrailWriter() {
    std::vector<std::string> open;
    for (OpenDay& day : days_) {
        if (day.db) open.push_back(day.path.toStdString());
        day = OpenDay{};  // closed without folding the log in: the thread does that
    }
    {
        std::lock_guard lock(mutex_);
        for (std::string& path : open) queue(std::move(path));
        stopping_ = true;
    }
    wake_.notify_all();
    checkpointer_.join();
}

storage::SqliteConnection* AuditTrailWriter::dayConnection(const QString& path) {
    if (days_[1].path == path) std::swap(days_[0], days_[1]);
    if (days_[0].path == path && days_[0].db) return days_[0].db.get();
    std::swap(days_[0], days_[1]);
    if (days_[0].db) {
        // The older day makes room; its log is folded in on the thread.
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            wake = queue(days_[0].path.toStdString());
        }
        if (wake) wake_.notify_one();
    }
    days_[0] = OpenDay{};
    auto db = std::make_unique<storage::SqliteConnection>();
    if (!openAuditDatabase(path, *db, AuditConnection::Writer)) return nullptr;
    days_[0] = OpenDay{path, std::move(db)};
    return days_[0].db.get();
}

void AuditTrailWriter::write(QJsonObject record) {
    stampAuditRecord(record, source_, QDateTime::currentMSecsSinceEpoch());
    const QString path = auditFilePath(basePath_, auditRecordTime(record).date());
    bool stored = false;
    {
        std::lock_guard lock(logMutex_);
        storage::SqliteConnection* db = dayConnection(path);
        stored = db && insertAuditRecord(*db, record);
        // The next record tries again from scratch.
        if (!stored) days_[0] = OpenDay{};
    }
    if (stored) {
        requestCheckpoint(path);
        return;
    }
    qWarning().noquote() << QStringLiteral("[AUDIT] write failed path=%1").arg(basePath_);
}

bool AuditTrailWriter::queue(std::string path) {
    if (std::find(due_.begin(), due_.end(), path) != due_.end()) return false;
    due_.push_back(std::move(path));
    return true;
}

void AuditTrailWriter::requestCheckpoint(const QString& path) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        lastRecordAt_ = std::chrono::steady_clock::now();
        // Counted until the writer's thread starts the checkpoints, so that a
        // stream without pauses reaches the count that forces them.
        ++recordsSinceCheckpoint_;
        if (recordsSinceCheckpoint_ >= policy_.recordsPerCheckpoint)
            wake = queue(path.toStdString()) || recordsSinceCheckpoint_ >= policy_.recordsForcingCheckpoint;
    }
    if (wake) wake_.notify_one();
}

namespace {

struct LogFrames {
    bool ok = false;
    int inLog = 0;   // frames in the log
    int folded = 0;  // of them, those in the file
};

LogFrames walCheckpoint(sqlite3* db, int mode) {
    LogFrames f;
    f.ok = sqlite3_wal_checkpoint_v2(db, nullptr, mode, &f.inLog, &f.folded) == SQLITE_OK;
    return f;
}

// Rounds of folding in, each taking what came in during the one before,
// until the last, which folds in the rest with the records held back.
constexpr int kFoldRounds = 3;

}  // namespace

// The log starts over only under a header that reaches the disk first. The
// writer's connection never syncs: were it to find the log wholly folded in,
// it would start it over in place, and a power cut could then bring back old
// frames behind a lost header, with pages older than the file's. So it never
// finds it so: while the log is folded in, `mark` holds a read mark, which
// keeps every writer appending, and the log is emptied (or started over here,
// with the sync) while write() waits.
void AuditTrailWriter::checkpoint(const std::string& path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    storage::SqliteConnection db;
    storage::SqliteConnection mark;
    if (!db.open(path, flags) || !mark.open(path, flags)) return;
    sqlite3_db_config(mark.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // The checkpoint syncs the log before it copies it and the file after;
    // a header written here is synced before the frames after it.
    db.exec("PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0;");
    for (int round = 1;; ++round) {
        if (!mark.exec("BEGIN; SELECT 1 FROM sqlite_master LIMIT 1;")) {
            mark.exec("ROLLBACK;");
            return;
        }
        // Folds in the frames up to the mark, with the syncs, while records come.
        walCheckpoint(db.get(), SQLITE_CHECKPOINT_PASSIVE);
        std::lock_guard lock(logMutex_);
        // With the mark held this copies nothing: it counts what came since.
        const LogFrames now = walCheckpoint(db.get(), SQLITE_CHECKPOINT_PASSIVE);
        mark.exec("COMMIT;");
        if (!now.ok) return;
        // Frames past the mark: no writer starts the log over them.
        if (now.folded < now.inLog && round < kFoldRounds) continue;
        // Folds in what is left and cuts the log to nothing, when no reader
        // keeps it and no other process writes.
        const LogFrames emptied = walCheckpoint(db.get(), SQLITE_CHECKPOINT_TRUNCATE);
        if (emptied.ok && emptied.inLog == 0) return;
        // A log left wholly folded in is started over here, with its header
        // synced; while a reader still keeps it, this adds a frame instead,
        // and the next checkpoint empties it.
        storage::SqliteStatement version(db.get(), "PRAGMA user_version;");
        if (version.ok() && sqlite3_step(version.get()) == SQLITE_ROW) {
            const std::string same = std::to_string(sqlite3_column_int(version.get(), 0));
            version.finalize();
            db.exec("PRAGMA user_version=" + same + ";");
        }
        return;
    }
}

std::vector<std::string> AuditTrailWriter::filesWithLog() const {
    const QFileInfo base(basePath_);
    const QRegularExpression dayFile(QStringLiteral("^%1_\\d{4}-\\d{2}-\\d{2}$")
                                         .arg(QRegularExpression::escape(base.completeBaseName())));
    const QDir folder(base.absolutePath());
    std::vector<std::string> out;
    for (const QString& name : folder.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!dayFile.match(name).hasMatch()) continue;
        if (QFileInfo::exists(folder.filePath(name + QStringLiteral("-wal"))))
            out.push_back(folder.filePath(name).toStdString());
    }
    return out;
}

void AuditTrailWriter::runCheckpoints() {
    // No connection folds a log in as it closes: a run killed before its
    // writer's thread did leaves its log beside the day's file.
    for (const std::string& path : filesWithLog()) {
        checkpoint(path);
        if (policy_.checkpointed) policy_.checkpointed(path);
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !due_.empty(); });
        while (!stopping_ && recordsSinceCheckpoint_ < policy_.recordsForcingCheckpoint) {
            const auto quietFrom = lastRecordAt_ + policy_.pause;
            if (std::chrono::steady_clock::now() >= quietFrom) break;
            wake_.wait_until(lock, quietFrom);
        }
        if (due_.empty() && stopping_) return;
        std::vector<std::string> paths;
        paths.swap(due_);
        recordsSinceCheckpoint_ = 0;
        lock.unlock();
        for (const std::string& path : paths) {
            checkpoint(path);
            if (policy_.checkpointed) policy_.checkpointed(path);
        }
        lock.lock();
    }
}
