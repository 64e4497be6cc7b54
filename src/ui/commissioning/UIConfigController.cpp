/*
 * Drives an assign run as a chain of ProfileRunner attempts and turns single configuration results
 * into a status text. startAssign stores the plan and launches the first attempt; the runner's
 * signals then collect results by task id, and onRunnerFinished cancels, schedules a retry or ends
 * the run. Successes add up across attempts, while failures are cleared when an attempt starts.
 * cancelAll raises the generation number so that a retry scheduled earlier is dropped.
 * Configuration events are left alone while the runner is busy.
 */
#include "ui/commissioning/UIConfigController.h"

#include <QMetaObject>

#include "host/MeshHostWrapper.h"
#include "host/MeshHostWrapperText.h"
#include "ui/commissioning/ProfileRunner.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/control/UIVendorController.h"

namespace {

const QChar kCheckMark(0x2713);
const QChar kCrossMark(0x2717);

// The configuration operations whose single results the status reports.
QString statusOperationName(quint8 op) {
    switch (op) {
    case CfgOp::ModelAppBind: return QStringLiteral("ModelAppBind");
    case CfgOp::ModelAppUnbind: return QStringLiteral("ModelAppUnbind");
    case CfgOp::SubAdd: return QStringLiteral("SubAdd");
    case CfgOp::SubDelete: return QStringLiteral("SubDelete");
    case 8: return QStringLiteral("SubDeleteAll");
    case CfgOp::PubSet: return QStringLiteral("PubSet");
    // An empty name makes handleCfgEvent ignore the operation.
    default: return {};
    }
}

}  // namespace

// Other methods use preConfig and runner without a null check, so both are created even without a
// host. preConfig is connected to the host's events first and therefore sees each one before
// handleCfgEvent does.
UIConfigController::UIConfigController(MeshHostWrapper* host, ComPortController* com, QObject* parent)
    : QObject(parent), host(host) {
    if (host) connect(host, &MeshHostWrapper::areaOperationsCancelled, this, &UIConfigController::cancelAll);
    vendorController = new UIVendorController(host, com, this);
    preConfig = new UIPreConfigController(host, this);
    if (host) {
        connect(host, &MeshHostWrapper::cfgUiEventReceived, preConfig, &UIPreConfigController::handleCfgEvent);
        connect(host, &MeshHostWrapper::cfgUiEventReceived, this, &UIConfigController::handleCfgEvent);
    }
    connect(preConfig, &UIPreConfigController::stateChanged, this, &UIConfigController::initiateStateChanged);
    connect(preConfig, &UIPreConfigController::statusTextChanged, this,
            &UIConfigController::initiateStatusTextChanged);

    runner = new ProfileRunner(host ? host->uiStore() : nullptr, host, this);
    connect(runner, &ProfileRunner::started, this, &UIConfigController::onRunnerStarted);
    connect(runner, &ProfileRunner::taskStarted, this,
            [this](const QString& id, int, int, const QString& text) { onTaskStarted(id, text); });
    connect(runner, &ProfileRunner::taskFinished, this, &UIConfigController::onTaskFinished);
    connect(runner, &ProfileRunner::progress, this, &UIConfigController::onProgress);
    connect(runner, &ProfileRunner::finished, this, &UIConfigController::onRunnerFinished);
}

// Between two attempts the runner is idle, so retryPending keeps the run active until the
// scheduled retry fires.
bool UIConfigController::isAssignActive() const { return retryPending || (runner && runner->isRunning()); }

void UIConfigController::startAssign(const ConfigInputTable& plan, ConnectionCheck check, int netKey, int appKey) {
    if (!runner) return;
    if (retryPending) {
        // The scheduled shot finds the cancel and stops.
        retryPending = false;
        cancelRequested = true;
        retryCount = 0;
        setAssignStatusText(QStringLiteral("Assign canceled."));
        emit assignStateChanged();
        return;
    }
    if (runner->isRunning()) {
        // The runner's finished signal ends the run as cancelled.
        cancelRequested = true;
        // Queued, so the cancel runs from the event loop after this call has returned. The flag is
        // set beforehand because onRunnerFinished reads it to tell a cancel from a failure.
        QMetaObject::invokeMethod(runner, &ProfileRunner::cancel, Qt::QueuedConnection);
        return;
    }
    // Checked before anything is reset, so a refusal leaves the last run's results and status in
    // place. An empty check also refuses.
    if (!check || !check()) return;
    assignPlan = plan;
    ensureConnected = std::move(check);
    netKeyIndex = netKey;
    appKeyIndex = appKey;
    failedTasks.clear();
    taskLabels.clear();
    taskOrder.clear();
    succeededTasks.clear();
    succeededCount = 0;
    // Zero lets onRunnerStarted take the total from the new run's first attempt.
    totalTasks = 0;
    retryCount = 0;
    retryPending = false;
    cancelRequested = false;
    setConfigStatus(QString(), false);
    setAssignStatusText(QStringLiteral("Starting assign..."));
    emit assignProgressChanged(0, 0);
    emit assignStateChanged();
    // A run that starts nothing ends at once, so no caller is left with
    // "Starting assign..." for ever.
    if (!launchAssignAttempt()) {
        endRun(0);
        emit assignStateChanged();
    }
}

// False tells the caller that no attempt is under way and that it must end the run itself. The
// connection is checked again here because retries come through this method too.
bool UIConfigController::launchAssignAttempt() {
    retryPending = false;
    if (!runner || assignPlan.isEmpty()) return false;
    if (ensureConnected && !ensureConnected()) return false;
    runner->startForNodes(assignPlan, netKeyIndex, appKeyIndex);
    return runner->isRunning();
}

void UIConfigController::onRunnerStarted(int count) {
    failedTasks.clear();  // each attempt judges its failures anew
    // Only the first count is kept: if the first attempt announces 10 tasks and a retry announces
    // 2, progress still counts towards 10.
    if (totalTasks <= 0) totalTasks = count;
    if (totalTasks > 0) setAssignStatusText(QStringLiteral("Task 1/%1").arg(totalTasks));
    emit assignProgressChanged(succeededCount, totalTasks);
    emit assignStateChanged();
}

void UIConfigController::onTaskStarted(const QString& taskId, const QString& text) {
    if (taskId.isEmpty()) return;
    // A task that starts again in a retry keeps its first place in the order; only its label is
    // replaced.
    if (!taskLabels.contains(taskId)) taskOrder.append(taskId);
    taskLabels.insert(taskId, text.trimmed());
}

void UIConfigController::onProgress(int done, int total, const QString& text) {
    // The runner echoes each result as a progress text; those are not steps.
    if (text.endsWith(kCheckMark) || text.endsWith(kCrossMark)) return;
    const int n = totalTasks > 0 ? totalTasks : total;
    if (n <= 0) return;
    // The step under way is one past those done, kept within the total: 0 of 5 done shows Task
    // 1/5, and 5 of 5 shows Task 5/5, not 6/5.
    const int number = qMax(1, qMin(done + 1, n));
    const QString trimmed = text.trimmed();
    setAssignStatusText(trimmed.isEmpty() ? QStringLiteral("Task %1/%2").arg(number).arg(n)
                                          : QStringLiteral("Task %1/%2: %3").arg(number).arg(n).arg(trimmed));
    emit assignStateChanged();
}

void UIConfigController::onTaskFinished(const QString& taskId, bool ok, const QString& failureText) {
    if (!taskId.isEmpty()) {
        if (ok) {
            // A set, so a task that succeeds again in a retry is counted once.
            succeededTasks.insert(taskId);
            failedTasks.remove(taskId);
        } else if (!failureText.isEmpty()) {
            failedTasks.insert(taskId, failureText);
        }
    }
    succeededCount = int(succeededTasks.size());
    emit assignProgressChanged(succeededCount, totalTasks);
}

void UIConfigController::onRunnerFinished(int ok, int failed) {
    // Tested before the failure count, so a cancelled run is not retried. This path emits no
    // assignFinished.
    if (cancelRequested) {
        cancelRequested = false;
        retryPending = false;
        retryCount = 0;
        setAssignStatusText(QStringLiteral("Assign canceled."));
    } else if (failed > 0 && retryCount < kMaxRetries) {
        ++retryCount;
        retryPending = true;
        setAssignStatusText(QStringLiteral("Retrying assign (%1/%2)... Successful %3/%4")
                                .arg(retryCount)
                                .arg(kMaxRetries)
                                .arg(succeededCount)
                                .arg(totalTasks));
        emit assignStateChanged();
        const quint64 scheduled = generation;
        // Scheduled instead of called directly, so the runner is not started again from inside its
        // own finished signal. The generation is captured by value to compare when the shot fires.
        ui::runAfter(this, 0, [this, scheduled] { onRetryShot(scheduled); });
        return;
    } else {
        const int all = totalTasks > 0 ? totalTasks : ok + failed;
        // Whatever has not succeeded counts as failed: 7 successes out of 10 give 3. The runner's
        // own counts cover the last attempt and serve only when no total is known.
        endRun(qMax(0, all - succeededCount));
    }
    emit assignStateChanged();
}

void UIConfigController::onRetryShot(quint64 scheduledGeneration) {
    // cancelAll ran after this shot was scheduled, so the shot must not touch the state or emit
    // anything.
    if (scheduledGeneration != generation) return;
    if (cancelRequested) {
        retryPending = false;
        retryCount = 0;
        setAssignStatusText(QStringLiteral("Assign canceled."));
    } else {
        // After a successful launch the runner's signals carry the run on. A failed launch ends it
        // without using up the remaining retries.
        if (launchAssignAttempt()) return;
        endRun(totalTasks > 0 ? qMax(0, totalTasks - succeededCount) : 0);
    }
    emit assignStateChanged();
}

void UIConfigController::endRun(int failedCount) {
    // The summary goes first because it clears the retry and cancel flags, so slots on
    // assignFinished find them already reset.
    publishAssignSummary(succeededCount, failedCount);
    emit assignFinished(succeededCount, failedCount);
}

void UIConfigController::publishAssignSummary(int succeeded, int failed) {
    retryPending = false;
    cancelRequested = false;
    retryCount = 0;
    QStringList successful;
    QStringList failedTexts;
    // taskOrder supplies the start order, which the hash and the set lack. Success is tested
    // first, so a task that succeeded in one attempt and failed in another is listed as
    // successful.
    for (const QString& id : std::as_const(taskOrder)) {
        const QString label = taskLabels.value(id, id);
        if (succeededTasks.contains(id)) {
            successful << label;
        } else if (failedTasks.contains(id)) {
            const QString why = failedTasks.value(id).trimmed();
            failedTexts << (why.isEmpty() || why == label ? label : QStringLiteral("%1 - %2").arg(label, why));
        }
    }
    setAssignStatusText(QStringLiteral("%1 successful, %2 failed").arg(succeeded).arg(failed));
    emit assignSummaryChanged(succeeded, failed, successful, failedTexts);
    emit assignProgressChanged(succeededCount, totalTasks);
}

void UIConfigController::setAssignStatusText(const QString& text) {
    if (text == assignStatusText) return;
    assignStatusText = text;
    emit assignStatusTextChanged(text);
}

void UIConfigController::cancelAll() {
    // Raised first, so a retry already scheduled finds a different number and does nothing.
    ++generation;
    configStatusTimer.stop();
    retryPending = false;
    cancelRequested = true;
    preConfig->cancel();
    runner->cancel();
    // A finished signal emitted during runner->cancel() clears cancelRequested in
    // onRunnerFinished. Setting the flags again makes a finish that arrives later still count as
    // cancelled; startAssign clears the flag for the next run.
    retryPending = false;
    cancelRequested = true;
}

void UIConfigController::handleCfgEvent(CfgUiEvent ev) {
    // Results that belong to an assign run are the runner's.
    if (runner->isRunning()) return;
    // Only a final phase gives a status; events in other phases are passed over.
    if (ev.phase != CfgPhase::Done && ev.phase != CfgPhase::Fail) return;
    const QString name = statusOperationName(ev.op);
    if (name.isEmpty()) return;
    const QString detail = cfgResultText(ev).trimmed();
    const auto withDetail = [&detail](QString text) {
        return detail.isEmpty() ? text : text + QLatin1Char(' ') + detail;
    };
    // A failed request and an answer with a nonzero status are both errors but read differently:
    // status 5 on SubAdd gives "SubAdd 0x05", followed by the detail if there is one.
    if (ev.phase == CfgPhase::Fail)
        setConfigStatus(withDetail(name + QStringLiteral(" ") + kCrossMark + QStringLiteral(" failed")), true);
    else if (ev.status != 0)
        setConfigStatus(withDetail(name + QStringLiteral(" 0x%1").arg(ev.status, 2, 16, QLatin1Char('0'))), true);
    else
        setConfigStatus(name + QLatin1Char(' ') + kCheckMark, false);
}

void UIConfigController::setConfigStatus(const QString& text, bool isError) {
    // Compared before the fields are overwritten. The timer restarts even for an unchanged text,
    // so a repeated result stays visible for the full 6000 ms again, without a second signal.
    const bool changed = text != configStatusText || isError != configStatusIsError;
    configStatusText = text;
    configStatusIsError = isError;
    if (text.isEmpty())
        configStatusTimer.stop();
    else
        configStatusTimer.start(kConfigStatusClearMs);
    if (changed) emit configStatusChanged(text, isError);
}
