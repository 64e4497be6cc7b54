#pragma once
// Stamps audit records with their time and source and stores each beside or
// in the daily file of its day before write() returns, so a crash of the
// process loses none. The writer keeps its connection to the day's file open,
// in SQLite's write-ahead log: a record costs one small append to the log, and
// the caller's thread never syncs. Folding the log into the file (the
// checkpoint, with its syncs) and starting the log afresh run on a thread of
// the writer's own, never on the caller's. While that thread empties the log,
// records go to a pending file beside the day file (AuditPendingFile.h), which
// it folds in as soon as the log is empty: the caller never waits for its
// syncs, not even through a lock. The thread also folds in the logs and
// pending files a killed run left beside its day files, at its start and
// again until they are gone (a reader of the day may keep a log a while).
// Another process may write the same days: each writer's pending files are
// its own, a fold takes only those no live writer holds and records each
// file's progress with the records it stores, so nothing is stored twice, and
// a day that another live writer keeps open is left to that writer.
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/AuditPendingFile.h"
#include "storage/SqliteHandles.h"

// When the log is folded into the file. Tests shorten the pause and hear
// of each checkpoint (on the writer's thread).
struct AuditCheckpointPolicy {
    // Records between two checkpoints: a few hundred log pages. A checkpoint
    // waits for a pause in the records (its disk sync slows the appends beside
    // it), unless the log has grown long: a steady stream, never pausing,
    // has its log folded in every `recordsForcingCheckpoint` records (a few MB).
    int recordsPerCheckpoint = 200;
    int recordsForcingCheckpoint = 500;
    std::chrono::milliseconds pause{250};
    // How soon a killed run's log that a reader kept is tried again, when no
    // checkpoint comes first.
    std::chrono::milliseconds foldRetry{1000};
    // The log's bound: once it holds this much, records wait beside the day
    // file until the writer's thread has emptied it, so a thread held up (a
    // loaded machine) never lets it grow; it ends within one record past it.
    qint64 maxLogBytes = 8 << 20;
    std::function<void(const std::string& path)> checkpointed;
};

class AuditTrailWriter : public QObject {
    Q_OBJECT
public:
    AuditTrailWriter(QString source, QString basePath, QObject* parent = nullptr);
    AuditTrailWriter(QString source, QString basePath, AuditCheckpointPolicy policy, QObject* parent = nullptr);
    ~AuditTrailWriter() override;

    QString source() const { return source_; }
    QString basePath() const { return basePath_; }

    // Every record written is stored already; nothing waits.
    void flush() {}

public slots:
    void write(QJsonObject record);

private:
    // The connection to the file of `path`, opened when needed; null when it
    // cannot be opened.
    storage::SqliteConnection* dayConnection(const QString& path);
    // Under mutex_: openPaths_ from days_.
    void noteOpenDays();
    // Counts the record and hands a due checkpoint to the writer's thread.
    void requestCheckpoint(const QString& path);
    // Under mutex_: `path` is due for a checkpoint. True when it was not yet.
    bool queue(std::string path);
    void runCheckpoints();
    // On the writer's thread: folds the log of `path` into the file and
    // empties it, with what waits beside the file. A day that this writer
    // does not keep open and another live writer does is left as it is
    // (false) when `leftByOthers`.
    bool checkpoint(const std::string& path, bool leftByOthers = false);
    // Under logMutex_: records of `path` go to `file`.
    void divert(const QString& path, std::unique_ptr<PendingAuditFile> file);
    // Folds the records set beside `path` while its log was emptied into the
    // file, then lets records go to the file again.
    void foldDiverted(storage::SqliteConnection& db, const QString& path, bool logStarted, int& logFrames);
    // Folds in the pending files beside `path` that no live writer holds.
    void foldPendingLeft(storage::SqliteConnection& db, const QString& path);
    // Another live writer holds a pending file of `path`.
    bool heldByAnotherWriter(const QString& path);
    // The day files of basePath_ with a log or a pending file beside them.
    std::vector<std::string> filesLeft() const;
    // Checkpoints each of `files`; keeps those that a reader or a failure
    // left with something beside them and that no open day will fold in.
    void foldLeft(std::vector<std::string>& files, bool atStart = false);
    bool dayIsOpen(const std::string& path);
    // Under mutex_: the pending files of this writer.
    void noteOwnFile(const QString& name, bool own);
    bool isOwnFile(const QString& name);

    const QString source_;
    const QString basePath_;
    const AuditCheckpointPolicy policy_;
    // The two days written last, the latest first: records around midnight
    // alternate between two files without reopening either.
    struct OpenDay {
        QString path;
        std::unique_ptr<storage::SqliteConnection> db;
        std::unique_ptr<PendingAuditFile> held;  // empty: held while the day is open
        int frameBytes = 0;                       // a frame of its log: a page and its header
        std::unique_ptr<int> logFrames = std::make_unique<int>(0);  // in its log after the last commit
    };
    std::array<OpenDay, 2> days_;
    // Under logMutex_: a record of `path` goes beside the file.
    bool logIsFull(const OpenDay& day) const;
    void closeDay(OpenDay& day);

    // Held by write() for each record and by the writer's thread as it turns
    // records to the pending file and back, never across a sync.
    std::mutex logMutex_;
    QString divertedPath_;  // the day file whose log is emptied now
    std::unique_ptr<PendingAuditFile> pending_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> due_;        // files due for a checkpoint
    std::vector<std::string> openPaths_;  // the files of days_
    std::vector<QString> ownFiles_;       // the names of this writer's pending files
    std::vector<std::string> leftAtStart_;
    bool logFull_ = false;                // a log reached its bound: no pause waited for
    std::chrono::steady_clock::time_point lastRecordAt_;
    int recordsSinceCheckpoint_ = 0;  // set back by the writer's thread as it starts checkpoints
    bool stopping_ = false;
    std::thread checkpointer_;
};
