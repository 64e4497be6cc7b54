/*
 * Pages through a day's records by row count: nextQuery passes the rows loaded so far, accept adds
 * each page's rows, and wantsMore decides when scrolling needs another. Call restart before
 * changing the day or a filter, or the old count carries over.
 */
#include "app/AuditLogPager.h"

#include <QDateTime>

#include <algorithm>

#include "app/AuditStore.h"

AuditLogPager::AuditLogPager(const QString& basePath) : basePath_(auditBasePath(basePath)) {}

void AuditLogPager::restart() {
    loadedRows_ = 0;
    hasMore_ = false;
    loading_ = false;
    messageShown_ = false;
}

AuditPageQuery AuditLogPager::nextQuery(const QDate& day, const QString& source, const QString& kind,
                                        const QString& action, const QString& details) const {
    return {day, source, kind.trimmed(), action.trimmed(), details.trimmed(), kPageSize, loadedRows_};
}

bool AuditLogPager::accept(const AuditPage& page) {
    // Only an empty first page is refused, leaving the state unchanged.
    if (loadedRows_ == 0 && page.records.isEmpty()) return false;
    loadedRows_ += static_cast<int>(page.records.size());
    hasMore_ = page.hasMore;
    return true;
}

bool AuditLogPager::wantsMore(int value, int maximum, int pageStep) const {
    if (loading_ || !hasMore_ || messageShown_) return false;
    // Loads shortly before the end: with maximum 1000, a page step of 400 triggers from 900, and
    // one of 20 from 990.
    return value >= maximum - std::max(10, pageStep / 4);
}

QString AuditLogPager::timeText(const QJsonObject& record) {
    const QString ts = record.value(QStringLiteral("ts")).toString();
    QDateTime time = QDateTime::fromString(ts, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(ts, Qt::ISODate);
    return time.isValid() ? time.toString(QStringLiteral("HH:mm:ss.zzz")) : ts;
}
