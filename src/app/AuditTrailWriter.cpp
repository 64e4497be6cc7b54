#include "app/AuditTrailWriter.h"

#include <QDateTime>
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
        std::lock_guard lock(mutex_);
        queue(days_[0].path.toStdString());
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
    storage::SqliteConnection* db = dayConnection(path);
    if (db && insertAuditRecord(*db, record)) {
        requestCheckpoint(path);
        return;
    }
    // The next record tries again from scratch.
    days_[0] = OpenDay{};
    qWarning().noquote() << QStringLiteral("[AUDIT] write failed path=%1").arg(basePath_);
}

void AuditTrailWriter::queue(std::string path) {
    if (std::find(due_.begin(), due_.end(), path) == due_.end()) due_.push_back(std::move(path));
}

void AuditTrailWriter::requestCheckpoint(const QString& path) {
    bool due = false;
    {
        std::lock_guard lock(mutex_);
        lastRecordAt_ = std::chrono::steady_clock::now();
        if (++recordsSinceCheckpoint_ >= policy_.recordsPerCheckpoint) {
            queue(path.toStdString());
            recordsSinceCheckpoint_ = 0;
            due = true;
        }
    }
    if (due) wake_.notify_one();
}

namespace {

// Folds the log of `path` into the file and syncs both, then empties the
// log here so that the writer's next record starts a new one without a sync
// of its own. A connection of its own: a passive checkpoint never blocks the
// writer; the truncation takes the write lock only when the log is folded in
// whole, for no longer than cutting the file, and gives way when it is busy.
void checkpoint(const std::string& path) {
    storage::SqliteConnection db;
    if (!db.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX)) return;
    db.exec("PRAGMA synchronous=NORMAL;");
    int logFrames = 0;
    int folded = 0;
    if (sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &folded) == SQLITE_OK &&
        logFrames == folded) {
        sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
}

}  // namespace

void AuditTrailWriter::runCheckpoints() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !due_.empty(); });
        while (!stopping_ && recordsSinceCheckpoint_ < policy_.recordsForcingCheckpoint &&
               std::chrono::steady_clock::now() - lastRecordAt_ < policy_.pause)
            wake_.wait_for(lock, policy_.pause);
        if (due_.empty() && stopping_) return;
        std::vector<std::string> paths;
        paths.swap(due_);
        lock.unlock();
        for (const std::string& path : paths) {
            checkpoint(path);
            if (policy_.checkpointed) policy_.checkpointed(path);
        }
        lock.lock();
    }
}
