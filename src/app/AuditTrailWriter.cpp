#include "app/AuditTrailWriter.h"

#include <QDateTime>
#include <QtDebug>

#include <chrono>

#include "app/AuditStore.h"

namespace {

// Records between two checkpoints: a few hundred log pages. A checkpoint
// waits for a pause in the records (its disk sync slows the appends beside
// it), unless the log has grown long.
constexpr int kRecordsPerCheckpoint = 200;
constexpr int kRecordsForcingCheckpoint = 50000;
constexpr auto kPauseBeforeCheckpoint = std::chrono::milliseconds(250);

}  // namespace

AuditTrailWriter::AuditTrailWriter(QString source, QString basePath, QObject* parent)
    : QObject(parent), source_(std::move(source)), basePath_(std::move(basePath)) {
    checkpointer_ = std::thread([this] { runCheckpoints(); });
}

AuditTrailWriter::~AuditTrailWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    checkpointer_.join();
    for (OpenDay& day : days_) day.db.reset();  // the last connection folds the log into the file
}

storage::SqliteConnection* AuditTrailWriter::dayConnection(const QString& path) {
    if (days_[1].path == path) std::swap(days_[0], days_[1]);
    if (days_[0].path == path && days_[0].db) return days_[0].db.get();
    std::swap(days_[0], days_[1]);
    days_[0] = OpenDay{};  // the older day makes room
    auto db = std::make_unique<storage::SqliteConnection>();
    if (!openAuditDatabase(path, *db)) return nullptr;
    // The log survives a crash of the process without a disk sync per record;
    // the checkpoints run on the writer's thread, not here.
    if (!db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0;")) return nullptr;
    days_[0] = OpenDay{path, std::move(db)};
    return days_[0].db.get();
}

void AuditTrailWriter::write(QJsonObject record) {
    stampAuditRecord(record, source_, QDateTime::currentMSecsSinceEpoch());
    const QString path = auditFilePath(basePath_, auditRecordTime(record).date());
    storage::SqliteConnection* db = dayConnection(path);
    if (db && insertAuditRecord(*db, record)) {
        requestCheckpoint(path);
        return;
    }
    // The next record tries again from scratch.
    days_[0] = OpenDay{};
    qWarning().noquote() << QStringLiteral("[AUDIT] write failed path=%1").arg(basePath_);
}

void AuditTrailWriter::requestCheckpoint(const QString& path) {
    bool due = false;
    {
        std::lock_guard lock(mutex_);
        lastRecordAt_ = std::chrono::steady_clock::now();
        if (++recordsSinceCheckpoint_ >= kRecordsPerCheckpoint && checkpointPath_.empty()) {
            checkpointPath_ = path.toStdString();
            due = true;
        }
    }
    if (due) wake_.notify_one();
}

void AuditTrailWriter::runCheckpoints() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !checkpointPath_.empty(); });
        while (!stopping_ && recordsSinceCheckpoint_ < kRecordsForcingCheckpoint &&
               std::chrono::steady_clock::now() - lastRecordAt_ < kPauseBeforeCheckpoint)
            wake_.wait_for(lock, kPauseBeforeCheckpoint);
        if (stopping_) return;
        const std::string path = std::move(checkpointPath_);
        checkpointPath_.clear();
        recordsSinceCheckpoint_ = 0;
        lock.unlock();
        // A connection of its own: a passive checkpoint never blocks the writer.
        storage::SqliteConnection db;
        if (db.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX)) {
            sqlite3_busy_timeout(db.get(), 5000);
            sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        db.close();
        lock.lock();
    }
}
