/*
 * Reads and fills the audit databases of single days, one file per day, for tests of the audit
 * log. Filling goes through the same open and insert functions as the application, while reading
 * uses plain SQL, so a fault in the application's own reading code cannot hide here.
 */
#include "AuditFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include "app/AuditStore.h"

namespace audittest {

QJsonObject StoredRow::record() const { return QJsonDocument::fromJson(recordJson.toUtf8()).object(); }

QString AuditFolder::dayFile(const QDate& day) const { return auditFilePath(basePath(), day); }

std::vector<StoredRow> AuditFolder::rows(const QDate& day) const {
    std::vector<StoredRow> out;
    if (!QFileInfo::exists(dayFile(day))) return out;
    storage::SqliteConnection db;
    // Read-write, so that closing it folds a write-ahead log away like any last connection.
    if (!db.open(dayFile(day).toStdString(), SQLITE_OPEN_READWRITE)) return out;
    storage::SqliteStatement stmt(db.get(),
                                  "SELECT ts, ts_epoch_ms, log_date, source, kind, action_text, details_text, "
                                  "record_json FROM audit_log_records ORDER BY id;");
    // A NULL column becomes a null QString. The text is copied at once, because SQLite's pointer
    // is valid only until the next step.
    const auto text = [&](int c) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), c));
        return t ? QString::fromUtf8(t) : QString();
    };
    while (stmt.ok() && sqlite3_step(stmt.get()) == SQLITE_ROW) {
        out.push_back({text(0), sqlite3_column_int64(stmt.get(), 1), text(2), text(3), text(4), text(5), text(6),
                       text(7)});
    }
    return out;
}

QStringList AuditFolder::files() const {
    return QDir(folder()).entryList(QDir::Files, QDir::Name);
}

QStringList AuditFolder::sideFiles(const QDate& day) const {
    const QString prefix = QFileInfo(dayFile(day)).fileName() + "-pending";
    QStringList out;
    // Matches on the start of the name, so whatever follows "-pending" is accepted. Full paths are
    // returned, in name order.
    for (const QString& name : files())
        if (name.startsWith(prefix)) out << folder() + "/" + name;
    return out;
}

void AuditFolder::fill(const QDate& day, int count, const QString& source, const QString& kind) const {
    storage::SqliteConnection db;
    if (!openAuditDatabase(dayFile(day), db)) return;
    // One transaction around the loop spares a separate commit for every record, which matters
    // when count is large.
    db.exec("BEGIN;");
    const QDateTime start(day, QTime(8, 0));
    for (int i = 0; i < count; ++i) {
        QJsonObject r{{"kind", kind},
                      {"action", QStringLiteral("action_%1").arg(i)},
                      {"ts", start.addMSecs(i * 10).toString(Qt::ISODateWithMs)},
                      {"source", source},
                      {"details", QJsonObject{{"n", i}}}};
        insertAuditRecord(db, r);
    }
    db.exec("COMMIT;");
}

}  // namespace audittest
