#pragma once
// Runs one backup operation at a time on a worker thread, so the 210000
// key-derivation rounds never block the GUI thread. Progress and the result
// arrive as signals on the runner's own (GUI) thread.
#include <QObject>
#include <QString>

#include <functional>
#include <thread>

#include "app/BackupFiles.h"

class BackupRunner : public QObject {
    Q_OBJECT
public:
    explicit BackupRunner(QObject* parent = nullptr);
    // Waits for an operation still running; its signals are then dropped.
    ~BackupRunner() override;

    // False (nothing started) while an operation runs.
    bool startExport(const QString& outputPath, const QString& password);
    bool startImport(const QString& backupPath, const QString& password);
    bool startRestore(const QString& password, const QString& markerName);
    bool isBusy() const { return busy_; }

signals:
    // Share of the key derivation done, 0 to 100.
    void progressChanged(int percent);
    void finished(const BackupResult& result);

private:
    using Operation = std::function<BackupResult(const std::function<void(int)>& progress)>;
    bool start(Operation operation);

    std::thread worker_;
    bool busy_ = false;
};
