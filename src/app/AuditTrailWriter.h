#pragma once
// Stamps audit records with their time and source and stores each in the
// daily file of its day before write() returns, so a crash of the process
// loses none. The writer keeps its connection to the day's file open, in
// SQLite's write-ahead log: a record costs one small append to the log, and
// the caller's thread never syncs. Folding the log into the file (the
// checkpoint, with its syncs) and starting the log afresh run on a thread of
// the writer's own, never on the caller's; that thread also folds in, at its
// start, the logs a killed run left beside its day files. Only when records
// keep coming faster than it can fold them in does a record wait, once a
// checkpoint, while the last few are folded in so that the log can start over.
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
    // Counts the record and hands a due checkpoint to the writer's thread.
    void requestCheckpoint(const QString& path);
    // Under mutex_: `path` is due for a checkpoint. True when it was not yet.
    bool queue(std::string path);
    void runCheckpoints();
    // On the writer's thread: folds the log of `path` into the file and
    // empties it.
    void checkpoint(const std::string& path);
    // The day files of basePath_ with a log beside them.
    std::vector<std::string> filesWithLog() const;

    const QString source_;
    const QString basePath_;
    const AuditCheckpointPolicy policy_;
    // The two days written last, the latest first: records around midnight
    // alternate between two files without reopening either.
    struct OpenDay {
        QString path;
        std::unique_ptr<storage::SqliteConnection> db;
    };
    std::array<OpenDay, 2> days_;

    // Held by write() for each insert and by the writer's thread while it
    // empties a log, so that no record lands in between.
    std::mutex logMutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> due_;  // files due for a checkpoint
    std::chrono::steady_clock::time_point lastRecordAt_;
    int recordsSinceCheckpoint_ = 0;  // set back by the writer's thread as it starts checkpoints
    bool stopping_ = false;
    std::thread checkpointer_;
};
