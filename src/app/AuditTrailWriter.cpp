#include "app/AuditTrailWriter.h"

#include <QDateTime>
#include <QtDebug>

#include "app/AuditStore.h"

AuditTrailWriter::AuditTrailWriter(QString source, QString basePath, QObject* parent)
    : QObject(parent), source_(std::move(source)), basePath_(std::move(basePath)) {
    thread_ = std::thread([this] { run(); });
}

AuditTrailWriter::~AuditTrailWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void AuditTrailWriter::write(QJsonObject record) {
    // The moment of the event, not of the disk write. Only the clock is read
    // here: turning it into local time takes the time-zone lock, which the
    // writer's thread may hold.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(record), now});
    }
    wake_.notify_one();
}

void AuditTrailWriter::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void AuditTrailWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) break;  // stopping, and nothing left to store
        std::deque<Pending> batch;
        batch.swap(queue_);
        busy_ = true;
        lock.unlock();
        storeBatch(batch);
        batch.clear();  // freed before the lock is taken again: write() must not wait for it
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    idle_.notify_all();
}

void AuditTrailWriter::storeBatch(std::deque<Pending>& batch) {
    // One transaction per file of the batch: a burst costs one disk sync, not one per record.
    storage::SqliteConnection db;
    QString openPath;
    const auto finish = [&] {
        if (db.get() && !db.exec("COMMIT;")) {
            qWarning().noquote() << QStringLiteral("[AUDIT] write failed path=%1").arg(basePath_);
        }
        db.close();
        openPath.clear();
    };
    for (Pending& pending : batch) {
        QJsonObject& record = pending.record;
        stampAuditRecord(record, source_, pending.writtenAtMs);
        const QString path = auditFilePath(basePath_, auditRecordTime(record).date());
        if (path != openPath) {
            finish();
            if (!openAuditDatabase(path, db) || !db.exec("BEGIN;")) {
                db.close();
                qWarning().noquote() << QStringLiteral("[AUDIT] write failed path=%1").arg(basePath_);
                continue;  // the next record tries again from scratch
            }
            openPath = path;
        }
        if (!insertAuditRecord(db, record)) {
            qWarning().noquote() << QStringLiteral("[AUDIT] write failed path=%1").arg(basePath_);
        }
    }
    finish();
}
