#pragma once
// Read side of the daily audit databases, for the Activity Log viewer.
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

struct AuditPageQuery {
    QDate day;
    QString source;  // empty for all sources; exact match
    QString kindFilter;
    QString actionFilter;
    QString detailsFilter;  // the three filters: substrings, ASCII case ignored
    int pageSize = 0;
    int offset = 0;
    // Only the user's actions and their results, and the kind and action
    // filters also find the plain words that view shows (AuditPlainWords.h).
    bool everyday = false;
};

struct AuditPage {
    QList<QJsonObject> records;  // newest first
    bool hasMore = false;
};

// The days with a daily file, newest first; today alone when there is none.
QList<QDate> availableAuditDates(const QString& basePath);
QStringList auditSourcesForDate(const QString& basePath, const QDate& day);
// Records waiting beside a day file while its log is emptied (AuditPendingFile.h)
// are found once the writer's thread has folded them in, within that checkpoint.
AuditPage queryAuditPage(const QString& basePath, const AuditPageQuery& query);

// Works out the plain words of a day's everyday records on a thread of its
// own, so the details filter of the everyday view finds them known and a
// keystroke there reads no record as JSON. A record it has not reached yet is
// worked out by the query that meets it; the query reads newest first and
// this thread oldest first, so the two share the day rather than both doing it.
class AuditPlainWordsWarmer {
public:
    AuditPlainWordsWarmer() = default;
    AuditPlainWordsWarmer(const AuditPlainWordsWarmer&) = delete;
    AuditPlainWordsWarmer& operator=(const AuditPlainWordsWarmer&) = delete;
    ~AuditPlainWordsWarmer() { stop(); }

    // Starts on `day`, unless that day is the one started last.
    void warm(const QString& basePath, const QDate& day);
    // Stops a run and waits for its thread.
    void stop();
    // Waits until the run ends by itself (for benchmarks and tests).
    void wait();

private:
    QString file_;
    std::atomic_bool stopping_{false};
    std::thread thread_;
};
