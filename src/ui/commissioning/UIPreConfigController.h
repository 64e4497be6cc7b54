#pragma once
// Brings freshly provisioned nodes into a usable state, one node at a time:
// in GATT mode it connects the GATT proxy to the node first, then reads the
// node's composition, in GATT mode makes sure its proxy feature is on, and
// adds the run's application key. Requests go to the wrapper by slot name;
// results are taken from its configuration events. GUI thread only.
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

#include "host/HostMetaTypes.h"

class MeshHostWrapper;

enum class PreConfigStep {
    Idle = 0,
    OpenGattProxy = 1,
    AppKeyAdd = 2,
    CompositionGet = 3,
    GattProxyGet = 4,
    GattProxySet = 5,
};

struct PreConfigQueueEntry {
    int unicast = 0;
    bool startAtAppKey = false;  // the composition is known: begin at AppKey Add
};

class UIPreConfigController : public QObject {
    Q_OBJECT
public:
    static constexpr int kPostSelectDelayMs = 300;
    static constexpr int kCompositionRetryDelayMs = 1000;
    static constexpr int kCompositionAttempts = 3;
    static constexpr int kProxyStepDelayMs = 500;
    static constexpr int kAppKeyAddDelayMs = 2000;
    static constexpr int kProxyOpenAttempts = 4;
    static constexpr int kProxyRetryDelayMs = 2000;
    // Bounds of the waits: one proxy connection attempt, one request's result.
    // The result's bound lies above the configuration client's own longest
    // wait (a segmented request over a GATT proxy: 4 x 10 s), so a node that
    // does not answer is reported as such by the host, not as a silent host.
    static constexpr int kProxyOpenTimeoutMs = 20000;
    static constexpr int kResultTimeoutMs = 45000;

    explicit UIPreConfigController(MeshHostWrapper* host, QObject* parent = nullptr);

    // Queues every unicast above 0 that is not waiting yet, in list order.
    void enqueueSelectedNodes(QList<int> unicasts);
    void enqueueNode(int unicast, bool startAtAppKey);
    void setNetKeyIndex(int index) { netKeyIndex = index; }
    void setAppKeyIndex(int index) { appKeyIndex = index; }

    PreConfigStep currentStep() const { return step; }
    int queueLength() const { return int(queue.size()); }
    int currentNode() const { return currentUnicast; }
    QString currentStatusText() const { return statusText; }
    // Why the last node that failed failed, in words for its cell and the status line.
    QString lastFailureReason() const { return failureReason; }
    // That reason, else `fallback` (a status text) when there is none.
    QString failureReasonOr(const QString& fallback) const { return failureReason.isEmpty() ? fallback : failureReason; }
    bool isBusy() const { return step != PreConfigStep::Idle || !queue.isEmpty(); }

public slots:
    void startNextIfIdle();
    void cancel();
    void handleCfgEvent(CfgUiEvent ev);
    // Log lines carry text that a peer can shape; results are taken from the
    // typed configuration events alone, so a line never moves a step on.
    void handleCfgLogLine(QString line);

signals:
    void stateChanged();
    void statusTextChanged(QString text);
    void runFinished(bool ok);
    void nodeStarted(int unicast);
    void nodeFinished(int unicast, bool ok);
    void compositionStarted(int unicast, QString text);
    void compositionFinished(int unicast, bool ok, QString text);
    void appKeyAddStarted(int unicast, QString text);
    void appKeyAddFinished(int unicast, bool ok, QString text);

private:
    void setStatus(const QString& text);
    void setNodeStatus(const QString& what);
    void openGattProxy();
    void onProxyIo(quint64 token, bool opened);
    void beginNode();
    // Runs `work` after `ms` while the controller is still in `expected` for the same run.
    void after(int ms, PreConfigStep expected, std::function<void()> work);
    void scheduleCompositionGet(int delayMs, const QString& reason, bool retry);
    void onCompositionResult(bool ok, quint8 status, bool timedOut = false);
    void scheduleProxyRequest(PreConfigStep proxyStep, const QString& reason);
    void onProxyResult(PreConfigStep proxyStep, bool ok, quint8 state);
    void startAppKeyAdd(const QString& reason);
    void onAppKeyAddResult(bool ok, quint8 status, bool timedOut = false);
    // Every request sent waits for its result for kResultTimeoutMs at most.
    void armResultTimeout();
    void onResultTimeout();
    void failNode(const QString& text);
    void endQueueAfterFailure();
    void dropIoConnection();
    void log(const QString& text) const;

    quint64 generation = 0;
    MeshHostWrapper* host;
    QList<PreConfigQueueEntry> queue;
    QSet<int> queuedUnicasts;
    int currentUnicast = 0;
    bool currentStartAtAppKey = false;
    PreConfigStep step = PreConfigStep::Idle;
    QString statusText;
    QString failureReason;
    bool runActive = false;
    bool anyFailed = false;
    bool runResult = false;
    int compositionAttempt = 0;
    bool compositionRetryPending = false;
    int netKeyIndex = 0;
    int appKeyIndex = 0;
    int proxyAttempt = 0;
    quint64 proxyToken = 0;
    quint64 resultToken = 0;
    QMetaObject::Connection ioConnection;
};
