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
        openPaths_.clear();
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
    // The older day makes room; its log is folded in on the thread.
    const std::string leaving = days_[0].db ? days_[0].path.toStdString() : std::string();
    days_[0] = OpenDay{};
    {
        // Noted before the file opens, so the thread's first look at the
        // folder leaves a day that is being opened to this writer.
        std::lock_guard lock(mutex_);
        openPaths_.push_back(path.toStdString());
    }
    auto db = std::make_unique<storage::SqliteConnection>();
    if (openAuditDatabase(path, *db, AuditConnection::Writer)) days_[0] = OpenDay{path, std::move(db)};
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        noteOpenDays();
        if (!leaving.empty()) wake = queue(leaving);
    }
    if (wake) wake_.notify_one();
    return days_[0].db.get();
}

void AuditTrailWriter::noteOpenDays() {
    openPaths_.clear();
    for (const OpenDay& day : days_)
        if (day.db) openPaths_.push_back(day.path.toStdString());
}

void AuditTrailWriter::write(QJsonObject record) {
    stampAuditRecord(record, source_, QDateTime::currentMSecsSinceEpoch());
    const QString path = auditFilePath(basePath_, auditRecordTime(record).date());
    bool stored = false;
    {
        std::lock_guard lock(logMutex_);
        if (path == divertedPath_) {
            // Its log is emptied now: the record waits beside the file.
            stored = pending_.append(nextPendingId_, record);
            if (stored) ++nextPendingId_;
        } else {
            storage::SqliteConnection* db = dayConnection(path);
            stored = db && insertAuditRecord(*db, record);
            // The next record tries again from scratch.
            if (!stored && days_[0].db) {
                days_[0] = OpenDay{};
                std::lock_guard days(mutex_);
                noteOpenDays();
            }
        }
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

// Writes one frame that changes nothing. On a log wholly folded in and read
// by no one this starts the log over, with its header synced first; otherwise
// it adds a frame that keeps every writer appending until the next checkpoint.
void addFrame(storage::SqliteConnection& db) {
    storage::SqliteStatement version(db.get(), "PRAGMA user_version;");
    if (!version.ok() || sqlite3_step(version.get()) != SQLITE_ROW) return;
    const std::string same = std::to_string(sqlite3_column_int(version.get(), 0));
    version.finalize();
    db.exec("PRAGMA user_version=" + same + ";");
}

// The id the next row of the file gets.
qint64 nextRowId(storage::SqliteConnection& db) {
    storage::SqliteStatement seq(db.get(), "SELECT seq FROM sqlite_sequence WHERE name = 'audit_log_records';");
    if (!seq.ok()) return 0;
    return (sqlite3_step(seq.get()) == SQLITE_ROW ? sqlite3_column_int64(seq.get(), 0) : 0) + 1;
}

// Folding in the records that came while the log was emptied: passes without
// the lock until one finds at most a few, which are folded in under it; a
// stream faster than the passes has its rest folded in under the lock.
constexpr size_t kTailRecords = 2;
constexpr int kFoldPasses = 8;

// Inserts the records under their ids, in one transaction.
bool insertPending(storage::SqliteConnection& db, std::vector<PendingAuditRecord>& records) {
    if (records.empty()) return true;
    if (!db.exec("BEGIN IMMEDIATE;")) return false;
    for (PendingAuditRecord& r : records) {
        if (!insertAuditRecordAs(db, r.record, r.id)) {
            db.exec("ROLLBACK;");
            return false;
        }
    }
    return db.exec("COMMIT;");
}

// A log or pending records beside the day file.
bool hasLeftovers(const QString& path) {
    return QFileInfo::exists(path + QStringLiteral("-wal")) || QFileInfo::exists(auditPendingPath(path));
}

// Folds in what a killed run left beside the file; true when nothing is left.
bool foldLeftPending(storage::SqliteConnection& db, const QString& path) {
    const QString pending = auditPendingPath(path);
    if (!QFileInfo::exists(pending)) return true;
    PendingAuditRead read = readPendingAuditRecords(pending, 0, true);
    return insertPending(db, read.records) && QFile::remove(pending);
}

}  // namespace

bool AuditTrailWriter::divert(const QString& path, qint64 nextId) {
    if (nextId <= 0 || !pending_.open(auditPendingPath(path))) return false;
    divertedPath_ = path;
    nextPendingId_ = nextId;
    return true;
}

void AuditTrailWriter::foldDiverted(storage::SqliteConnection& db, const QString& path, bool logStarted) {
    const QString pendingPath = auditPendingPath(path);
    qint64 folded = 0;
    bool failed = false;
    for (int pass = 1;; ++pass) {
        PendingAuditRead read = readPendingAuditRecords(pendingPath, folded, false);
        failed = !insertPending(db, read.records);
        logStarted = logStarted || !read.records.empty();
        folded = read.end;
        std::lock_guard lock(logMutex_);
        // Under the lock only the few records that came during a short pass
        // are folded in, once the log has its header: no sync then. After a
        // long pass (the header's sync) the records that came meanwhile are
        // folded in without the lock first.
        const bool tail = logStarted && (read.records.size() <= kTailRecords || pass >= kFoldPasses);
        if (!failed && folded < pending_.size() && tail) {
            read = readPendingAuditRecords(pendingPath, folded, true);
            failed = !insertPending(db, read.records);
            folded = read.end;
        }
        if (failed || folded >= pending_.size()) {
            pending_.close();
            divertedPath_.clear();
            break;
        }
    }
    // What could not be folded in stays for the next checkpoint.
    if (!failed) QFile::remove(pendingPath);
}

// The log starts over only under a header that reaches the disk first. The
// writer's connection never syncs: were it to find the log wholly folded in,
// it would start it over in place, and a power cut could then bring back old
// frames behind a lost header, with pages older than the file's. So it never
// finds it so: while the log is folded in, `mark` holds a read mark, which
// keeps every writer appending; then the records go beside the file while the
// log is emptied (or started over here, with the sync), and are folded in
// through this connection, which syncs a new log's header.
void AuditTrailWriter::checkpoint(const std::string& path) {
    const QString file = QString::fromStdString(path);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    storage::SqliteConnection db;
    storage::SqliteConnection mark;
    if (!db.open(path, flags) || !mark.open(path, flags)) return;
    sqlite3_db_config(mark.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // The checkpoint syncs the log before it copies it and the file after;
    // a header written here is synced before the frames after it.
    db.exec("PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0;");
    if (!foldLeftPending(db, file)) return;
    if (!mark.exec("BEGIN; SELECT 1 FROM sqlite_master LIMIT 1;")) {
        mark.exec("ROLLBACK;");
        return;
    }
    // Folds in the frames up to the mark, with the syncs, while records come.
    walCheckpoint(db.get(), SQLITE_CHECKPOINT_PASSIVE);
    {
        std::lock_guard lock(logMutex_);
        const bool diverted = divert(file, nextRowId(db));
        // Without a pending file the log is left for the next checkpoint,
        // with a frame past the mark when the mark was its end.
        if (!diverted) {
            const LogFrames now = walCheckpoint(db.get(), SQLITE_CHECKPOINT_PASSIVE);
            if (now.ok && now.inLog > 0 && now.folded == now.inLog) addFrame(db);
        }
        mark.exec("COMMIT;");
        if (!diverted) return;
    }
    // No record reaches the log now: fold in what is left and cut the log to
    // nothing, when no reader keeps it and no other process writes. A log
    // left wholly folded in is started over here, with its header synced;
    // while a reader still keeps it, this adds a frame instead, and the next
    // checkpoint empties it.
    const LogFrames emptied = walCheckpoint(db.get(), SQLITE_CHECKPOINT_TRUNCATE);
    const bool logEmpty = emptied.ok && emptied.inLog == 0;
    if (!logEmpty) addFrame(db);
    foldDiverted(db, file, !logEmpty);
}

std::vector<std::string> AuditTrailWriter::filesLeft() const {
    const QFileInfo base(basePath_);
    const QRegularExpression dayFile(QStringLiteral("^%1_\\d{4}-\\d{2}-\\d{2}$")
                                         .arg(QRegularExpression::escape(base.completeBaseName())));
    const QDir folder(base.absolutePath());
    std::vector<std::string> out;
    for (const QString& name : folder.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!dayFile.match(name).hasMatch()) continue;
        const QString path = folder.filePath(name);
        if (hasLeftovers(path)) out.push_back(path.toStdString());
    }
    return out;
}

void AuditTrailWriter::foldLeft(std::vector<std::string>& files) {
    std::vector<std::string> kept;
    for (const std::string& path : files) {
        // An open day's own checkpoints and the last one fold it in.
        if (dayIsOpen(path)) continue;
        checkpoint(path);
        if (policy_.checkpointed) policy_.checkpointed(path);
        // Only the last connection to close takes the log away.
        if (hasLeftovers(QString::fromStdString(path))) kept.push_back(path);
    }
    files.swap(kept);
}

bool AuditTrailWriter::dayIsOpen(const std::string& path) {
    std::lock_guard lock(mutex_);
    return std::find(openPaths_.begin(), openPaths_.end(), path) != openPaths_.end();
}

void AuditTrailWriter::runCheckpoints() {
    // No connection folds a log in as it closes: a run killed before its
    // writer's thread did leaves its log beside the day's file, and perhaps
    // records beside it. A reader of that day keeps the log; so it is tried
    // again after each round and, without rounds, every `foldRetry`.
    std::vector<std::string> left = filesLeft();
    foldLeft(left);
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return stopping_ || !due_.empty(); };
    for (;;) {
        if (left.empty()) {
            wake_.wait(lock, ready);
        } else if (!wake_.wait_for(lock, policy_.foldRetry, ready)) {
            lock.unlock();
            foldLeft(left);
            lock.lock();
            continue;
        }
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
            // A day left while it was read.
            if (!dayIsOpen(path) && hasLeftovers(QString::fromStdString(path)) &&
                std::find(left.begin(), left.end(), path) == left.end())
                left.push_back(path);
        }
        foldLeft(left);
        lock.lock();
    }
}
