#pragma once
// Runs a list of configuration tasks one at a time against the wrapper's
// configuration slots: selects the node, sends the request, waits for its
// configuration event, retries a node that answers busy, and on a time-out
// drops the rest of the model (or of the node). Every step is reported as a
// signal and as a "[PROFILE]" line of the host log view. GUI thread only.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "host/HostMetaTypes.h"
#include "storage/ConfigInputMap.h"
#include "ui/commissioning/DelayTimer.h"
#include "ui/commissioning/ProfileTask.h"

class MeshHostWrapper;
class UiStore;

class ProfileRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kBusyRetryLimit = 5;
    static constexpr int kBusyRetryDelayMs = 150;
    static constexpr int kNextTaskDelayMs = 100;

    ProfileRunner(UiStore* store, MeshHostWrapper* host, QObject* parent = nullptr);

    // Each is ignored while a run is active and when it yields no task.
    void start(const QList<ProfileTask>& tasks);
    void startForNodes(const ConfigInputTable& placement, int netKeyIndex, int appKeyIndex);
    bool isRunning() const { return running; }

public slots:
    void cancel();
    void skipCurrentNode();
    void skipCurrentModel();
    void startModels(QList<ModelTarget> targets, MeshProfile profile, int uiNetKeyIndex, int uiAppKeyIndex);

signals:
    void started(int totalTasks);
    void progress(int done, int total, QString text);
    void taskFailed(QString text);
    void taskStarted(QString taskId, int unicast, int taskType, QString text);
    void taskFinished(QString taskId, bool ok, QString failureText);
    void taskFinishedDetail(QString taskId, int unicast, int taskType, int elemAddr, uint modelId, int addr,
                            int netKeyIndex, int appKeyIndex, int ttl, int period, int retransmit, bool ok,
                            QString failureText);
    void finished(int okCount, int failCount);

private:
    void begin(const QList<ProfileTask>& tasks);
    void startNextTask();
    void sendCurrentTask();
    void finishCurrentTask(bool ok, int status);
    void onCfgEvent(const CfgUiEvent& ev);
    bool eventMatchesCurrent(const CfgUiEvent& ev) const;
    void onTaskTimeout();
    // Drops the queued tasks for which `same` holds, then fails the current one.
    template <typename Pred>
    void dropQueuedThenFail(Pred same);
    void appendLog(const QString& text);

    quint64 generation = 0;
    UiStore* store;
    MeshHostWrapper* host;
    QList<ProfileTask> queue;
    QStringList taskIds;
    ProfileTask current;
    QString currentId;
    bool running = false;
    bool currentDone = true;
    int total = 0;
    int doneCount = 0;
    int okCount = 0;
    int failCount = 0;
    ui::DelayTimer timer;
    quint64 timeoutToken = 0;
    quint64 armedToken = 0;
    int taskTimeoutMs = 12000;
    int gattTaskTimeoutMs = 50000;
    int busyRetries = 0;
};
