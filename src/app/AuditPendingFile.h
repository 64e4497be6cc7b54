#pragma once
// The records that come while a day file's log is emptied wait beside the
// day file, in a side file of the writer's own, "<day file>-pending-<random>",
// one line each: "<n> <record as compact JSON>". They are appended without a
// sync (a killed process keeps what it wrote) and folded into the day file as
// soon as the log is empty, or later by any writer once none holds the file.
// A writer holds each side file it has open under an advisory lock (flock),
// so a file whose lock can be taken was left by a writer that is gone; and it
// holds an empty one for each day it has open, which tells another process
// that the day's log is this writer's to fold in.
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// The side files beside `dayFile`, sorted; also "<day file>-pending", the one
// name of earlier versions.
QStringList auditPendingFiles(const QString& dayFile);

struct PendingAuditRead {
    bool ok = false;  // the file could be read
    std::vector<QJsonObject> records;
    qint64 end = 0;  // the offset after the last line taken
};

class PendingAuditFile {
public:
    PendingAuditFile() = default;
    ~PendingAuditFile() { close(); }
    PendingAuditFile(const PendingAuditFile&) = delete;
    PendingAuditFile& operator=(const PendingAuditFile&) = delete;

    // A new side file beside `dayFile`, held.
    bool create(const QString& dayFile);
    // Holds the side file at `path`; false when a writer holds it or it is gone.
    bool take(const QString& path);
    bool isOpen() const { return fd_ >= 0; }
    QString path() const { return path_; }
    QString name() const;
    qint64 size() const { return size_; }

    // Appends one record; it is written whole or not at all.
    bool append(const QJsonObject& record);
    // The whole lines from `offset`, read through the file held, so also once
    // its name is gone. A line that is no record is dropped with a log line. A
    // last line without its end is being written, unless `writerGone`: then it
    // was cut short by a kill and is dropped too.
    PendingAuditRead read(qint64 offset, bool writerGone) const;
    // Removes the file, then lets it go.
    void remove();
    // Lets the file go; its lock goes with it.
    void close();

private:
    int fd_ = -1;
    QString path_;
    qint64 size_ = 0;
    qint64 lines_ = 0;
};
