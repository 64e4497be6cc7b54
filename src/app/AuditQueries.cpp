/*
 * Reads the daily audit databases back for the viewer: which days exist, which sources a day
 * holds, and one filtered page of its records. Each query opens a connection of its own, builds
 * its SQL from fixed fragments with placeholders and binds the texts in the order the fragments
 * were appended. The everyday view adds its own conditions to the page query, and a background
 * thread goes through the same everyday rows to work out their plain details beforehand. A failed
 * open or prepare gives an empty answer.
 */
#include "app/AuditQueries.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtDebug>

#include <algorithm>

#include "app/AuditPlainWords.h"
#include "app/AuditStore.h"

namespace {

QString dayText(const QDate& day) { return day.toString(QStringLiteral("yyyy-MM-dd")); }

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, because `utf8` is gone once this
// returns.
void bindText(sqlite3_stmt* stmt, int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

// A NULL column gives a null QString. The text is fetched before its length, since fetching it may
// convert the value and change its size.
QString columnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

}  // namespace

QList<QDate> availableAuditDates(const QString& basePath) {
    const QFileInfo base(basePath);
    const QString prefix = base.completeBaseName() + QLatin1Char('_');
    // The base name is escaped so that a dot or bracket in it matches itself. The anchors leave
    // out the files beside a day file, such as one ending in "-wal".
    const QRegularExpression pattern(
        QStringLiteral("^%1(\\d{4}-\\d{2}-\\d{2})$").arg(QRegularExpression::escape(prefix)));
    QList<QDate> dates;
    const QStringList names =
        QDir(base.absolutePath()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch()) continue;
        const QDate day = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
        // The pattern checks digits only, so a month 13 passes it and is dropped here.
        if (day.isValid() && !dates.contains(day)) dates.append(day);
    }
    std::sort(dates.begin(), dates.end(), [](const QDate& a, const QDate& b) { return a > b; });
    if (dates.isEmpty()) dates.append(QDate::currentDate());
    return dates;
}

QStringList auditSourcesForDate(const QString& basePath, const QDate& day) {
    QStringList sources;
    if (!day.isValid()) return sources;
    storage::SqliteConnection db;
    // A missing day file is created by the open, so a day without one gives an empty list rather
    // than a failure.
    if (!openAuditDatabase(auditFilePath(basePath, day), db)) return sources;
    // NOCASE affects the order alone: "App" and "app" remain two sources, listed side by side.
    storage::SqliteStatement stmt(
        db.get(),
        "SELECT DISTINCT source FROM audit_log_records WHERE log_date = ? ORDER BY source COLLATE NOCASE ASC;");
    if (!stmt.ok()) {
        qWarning().noquote() << QStringLiteral("[AUDIT] source query prepare failed: %1")
                                    .arg(QString::fromUtf8(sqlite3_errmsg(db.get())));
        return sources;
    }
    bindText(stmt.get(), 1, dayText(day));
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        const QString source = columnText(stmt.get(), 0);
        if (!source.isEmpty() && !sources.contains(source)) sources.append(source);
    }
    return sources;
}

AuditPage queryAuditPage(const QString& basePath, const AuditPageQuery& query) {
    AuditPage page;
    // SQLite takes a negative LIMIT as no limit, so sizes and offsets out of range end here with
    // an empty page.
    if (!query.day.isValid() || query.pageSize <= 0 || query.offset < 0) return page;
    storage::SqliteConnection db;
    const QString file = auditFilePath(basePath, query.day);
    if (!openAuditDatabase(file, db)) return page;

    // Only fixed SQL fragments are appended; every filter text is bound.
    QString sql = QStringLiteral("SELECT record_json FROM audit_log_records WHERE log_date = ?");
    QStringList bound;
    // Appends a fragment together with its texts, which keeps the placeholders after the day in
    // step with `bound`.
    const auto add = [&](const AuditSqlCondition& c) {
        sql += c.sql;
        bound += c.bound;
    };
    if (query.everyday) {
        add(everydayAuditCondition());
        // SQLite looks function names up while it prepares a statement, so they are registered on
        // this connection first.
        addPlainWordsFunctions(db.get(), file);
    }
    // Without `plain` a filter uses its stored-text clause in both views; that is how the source
    // stays an exact match in the everyday view too.
    const struct {
        const QString& text;
        const char* clause;
        AuditSqlCondition (*plain)(const QString&);
    } filters[] = {
        {query.source, " AND source = ?", nullptr},
        {query.kindFilter, " AND instr(lower(ifnull(kind, '')), lower(?)) > 0", plainKindFilterCondition},
        {query.actionFilter, " AND instr(lower(ifnull(action_text, '')), lower(?)) > 0", plainActionFilterCondition},
        {query.detailsFilter, " AND instr(lower(ifnull(details_text, '')), lower(?)) > 0", plainDetailsFilterCondition},
    };
    for (const auto& f : filters) {
        const QString trimmed = f.text.trimmed();
        if (trimmed.isEmpty()) continue;
        if (query.everyday && f.plain) {
            add(f.plain(trimmed));
        } else {
            add({QLatin1String(f.clause), {trimmed}});
        }
    }
    // The id settles the order of records with the same millisecond; without it, offsets could cut
    // such a group differently from one page to the next.
    sql += QStringLiteral(" ORDER BY ts_epoch_ms DESC, id DESC LIMIT ? OFFSET ?;");

    storage::SqliteStatement stmt(db.get(), sql.toStdString());
    if (!stmt.ok()) {
        qWarning().noquote() << QStringLiteral("[AUDIT] page query prepare failed: %1")
                                    .arg(QString::fromUtf8(sqlite3_errmsg(db.get())));
        return page;
    }
    int index = 1;
    bindText(stmt.get(), index++, dayText(query.day));
    for (const QString& text : bound) bindText(stmt.get(), index++, text);
    // One row more than the page is asked for: with pageSize 50, a 51st record shows that another
    // page exists and is cut off below. Widening before the addition keeps the largest int from
    // overflowing.
    sqlite3_bind_int64(stmt.get(), index++, static_cast<sqlite3_int64>(query.pageSize) + 1);
    sqlite3_bind_int64(stmt.get(), index, query.offset);

    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(columnText(stmt.get(), 0).toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject()) page.records.append(doc.object());
    }
    if (page.records.size() > query.pageSize) {
        page.hasMore = true;
        page.records.resize(query.pageSize);
    }
    return page;
}

namespace {

// Runs on the warmer's thread. The file is made the kept one first, because rememberPlainDetails
// refuses rows of another file and its refusal ends the run.
void warmDay(const QString& file, const QDate& day, const std::atomic_bool& stopping) {
    keepPlainDetailsOf(file);
    storage::SqliteConnection db;
    if (!openAuditDatabase(file, db)) return;
    // A stop ends a scan through rows the everyday view leaves out too.
    sqlite3_progress_handler(
        db.get(), 1000, [](void* flag) { return static_cast<const std::atomic_bool*>(flag)->load() ? 1 : 0; },
        const_cast<std::atomic_bool*>(&stopping));
    const AuditSqlCondition everyday = everydayAuditCondition();
    const QString sql = QStringLiteral("SELECT id, record_json FROM audit_log_records WHERE log_date = ?") +
                        everyday.sql + QStringLiteral(" ORDER BY ts_epoch_ms ASC, id ASC;");
    storage::SqliteStatement stmt(db.get(), sql.toStdString());
    if (!stmt.ok()) return;
    int index = 1;
    bindText(stmt.get(), index++, dayText(day));
    for (const QString& text : everyday.bound) bindText(stmt.get(), index++, text);
    // The flag is read between rows here and by the progress handler within a step, where a
    // nonzero answer interrupts SQLite and the step returns no row.
    while (!stopping.load() && sqlite3_step(stmt.get()) == SQLITE_ROW) {
        // The pointer holds only until the next step, and the size goes with it because a blob
        // need not end in a zero byte.
        const auto* json = static_cast<const char*>(sqlite3_column_blob(stmt.get(), 1));
        if (!rememberPlainDetails(file, sqlite3_column_int64(stmt.get(), 0), json,
                                  sqlite3_column_bytes(stmt.get(), 1))) {
            return;  // another day is searched now
        }
    }
}

}  // namespace

void AuditPlainWordsWarmer::warm(const QString& basePath, const QDate& day) {
    if (!day.isValid()) return;
    const QString file = auditFilePath(basePath, day);
    // file_ stays set after a run ends by itself, so the same day is not started again until
    // stop() clears it.
    if (file == file_) return;
    // The old thread must be joined before stopping_ is reset, or it could miss the stop;
    // assigning to a std::thread that is still joinable would also end the program.
    stop();
    file_ = file;
    stopping_ = false;
    // The path and day are captured by copy because the thread outlasts this call. It reads
    // stopping_ through `this`, so it has to be joined before the object goes, as the destructor
    // does.
    thread_ = std::thread([this, file, day] { warmDay(file, day, stopping_); });
}

void AuditPlainWordsWarmer::stop() {
    stopping_ = true;
    wait();
    file_.clear();
}

// A thread that was never started, or is joined already, is not joinable, so repeated calls return
// at once.
void AuditPlainWordsWarmer::wait() {
    if (thread_.joinable()) thread_.join();
}
