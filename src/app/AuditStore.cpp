/*
 * Maps a base path and a day to a database file, opens that file with its table and indexes in
 * place, and inserts records into it. A record is stamped first, its time then picks the file, and
 * the insert brings "ts" and "source" to their stored form before it makes the JSON, so that
 * columns and JSON agree. The action and details columns repeat parts of the record as text for
 * searching. Query and writer connections share most of the setup, but only the writer's changes
 * the journal and sync modes.
 */
#include "app/AuditStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QtDebug>

#include "app/AuditText.h"
#include "storage/DatabaseConfig.h"

namespace {

// IF NOT EXISTS lets this run at each open without changing tables or indexes already there. The
// first index has the order of a page (one day, newest time first, then highest id), so SQLite can
// read a page without sorting; the second serves lookups by source within a day.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS audit_log_records ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "ts TEXT NOT NULL, "
    "ts_epoch_ms INTEGER NOT NULL, "
    "log_date TEXT NOT NULL, "
    "source TEXT NOT NULL, "
    "kind TEXT, "
    "action_text TEXT, "
    "details_text TEXT, "
    "record_json TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_audit_log_date_ts ON audit_log_records (log_date, ts_epoch_ms DESC, id DESC);"
    "CREATE INDEX IF NOT EXISTS idx_audit_log_date_source ON audit_log_records (log_date, source);";

QString sqliteMessage(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// The bytes are copied by SQLite during the call, so the local buffer may go afterwards.
bool bindText(sqlite3_stmt* stmt, int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

}  // namespace

QString auditBasePath(const QString& text) {
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) return trimmed;
    return QString::fromStdString(DatabaseConfig::instance().logDbPath);
}

QString auditFilePath(const QString& basePath, const QDate& day) {
    const QFileInfo base(basePath);
    const QDate d = day.isValid() ? day : QDate::currentDate();
    // Only the last suffix is dropped: a base "audit.v2.db" gives "audit.v2_yyyy-MM-dd".
    // availableAuditDates looks for this same form, so the two must change together.
    const QString name = QStringLiteral("%1_%2").arg(base.completeBaseName(), d.toString(QStringLiteral("yyyy-MM-dd")));
    return QDir(base.absolutePath()).filePath(name);
}

bool openAuditDatabase(const QString& path, storage::SqliteConnection& db, AuditConnection use) {
    // A connection still open from an earlier file is given up first, so a failure cannot leave
    // the caller with the wrong day.
    db.close();
    const QString folder = QFileInfo(path).absolutePath();
    if (!folder.isEmpty() && !QDir(folder).exists() && !QDir().mkpath(folder)) {
        qWarning().noquote() << QStringLiteral("[AUDIT] failed to create directory %1").arg(folder);
        return false;
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (!db.open(path.toStdString(), flags)) {
        // The message belongs to the handle, so it is read before close() gives the handle up.
        const QString error = db.get() ? sqliteMessage(db.get()) : QStringLiteral("unknown");
        qWarning().noquote() << QStringLiteral("[AUDIT] SQLite open failed path=%1 error=%2").arg(path, error);
        db.close();
        return false;
    }
    // A statement that meets another connection's lock retries for up to five seconds before it
    // fails as busy.
    sqlite3_busy_timeout(db.get(), 5000);
    // Small pages for a new file: a record touches a few pages, and each one
    // written goes to the log whole. No effect on a file that exists.
    db.exec("PRAGMA page_size=1024;");
    // Only the writer's own thread folds the log into the file, with the
    // syncs (AuditTrailWriter); closing a connection never does.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // The writer's connection never syncs: a committed record is in the log,
    // with the system, before the insert returns, so a crash of the process
    // loses none. Set before the schema, so a new day's file costs no sync.
    if (use == AuditConnection::Writer)
        db.exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    if (!db.exec(kSchema)) {
        qWarning().noquote()
            << QStringLiteral("[AUDIT] %1 failed: %2").arg(QStringLiteral("schema setup"), sqliteMessage(db.get()));
        db.close();
        return false;
    }
    return true;
}

QDateTime auditRecordTime(QJsonObject& record) {
    const QString ts = record.value(QStringLiteral("ts")).toString();
    QDateTime time = QDateTime::fromString(ts, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(ts, Qt::ISODate);
    if (!time.isValid()) time = QDateTime::currentDateTime();
    const QString written = time.toString(Qt::ISODateWithMs);
    // Writing the time back makes a second call return the same moment. The writer picks the day
    // file from the first call and the insert calls this again, so both agree on the day even when
    // the time fell back to the clock.
    if (ts.isEmpty() || ts != written) record.insert(QStringLiteral("ts"), written);
    return time;
}

// Only a missing member is filled in. One that is present but empty is kept here and replaced
// later, "ts" by auditRecordTime and "source" by insertAuditRecord.
void stampAuditRecord(QJsonObject& record, const QString& source, qint64 epochMs) {
    if (!record.contains(QStringLiteral("ts"))) {
        record.insert(QStringLiteral("ts"), QDateTime::fromMSecsSinceEpoch(epochMs).toString(Qt::ISODateWithMs));
    }
    if (!record.contains(QStringLiteral("source"))) record.insert(QStringLiteral("source"), source);
}

namespace {

// The order of these eight columns is the order of the bind numbers in insertAuditRecord.
const char* const kInsert =
    "INSERT INTO audit_log_records (ts, ts_epoch_ms, log_date, source, kind, "
    "action_text, details_text, record_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?);";

}  // namespace

bool insertAuditRecord(storage::SqliteConnection& db, QJsonObject& record) {
    if (!db.get()) return false;
    const QDateTime time = auditRecordTime(record);
    if (record.value(QStringLiteral("source")).toString().trimmed().isEmpty()) {
        record.insert(QStringLiteral("source"), QStringLiteral("unknown"));
    }
    // Made after "ts" and "source" are settled; any change to the record below this line would be
    // missing from the stored JSON.
    const QString recordJson = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));

    storage::SqliteStatement stmt(db.get(), kInsert);
    if (!stmt.ok()) {
        qWarning().noquote() << QStringLiteral("[AUDIT] insert prepare failed: %1").arg(sqliteMessage(db.get()));
        return false;
    }
    sqlite3_stmt* s = stmt.get();
    bindText(s, 1, record.value(QStringLiteral("ts")).toString());
    sqlite3_bind_int64(s, 2, time.toMSecsSinceEpoch());
    // Taken from the same time as the epoch column. Queries select on this text, so its form must
    // match the one they bind.
    bindText(s, 3, time.date().toString(QStringLiteral("yyyy-MM-dd")));
    bindText(s, 4, record.value(QStringLiteral("source")).toString());
    bindText(s, 5, record.value(QStringLiteral("kind")).toString());
    bindText(s, 6, auditActionText(record));
    bindText(s, 7, auditDetailsText(record));
    bindText(s, 8, recordJson);
    // An insert gives no rows, so success is SQLITE_DONE. The record is then committed, unless the
    // caller began a transaction, in which case it waits for that commit.
    if (sqlite3_step(s) != SQLITE_DONE) {
        qWarning().noquote() << QStringLiteral("[AUDIT] insert failed: %1").arg(sqliteMessage(db.get()));
        return false;
    }
    return true;
}
