#include "ui/commissioning/ProfileRunner.h"

#include <QDebug>
#include <QVariantMap>

#include "host/MeshHostWrapper.h"
#include "host/UiStore.h"
#include "mesh/Formatting.h"
#include "ui/commissioning/ProfilePlanning.h"
#include "ui/commissioning/ProfileTaskText.h"
#include "ui/commissioning/ProvisioningTexts.h"
#include "ui/common/WrapperCall.h"

namespace {

constexpr quint8 kStatusBusy = 0x0E;  // Temporarily Unable to Change State

// The configuration operation whose report ends a task; -1 for none.
int resultOperation(int type) {
    switch (type) {
    case ProfileTaskType::CompositionGet: return CfgOp::CompositionGet;
    case ProfileTaskType::AppKeyAdd: return CfgOp::AppKeyAdd;
    case ProfileTaskType::Bind: return CfgOp::ModelAppBind;
    case ProfileTaskType::SubAdd: return CfgOp::SubAdd;
    case ProfileTaskType::SubDel: return CfgOp::SubDelete;
    case ProfileTaskType::PubSet:
    case ProfileTaskType::PubClear: return CfgOp::PubSet;
    default: return -1;
    }
}

void sendRequest(MeshHostWrapper* host, const ProfileTask& t) {
    const int element = t.elementAddress;
    const uint model = t.modelId;
    switch (t.type) {
    case ProfileTaskType::CompositionGet: ui::invokeWrapper(host, "cfgCompositionGet"); break;
    case ProfileTaskType::AppKeyAdd: ui::invokeWrapper(host, "cfgAppKeyAdd", t.netKeyIndex, t.appKeyIndex); break;
    case ProfileTaskType::Bind: ui::invokeWrapper(host, "cfgModelAppBind", element, model, t.appKeyIndex); break;
    case ProfileTaskType::SubAdd: ui::invokeWrapper(host, "cfgModelSubAdd", element, model, int(t.address)); break;
    case ProfileTaskType::SubDel: ui::invokeWrapper(host, "cfgModelSubDel", element, model, int(t.address)); break;
    case ProfileTaskType::PubSet:
        ui::invokeWrapper(host, "cfgModelPubSet", element, model, int(t.address), t.appKeyIndex, int(t.ttl),
                          int(t.period), int(t.retransmit));
        break;
    case ProfileTaskType::PubClear: ui::invokeWrapper(host, "cfgModelPubClear", element, model); break;
    default: break;
    }
}

QString taskPlace(const ProfileTask& t) {
    return QStringLiteral("node %1 elem %2 model %3")
        .arg(formatHex16Text(t.unicast), formatHex16Text(t.elementAddress), formatHexAuto(t.modelId));
}

void dumpQueue(const QList<ProfileTask>& queue) {
    qDebug().noquote() << QStringLiteral("*** queue dump (%1 task%2)")
                              .arg(queue.size())
                              .arg(queue.size() == 1 ? QString() : QStringLiteral("s"));
    for (int i = 0; i < queue.size(); ++i)
        qDebug().noquote() << QStringLiteral("*** [%1] node=%2 elem=%3 model=%4")
                                  .arg(i)
                                  .arg(formatHex16Text(queue[i].unicast), formatHex16Text(queue[i].elementAddress),
                                       formatHexAuto(queue[i].modelId));
}

}  // namespace

ProfileRunner::ProfileRunner(UiStore* store, MeshHostWrapper* host, QObject* parent)
    : QObject(parent), store(store), host(host), timer(this, [this] { onTaskTimeout(); }) {
    qRegisterMetaType<ModelTarget>();
    qRegisterMetaType<QList<ModelTarget>>();
    qRegisterMetaType<MeshProfile>();
    if (!host) return;
    connect(host, &MeshHostWrapper::areaOperationsCancelled, this, &ProfileRunner::cancel);
    // Results come from the typed configuration events alone: a log line can
    // carry text that a peer controls.
    connect(host, &MeshHostWrapper::cfgUiEventReceived, this, &ProfileRunner::onCfgEvent);
}

void ProfileRunner::start(const QList<ProfileTask>& tasks) {
    if (running || tasks.isEmpty() || !host || !store) return;
    begin(tasks);
}

void ProfileRunner::startForNodes(const ConfigInputTable& placement, int netKeyIndex, int appKeyIndex) {
    if (running || placement.isEmpty() || !host || !store) return;
    begin(buildPlacementTasks(store, placement, host->defaultSettings(), netKeyIndex, appKeyIndex));
}

void ProfileRunner::startModels(QList<ModelTarget> targets, MeshProfile profile, int uiNetKeyIndex,
                                int uiAppKeyIndex) {
    if (running || targets.isEmpty() || !host || !store) return;
    begin(buildModelTargetTasks(store, targets, profile, uiNetKeyIndex, uiAppKeyIndex));
}

void ProfileRunner::begin(const QList<ProfileTask>& tasks) {
    queue = tasks;
    taskIds = profileTaskIds(tasks);
    currentId.clear();
    okCount = failCount = doneCount = 0;
    total = int(tasks.size());
    if (tasks.isEmpty()) return;
    running = true;
    emit started(total);
    startNextTask();
}

void ProfileRunner::startNextTask() {
    if (!running) return;
    if (queue.isEmpty()) {
        running = false;
        timer.stop();
        emit finished(okCount, failCount);
        return;
    }
    current = queue.takeFirst();
    currentId = taskIds.isEmpty() ? QString() : taskIds.takeFirst();
    currentDone = false;
    busyRetries = 0;
    sendCurrentTask();
}

void ProfileRunner::sendCurrentTask() {
    if (!host) return;
    armedToken = ++timeoutToken;
    const bool hasResult = resultOperation(current.type) >= 0;
    if (hasResult)
        timer.start(host->isGattMode() ? gattTaskTimeoutMs : taskTimeoutMs);
    else
        timer.stop();
    const QString text = profileTaskText(current);
    emit taskStarted(currentId, current.unicast, current.type, text);
    emit progress(doneCount, total, text);
    appendLog(QStringLiteral("Task %1/%2 START: %3").arg(doneCount + 1).arg(total).arg(text));
    if (current.type != ProfileTaskType::SelectNode && !hasResult) {
        // No request and no result belong to this task: it would hold the run for ever.
        finishCurrentTask(false, -1);
        return;
    }
    ui::invokeWrapper(host, "cfgSelectNode", int(current.unicast));
    if (current.type == ProfileTaskType::SelectNode) {
        finishCurrentTask(true, -1);
        return;
    }
    sendRequest(host, current);
}

void ProfileRunner::finishCurrentTask(bool ok, int status) {
    if (!running || currentDone) return;
    currentDone = true;
    ++timeoutToken;
    timer.stop();
    const int n = doneCount++;
    // With the node's answer when one came: refused with its status, or none at all.
    const QString failure = ok          ? QString()
                            : status < 0 ? profileTaskFailureText(current)
                                         : provtext::requestFailureText(profileTaskFailureText(current),
                                                                        QStringLiteral("status"), status);
    if (ok) {
        ++okCount;
    } else {
        ++failCount;
        emit taskFailed(failure);
    }
    emit taskFinished(currentId, ok, failure);
    emit taskFinishedDetail(currentId, current.unicast, current.type, current.elementAddress, current.modelId,
                            current.address, current.netKeyIndex, current.appKeyIndex, current.ttl, current.period,
                            current.retransmit, ok, failure);
    const QString text = profileTaskText(current);
    emit progress(doneCount, total, text + (ok ? QStringLiteral(" ✓") : QStringLiteral(" ✗")));
    const QString word = ok ? QStringLiteral("DONE") : QStringLiteral("FAIL");
    if (status < 0)
        appendLog(QStringLiteral("Task %1/%2 %3: %4").arg(n + 1).arg(total).arg(word, text));
    else
        appendLog(QStringLiteral("Task %1/%2 %3 (st=0x%4): %5")
                      .arg(n + 1)
                      .arg(total)
                      .arg(word, formatHexByte(quint8(status)), text));
    const quint64 gen = generation;
    ui::runAfter(this, kNextTaskDelayMs, [this, gen] {
        if (gen != generation) return;
        QMetaObject::invokeMethod(this, [this] { startNextTask(); }, Qt::QueuedConnection);
    });
}

bool ProfileRunner::eventMatchesCurrent(const CfgUiEvent& ev) const {
    if (ev.phase != CfgPhase::Done && ev.phase != CfgPhase::Fail) return false;
    if (ev.unicast != current.unicast) return false;
    const int op = resultOperation(current.type);
    if (op < 0 || ev.op != op) return false;
    // A report without element and model (a request the host refused) is
    // taken as it is; any other must be this task's.
    if (!isModelTaskType(current.type) || (ev.elementAddress == 0 && ev.modelId == 0)) return true;
    if (ev.elementAddress != current.elementAddress || ev.modelId != current.modelId) return false;
    switch (current.type) {
    case ProfileTaskType::Bind: return ev.appKeyIndex == current.appKeyIndex;
    case ProfileTaskType::SubAdd:
    case ProfileTaskType::SubDel: return quint16(ev.address) == current.address;
    default: return quint16(ev.address) == current.address && ev.appKeyIndex == current.appKeyIndex;
    }
}

void ProfileRunner::onCfgEvent(const CfgUiEvent& ev) {
    if (!running || currentDone || !eventMatchesCurrent(ev)) return;
    if (ev.phase == CfgPhase::Fail && ev.status == kStatusBusy && busyRetries < kBusyRetryLimit) {
        ++busyRetries;
        timer.stop();
        armedToken = ++timeoutToken;
        appendLog(QStringLiteral("Task busy, retry %1/%2: %3")
                      .arg(busyRetries)
                      .arg(kBusyRetryLimit)
                      .arg(profileTaskText(current)));
        const quint64 gen = generation;
        const quint64 token = timeoutToken;
        ui::runAfter(this, kBusyRetryDelayMs, [this, gen, token] {
            if (gen == generation && token == timeoutToken && running && !currentDone) sendCurrentTask();
        });
        return;
    }
    finishCurrentTask(ev.phase == CfgPhase::Done && ev.status == 0, ev.status);
}

void ProfileRunner::onTaskTimeout() {
    if (armedToken != timeoutToken) {
        qDebug().noquote() << QStringLiteral("*** armedTimeoutToken %1, timeoutToken %2")
                                  .arg(armedToken)
                                  .arg(timeoutToken);
        qDebug().noquote() << QStringLiteral("*** when performing %1").arg(taskPlace(current));
        return;
    }
    if (!running || currentDone) return;
    if (isModelTaskType(current.type)) {
        skipCurrentModel();
        return;
    }
    qDebug().noquote()
        << QStringLiteral("*** timeout on non-model task; skipping node %1").arg(formatHex16Text(current.unicast));
    skipCurrentNode();
}

template <typename Pred>
void ProfileRunner::dropQueuedThenFail(Pred same) {
    for (qsizetype i = queue.size() - 1; i >= 0; --i) {
        if (!same(queue[i])) continue;
        queue.removeAt(i);
        if (i < taskIds.size()) taskIds.removeAt(i);
    }
    finishCurrentTask(false, -1);
}

void ProfileRunner::skipCurrentNode() {
    if (!running || currentDone) return;
    const quint16 unicast = current.unicast;
    dropQueuedThenFail([unicast](const ProfileTask& t) { return t.unicast == unicast; });
}

void ProfileRunner::skipCurrentModel() {
    if (!running || currentDone) return;
    const ProfileTask c = current;
    const auto same = [c](const ProfileTask& t) {
        return t.unicast == c.unicast && t.elementAddress == c.elementAddress && t.modelId == c.modelId;
    };
    qDebug().noquote() << QStringLiteral("*** queue_ initial size %1").arg(queue.size());
    dumpQueue(queue);
    qDebug().noquote() << QStringLiteral("*** %1").arg(taskPlace(c));
    int removed = 0;
    for (const ProfileTask& t : queue)
        if (same(t)) {
            ++removed;
            qDebug().noquote() << QStringLiteral("*** Skipping %1").arg(taskPlace(t));
        }
    if (removed == 0)
        qDebug().noquote()
            << QStringLiteral("*** no queued follow-up tasks for %1 (current task only)").arg(taskPlace(c));
    // The trace after the removal shows the queue as the next task finds it.
    QList<ProfileTask> left;
    for (const ProfileTask& t : queue)
        if (!same(t)) left.append(t);
    qDebug().noquote() << QStringLiteral("*** queue_ new size %1").arg(left.size());
    dumpQueue(left);
    dropQueuedThenFail(same);
}

void ProfileRunner::cancel() {
    ++generation;
    if (!running) return;
    ++timeoutToken;
    running = false;
    currentDone = true;
    timer.stop();
    queue.clear();
    taskIds.clear();
    currentId.clear();
    emit finished(okCount, failCount);
}

void ProfileRunner::appendLog(const QString& text) {
    if (!store || text.isEmpty()) return;
    UiBusEvent e;
    e.kind = UiBusEvent::LogLine;
    e.payload = QVariantMap{{QStringLiteral("text"), QStringLiteral("[PROFILE] %1").arg(text)}};
    store->apply(e);
}
