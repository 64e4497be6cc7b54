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
    // What a killed run left, seen before this writer adds anything of its own.
    leftAtStart_ = filesLeft();
    checkpointer_ = std::thread([this] { runCheckpoints(); });
}

AuditTrailWriter::~AuditTrailWriter() {
    std::vector<std::string> open;
    {
        std::lock_guard lock(logMutex_);
        for (OpenDay& day : days_) {
            if (day.db) open.push_back(day.path.toStdString());
            closeDay(day);  // closed without folding the log in: the thread does that
        }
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

namespace {

// Called after each commit with the frames in the log.
int noteLogFrames(void* frames, sqlite3*, const char*, int inLog) {
    *static_cast<int*>(frames) = inLog;
    return SQLITE_OK;
}

int frameBytes(storage::SqliteConnection& db) {
    storage::SqliteStatement size(db.get(), "PRAGMA page_size;");
    const int page = size.ok() && sqlite3_step(size.get()) == SQLITE_ROW ? sqlite3_column_int(size.get(), 0) : 0;
    return page + 24;
}

qint64 logBytes(int frames, int frameBytes) { return frames > 0 ? 32 + qint64(frames) * frameBytes : 0; }

}  // namespace

void AuditTrailWriter::closeDay(OpenDay& day) {
    if (day.held) {
        std::lock_guard lock(mutex_);
        noteOwnFile(day.held->name(), false);
    }
    day = OpenDay{};
}

bool AuditTrailWriter::logIsFull(const OpenDay& day) const {
    return logBytes(*day.logFrames, day.frameBytes) >= policy_.maxLogBytes;
}

storage::SqliteConnection* AuditTrailWriter::dayConnection(const QString& path) {
    if (days_[1].path == path) std::swap(days_[0], days_[1]);
    if (days_[0].path == path && days_[0].db) return days_[0].db.get();
    std::swap(days_[0], days_[1]);
    // The older day makes room; its log is folded in on the thread.
    const std::string leaving = days_[0].db ? days_[0].path.toStdString() : std::string();
    closeDay(days_[0]);
    // Held before the file opens, so another process that finds the day's
    // log leaves it to this writer.
    auto held = std::make_unique<PendingAuditFile>();
    if (held->create(path)) {
        std::lock_guard lock(mutex_);
        noteOwnFile(held->name(), true);
    }
    auto db = std::make_unique<storage::SqliteConnection>();
    if (openAuditDatabase(path, *db, AuditConnection::Writer)) {
        days_[0] = OpenDay{path, std::move(db), std::move(held)};
        days_[0].frameBytes = frameBytes(*days_[0].db);
        sqlite3_wal_hook(days_[0].db->get(), noteLogFrames, days_[0].logFrames.get());
    } else if (held->isOpen()) {
        std::lock_guard lock(mutex_);
        noteOwnFile(held->name(), false);
        held->remove();
    }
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
    bool full = false;
    {
        std::lock_guard lock(logMutex_);
        if (path != divertedPath_) {
            storage::SqliteConnection* db = dayConnection(path);
            // A log at its bound takes no more: the thread is behind. The
            // records go to the day's empty pending file, held already, so
            // nothing here touches the folder; the thread gives the day a new one.
            if (db && divertedPath_.isEmpty() && logIsFull(days_[0]) && days_[0].held && days_[0].held->isOpen()) {
                divert(path, std::move(days_[0].held));
                full = true;
            }
            if (!full) {
                stored = db && insertAuditRecord(*db, record);
                // The next record tries again from scratch.
                if (!stored && days_[0].db) {
                    closeDay(days_[0]);
                    std::lock_guard days(mutex_);
                    noteOpenDays();
                }
            }
        }
        // Its log is emptied now: the record waits beside the file.
        if (path == divertedPath_) stored = pending_->append(record);
    }
    if (full) {
        {
            std::lock_guard lock(mutex_);
            queue(path.toStdString());
            logFull_ = true;
        }
        wake_.notify_one();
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

// Folding in the records that came while the log was emptied: passes without
// the lock until one finds at most a few, which are folded in under it; a
// stream faster than the passes has its rest folded in under the lock.
constexpr size_t kTailRecords = 2;
constexpr int kFoldPasses = 8;

// How far each pending file was folded in, stored with the records it gave,
// so a file folded again (a kill before its removal) adds nothing twice.
const char* const kFoldedSchema =
    "CREATE TABLE IF NOT EXISTS audit_pending_folded (file TEXT PRIMARY KEY, folded INTEGER NOT NULL);";

qint64 foldedBefore(storage::SqliteConnection& db, const QString& file) {
    storage::SqliteStatement mark(db.get(), "SELECT folded FROM audit_pending_folded WHERE file = ?;");
    if (!mark.ok()) return 0;  // no file folded in yet
    const QByteArray name = file.toUtf8();
    sqlite3_bind_text(mark.get(), 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    return sqlite3_step(mark.get()) == SQLITE_ROW ? sqlite3_column_int64(mark.get(), 0) : 0;
}

// Inserts the records of the pending file `file` and notes that it is folded
// in up to `end`, in one transaction.
// Waits for another process's write only when `mayWait`: never under logMutex_.
bool insertPending(storage::SqliteConnection& db, std::vector<QJsonObject>& records, const QString& file, qint64 end,
                   bool mayWait = true) {
    if (records.empty() && end <= 0) return true;
    sqlite3_busy_timeout(db.get(), mayWait ? 5000 : 0);
    const bool begun = db.exec("BEGIN IMMEDIATE;");
    sqlite3_busy_timeout(db.get(), 0);
    if (!begun) return false;
    bool ok = db.exec(kFoldedSchema);
    for (size_t i = 0; ok && i < records.size(); ++i) ok = insertAuditRecord(db, records[i]);
    if (ok) {
        storage::SqliteStatement mark(db.get(), "INSERT OR REPLACE INTO audit_pending_folded (file, folded) VALUES (?, ?);");
        const QByteArray name = file.toUtf8();
        ok = mark.ok() &&
             sqlite3_bind_text(mark.get(), 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_int64(mark.get(), 2, end) == SQLITE_OK && sqlite3_step(mark.get()) == SQLITE_DONE;
    }
    if (!ok) {
        db.exec("ROLLBACK;");
        return false;
    }
    return db.exec("COMMIT;");
}

// Forgets the progress of the pending files of `day` that are gone.
void forgetGoneFiles(storage::SqliteConnection& db, const QString& day) {
    std::vector<QString> gone;
    {
        storage::SqliteStatement marks(db.get(), "SELECT file FROM audit_pending_folded;");
        if (!marks.ok()) return;
        const QDir folder = QFileInfo(day).absoluteDir();
        while (sqlite3_step(marks.get()) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(marks.get(), 0));
            const QString name = QString::fromUtf8(text ? text : "");
            if (!QFileInfo::exists(folder.filePath(name))) gone.push_back(name);
        }
    }
    for (const QString& name : gone) {
        storage::SqliteStatement forget(db.get(), "DELETE FROM audit_pending_folded WHERE file = ?;");
        const QByteArray utf8 = name.toUtf8();
        if (!forget.ok()) return;
        sqlite3_bind_text(forget.get(), 1, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        sqlite3_step(forget.get());
    }
}

// A log or pending records beside the day file.
bool hasLeftovers(const QString& path) {
    return QFileInfo::exists(path + QStringLiteral("-wal")) || !auditPendingFiles(path).isEmpty();
}

}  // namespace

void AuditTrailWriter::noteOwnFile(const QString& name, bool own) {
    const auto at = std::find(ownFiles_.begin(), ownFiles_.end(), name);
    if (own && at == ownFiles_.end()) ownFiles_.push_back(name);
    if (!own && at != ownFiles_.end()) ownFiles_.erase(at);
}

bool AuditTrailWriter::isOwnFile(const QString& name) {
    std::lock_guard lock(mutex_);
    return std::find(ownFiles_.begin(), ownFiles_.end(), name) != ownFiles_.end();
}

bool AuditTrailWriter::heldByAnotherWriter(const QString& path) {
    for (const QString& pending : auditPendingFiles(path)) {
        if (isOwnFile(QFileInfo(pending).fileName())) continue;
        PendingAuditFile file;
        if (!file.take(pending) && QFileInfo::exists(pending)) return true;
    }
    return false;
}

void AuditTrailWriter::foldPendingLeft(storage::SqliteConnection& db, const QString& path) {
    forgetGoneFiles(db, path);
    for (const QString& pending : auditPendingFiles(path)) {
        const QString name = QFileInfo(pending).fileName();
        PendingAuditFile file;
        // A file a live writer holds is that writer's to fold in.
        if (isOwnFile(name) || !file.take(pending)) continue;
        PendingAuditRead read = file.read(foldedBefore(db, name), true);
        // What could not be folded in stays for the next checkpoint.
        if (read.ok && insertPending(db, read.records, name, read.end)) file.remove();
    }
}

void AuditTrailWriter::divert(const QString& path, std::unique_ptr<PendingAuditFile> file) {
    {
        std::lock_guard lock(mutex_);
        noteOwnFile(file->name(), true);
    }
    divertedPath_ = path;
    pending_ = std::move(file);
}

void AuditTrailWriter::foldDiverted(storage::SqliteConnection& db, const QString& path, bool logStarted,
                                    int& logFrames) {
    const QString name = pending_->name();
    qint64 folded = 0;
    bool failed = false;
    for (int pass = 1;; ++pass) {
        PendingAuditRead read = pending_->read(folded, false);
        failed = !read.ok || !insertPending(db, read.records, name, read.end);
        logStarted = logStarted || !read.records.empty();
        if (!failed) folded = read.end;
        // The fold keeps the log's bound too: records still wait beside the
        // file while it is emptied again.
        if (!failed && logBytes(logFrames, frameBytes(db)) >= policy_.maxLogBytes) {
            const LogFrames emptied = walCheckpoint(db.get(), SQLITE_CHECKPOINT_TRUNCATE);
            if (emptied.ok && emptied.inLog == 0) {
                logStarted = false;
                logFrames = 0;
            }
        }
        std::lock_guard lock(logMutex_);
        // Under the lock only the few records that came during a short pass
        // are folded in, once the log has its header: no sync then. After a
        // long pass (the header's sync) the records that came meanwhile are
        // folded in without the lock first.
        const bool tail = logStarted && (read.records.size() <= kTailRecords || pass >= kFoldPasses);
        if (!failed && folded < pending_->size() && tail) {
            read = pending_->read(folded, true);
            failed = !read.ok || !insertPending(db, read.records, name, read.end, false);
            if (!failed) folded = read.end;
        }
        if (failed || folded >= pending_->size()) {
            // What could not be folded in stays for the next checkpoint.
            if (failed) {
                pending_->close();
            } else {
                pending_->remove();
            }
            pending_.reset();
            divertedPath_.clear();
            for (OpenDay& day : days_)
                if (day.path == path) *day.logFrames = logFrames;
            break;
        }
    }
    std::lock_guard lock(mutex_);
    noteOwnFile(name, false);
}

// The log starts over only under a header that reaches the disk first. The
// writer's connection never syncs: were it to find the log wholly folded in,
// it would start it over in place, and a power cut could then bring back old
// frames behind a lost header, with pages older than the file's. So it never
// finds it so: while the log is folded in, `mark` holds a read mark, which
// keeps every writer appending; then the records go beside the file while the
// log is emptied (or started over here, with the sync), and are folded in
// through this connection, which syncs a new log's header.
bool AuditTrailWriter::checkpoint(const std::string& path, bool leftByOthers) {
    const QString file = QString::fromStdString(path);
    // Another process keeps this day open: its writer folds the log in.
    if (leftByOthers && !dayIsOpen(path) && heldByAnotherWriter(file)) return false;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    storage::SqliteConnection db;
    storage::SqliteConnection mark;
    // Opened as the writer's connection, so a day file a query created is in
    // its log from here on: no lock of the old journal then holds a write up.
    if (!QFileInfo::exists(file) || !openAuditDatabase(file, db, AuditConnection::Writer) || !mark.open(path, flags))
        return true;
    sqlite3_busy_timeout(db.get(), 0);
    // As the last connection to close, this one takes the emptied log away.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    sqlite3_db_config(mark.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // The checkpoint syncs the log before it copies it and the file after;
    // a header written here is synced before the frames after it.
    db.exec("PRAGMA synchronous=NORMAL;");
    int logFrames = 0;
    sqlite3_wal_hook(db.get(), noteLogFrames, &logFrames);
    if (!mark.exec("BEGIN; SELECT 1 FROM sqlite_master LIMIT 1;")) {
        mark.exec("ROLLBACK;");
        return true;
    }
    // Folds in the frames up to the mark, with the syncs, while records come.
    walCheckpoint(db.get(), SQLITE_CHECKPOINT_PASSIVE);
    auto fresh = std::make_unique<PendingAuditFile>();
    const bool opened = fresh->create(file);
    bool diverted = false;
    {
        std::lock_guard lock(logMutex_);
        // A log at its bound sends its records beside the file already, to
        // the file the day held: the day holds the new one instead.
        if (divertedPath_ == file) {
            for (OpenDay& day : days_)
                if (day.path == file && day.db && !day.held && opened) {
                    std::lock_guard own(mutex_);
                    noteOwnFile(fresh->name(), true);
                    day.held = std::move(fresh);
                }
        } else if (divertedPath_.isEmpty() && opened) {
            divert(file, std::move(fresh));
        }
        diverted = divertedPath_ == file;
        // Without a pending file the log is left for the next checkpoint,
        // with a frame past the mark when the mark was its end.
        if (!diverted) {
            const LogFrames now = walCheckpoint(db.get(), SQLITE_CHECKPOINT_PASSIVE);
            if (now.ok && now.inLog > 0 && now.folded == now.inLog) addFrame(db);
        }
        mark.exec("COMMIT;");
    }
    // Not needed: records went beside the file already, or cannot now.
    if (fresh && fresh->isOpen()) fresh->remove();
    if (!diverted) return true;
    // No record of this writer reaches the log now: fold in what killed runs
    // left beside the file, then the log, and cut it to nothing, when no
    // reader keeps it and no other process writes. A log left wholly folded
    // in is started over here, with its header synced; while a reader still
    // keeps it, this adds a frame instead, and the next checkpoint empties it.
    foldPendingLeft(db, file);
    const LogFrames emptied = walCheckpoint(db.get(), SQLITE_CHECKPOINT_TRUNCATE);
    const bool logEmpty = emptied.ok && emptied.inLog == 0;
    if (logEmpty) logFrames = 0;
    if (!logEmpty) addFrame(db);
    foldDiverted(db, file, !logEmpty, logFrames);
    return true;
}

std::vector<std::string> AuditTrailWriter::filesLeft() const {
    const QFileInfo base(basePath_);
    const QRegularExpression dayFile(QStringLiteral("^%1_\\d{4}-\\d{2}-\\d{2}$")
                                         .arg(QRegularExpression::escape(base.completeBaseName())));
    const QDir folder(base.absolutePath());
    // One look at the folder: the files beside a day file sort right after it.
    const QStringList names = folder.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    std::vector<std::string> out;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!dayFile.match(names[i]).hasMatch()) continue;
        bool left = false;
        for (qsizetype j = i + 1; j < names.size() && names[j].startsWith(names[i] + QLatin1Char('-')); ++j)
            left = left || names[j] == names[i] + QStringLiteral("-wal") ||
                   names[j].startsWith(names[i] + QStringLiteral("-pending"));
        if (left) out.push_back(folder.filePath(names[i]).toStdString());
    }
    return out;
}

void AuditTrailWriter::foldLeft(std::vector<std::string>& files, bool atStart) {
    std::vector<std::string> kept;
    for (const std::string& path : files) {
        // An open day's own checkpoints and the last one fold it in; but
        // what a killed run left is folded in at the start, so that it is
        // shown from then on.
        if (!atStart && dayIsOpen(path)) continue;
        // A day another process keeps open is left to its writer.
        if (!checkpoint(path, true)) continue;
        if (policy_.checkpointed) policy_.checkpointed(path);
        // Only the last connection to close takes the log away.
        if (!dayIsOpen(path) && hasLeftovers(QString::fromStdString(path))) kept.push_back(path);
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
    std::vector<std::string> left = std::move(leftAtStart_);
    foldLeft(left, true);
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
        while (!stopping_ && !logFull_ && recordsSinceCheckpoint_ < policy_.recordsForcingCheckpoint) {
            const auto quietFrom = lastRecordAt_ + policy_.pause;
            if (std::chrono::steady_clock::now() >= quietFrom) break;
            wake_.wait_until(lock, quietFrom);
        }
        if (due_.empty() && stopping_) return;
        std::vector<std::string> paths;
        paths.swap(due_);
        recordsSinceCheckpoint_ = 0;
        logFull_ = false;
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
