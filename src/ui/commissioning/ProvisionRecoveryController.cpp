/*
 * Resumes the setup of a node at the stage stored in its recovery record. retry() loads the record
 * into current, and startConfiguration() picks the step: composition and key go through the
 * pre-configuration queue, model binding through the profile runner, and the settings stage comes
 * last. Handlers drop results that no longer concern the busy run; the others lead on through
 * advanceTo() or end the run through fail(). Both of these save the record and continue only once
 * onWriteFinished() sees the answer. cancel() raises generation, so that waits left from an
 * earlier run lapse.
 */
#include "ui/commissioning/ProvisionRecoveryController.h"

#include <QDateTime>

#include <algorithm>
#include <memory>

#include "host/MeshHostWrapper.h"
#include "mesh/Formatting.h"
#include "storage/DeviceSettingDefinitions.h"
#include "ui/commissioning/DelayTimer.h"
#include "ui/commissioning/ProfilePlanning.h"
#include "ui/commissioning/ProfileRunner.h"
#include "ui/commissioning/SettingsTask.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/common/ComPortController.h"
#include "ui/common/WrapperCall.h"

namespace {

std::string nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

// Plain arithmetic, so the stages have to be numbered in the order they run. The result is not
// checked against the named stages; startConfiguration() reports a value it has no step for.
ProvisionRecoveryStage nextStage(ProvisionRecoveryStage stage) {
    return static_cast<ProvisionRecoveryStage>(static_cast<quint8>(stage) + 1);
}

// The commissioning profile: bind every configurable model, nothing more.
MeshProfile defaultProfile() {
    // The key indexes stay at -1, which makes the task builder use the indexes passed to it, here
    // those of the recovery record.
    MeshProfile p;
    p.subscribe = false;
    p.publish = false;
    return p;
}

}  // namespace

QString provisionRecoveryStageName(ProvisionRecoveryStage stage) {
    switch (stage) {
    case ProvisionRecoveryStage::Composition: return QStringLiteral("Composition");
    case ProvisionRecoveryStage::AppKey: return QStringLiteral("AppKey");
    case ProvisionRecoveryStage::Configuration: return QStringLiteral("Configuration");
    case ProvisionRecoveryStage::Settings: return QStringLiteral("Settings");
    }
    // Reached only by a value that names none of the stages above.
    return QStringLiteral("Setup");
}

ProvisionRecoveryController::ProvisionRecoveryController(MeshHostWrapper* host, ComPortController* com,
                                                         QObject* parent)
    : QObject(parent),
      host(host),
      com(com),
      preConfig(new UIPreConfigController(host, this)),
      runner(new ProfileRunner(host ? host->uiStore() : nullptr, host, this)) {
    current.motionSensorSensitivity = 5;
    qRegisterMetaType<ProvisionRecoveryStage>();
    if (host) {
        // Results come from the typed configuration events alone.
        connect(host, &MeshHostWrapper::cfgUiEventReceived, preConfig, &UIPreConfigController::handleCfgEvent);
        connect(host, &MeshHostWrapper::provisionRecoveriesChanged, this, &ProvisionRecoveryController::recordsChanged);
        connect(host, &MeshHostWrapper::areaOperationsCancelled, this, &ProvisionRecoveryController::cancel);
        connect(host, &MeshHostWrapper::genericUiEventReceived, this, &ProvisionRecoveryController::onGenericEvent);
        connect(host, &MeshHostWrapper::sensorUiEventReceived, this, &ProvisionRecoveryController::onSensorEvent);
        // canRetry() depends on the backend, the connection and the dongle, so their changes are
        // passed on as recordsChanged to let listeners ask again.
        connect(host, &MeshHostWrapper::backendStateChanged, this, &ProvisionRecoveryController::recordsChanged);
        connect(host, &MeshHostWrapper::ioStateChanged, this, &ProvisionRecoveryController::recordsChanged);
        connect(host, &MeshHostWrapper::provisionRecoveryWriteFinished, this,
                &ProvisionRecoveryController::onWriteFinished);
    }
    if (com) connect(com, &ComPortController::dongleStateChanged, this, &ProvisionRecoveryController::recordsChanged);
    connect(preConfig, &UIPreConfigController::compositionFinished, this,
            &ProvisionRecoveryController::onCompositionFinished);
    connect(preConfig, &UIPreConfigController::appKeyAddFinished, this,
            &ProvisionRecoveryController::onAppKeyAddFinished);
    connect(runner, &ProfileRunner::finished, this, &ProvisionRecoveryController::onRunnerFinished);
}

// Returns a copy and a found flag: an edit lasts only if the caller saves the copy. Without a
// host, or for an address of 0 or below, nothing is found.
std::pair<ProvisionRecoveryRecord, bool> ProvisionRecoveryController::recordFor(int unicast) const {
    if (!host || unicast <= 0) return {{}, false};
    for (const ProvisionRecoveryRecord& r : host->provisionRecoveries())
        if (r.unicast == quint16(unicast)) return {r, true};
    return {{}, false};
}

// One run at a time. In GATT mode the backend alone is enough; otherwise the dongle must be
// connected too.
bool ProvisionRecoveryController::canRetry() const {
    if (busy || !host || !host->isBackendRunning()) return false;
    return host->isGattMode() || (com && com->isConnected());
}

void ProvisionRecoveryController::reloadForCurrentArea() {
    if (host) host->requestProvisionRecoveries();
}

void ProvisionRecoveryController::saveInitialRecord(int unicast, const QString& deviceUuidHex, int applicationId,
                                                    quint16 netKeyIndex, quint16 appKeyIndex) {
    // Input out of range is dropped without a signal, and so is a UUID text that hexToBytes()
    // rejects: no record is written then.
    if (!host || unicast <= 0 || unicast > 0xFFFF || applicationId < 1 || applicationId > 3) return;
    ProvisionRecoveryRecord r;
    if (!hexToBytes(deviceUuidHex, r.deviceUuid)) return;
    r.unicast = quint16(unicast);
    r.applicationId = applicationId;
    r.netKeyIndex = netKeyIndex;
    r.appKeyIndex = appKeyIndex;
    r.stage = ProvisionRecoveryStage::Composition;
    r.updatedAt = nowText();
    const DeviceSettingValues values = commissioningSettings(host);
    r.lightOnPowerUp = values[8];
    r.motionSensorSensitivity = values[0];
    host->saveProvisionRecovery(r);
}

// Edits the stored record only: current and the awaited write stay untouched, and without a record
// for the node nothing happens.
void ProvisionRecoveryController::markStageDone(int unicast, ProvisionRecoveryStage stage) {
    auto [record, found] = recordFor(unicast);
    if (!found) return;
    record.stage = nextStage(stage);
    record.lastError.clear();
    record.updatedAt = nowText();
    host->saveProvisionRecovery(record);
}

void ProvisionRecoveryController::setStageError(int unicast, ProvisionRecoveryStage stage, const QString& error) {
    auto [record, found] = recordFor(unicast);
    if (!found) return;
    record.stage = stage;
    record.lastError = error.toStdString();
    record.updatedAt = nowText();
    host->saveProvisionRecovery(record);
}

// Signals only on a real change. recordsChanged follows because canRetry() gives a different
// answer once busy flips.
void ProvisionRecoveryController::setBusy(bool b) {
    if (busy == b) return;
    busy = b;
    emit busyChanged(b);
    emit recordsChanged();
}

// Requires a host. The continuation and the awaited stage are set before the request, so even an
// answer given during the call finds them. There is one slot: a second save replaces a
// continuation still waiting.
void ProvisionRecoveryController::saveCurrent(const ProvisionRecoveryRecord& record,
                                              std::function<void(bool)> continuation) {
    current = record;
    current.updatedAt = nowText();
    awaitingWrite = true;
    awaitedStage = static_cast<quint8>(current.stage);
    writeContinuation = std::move(continuation);
    host->saveProvisionRecovery(current);
}

void ProvisionRecoveryController::onWriteFinished(int unicast, int stage, bool ok, bool removed) {
    // The answer to deleteRecord() is handled first and ends the run: success reports completion,
    // failure goes through fail(), which stores the error and frees the controller after its own
    // write.
    if (removed && pendingDeleteUnicast != 0 && unicast == pendingDeleteUnicast) {
        pendingDeleteUnicast = 0;
        if (ok) {
            emit recoveryCompleted(unicast);
            setBusy(false);
        } else {
            fail(QStringLiteral("Unable to clear the recovery record."));
        }
        return;
    }
    // The add-device panel's own writes arrive here too.
    if (!awaitingWrite || unicast != current.unicast || stage != awaitedStage) return;
    // The wait is closed and the continuation moved out before it runs, because it may save again:
    // after a failed write advanceTo() calls fail(), which sets a new continuation that clearing
    // afterwards would wipe out.
    awaitingWrite = false;
    auto continuation = std::exchange(writeContinuation, {});
    if (continuation) continuation(ok);
}

void ProvisionRecoveryController::retry(int unicast) {
    if (!canRetry()) return;
    auto [record, found] = recordFor(unicast);
    if (!found) return;
    current = record;
    current.lastError.clear();
    // Busy must be set before the first step. Without GATT, configureNode() runs inside this very
    // call and returns at once when the controller is not busy.
    setBusy(true);
    startConfiguration();
}

void ProvisionRecoveryController::startConfiguration() {
    const ProvisionRecoveryStage stage = current.stage;
    emit stageStarted(current.unicast, stage);
    switch (stage) {
    case ProvisionRecoveryStage::Composition:
    case ProvisionRecoveryStage::AppKey:
        // Both stages use the same queue, so the key indexes are set before the node enters it,
        // also when the run starts at Composition: AppKey Add follows there without another call
        // from here.
        preConfig->setNetKeyIndex(current.netKeyIndex);
        preConfig->setAppKeyIndex(current.appKeyIndex);
        preConfig->enqueueNode(current.unicast, stage == ProvisionRecoveryStage::AppKey);
        return;
    case ProvisionRecoveryStage::Configuration:
        openNodeThen([this](bool opened) { configureNode(opened); });
        return;
    case ProvisionRecoveryStage::Settings: startSettings(); return;
    }
    // No step belongs to this stage: say so and stay free for the next retry.
    emit stageFinished(current.unicast, stage, false, QStringLiteral("The recovery stage is unknown."));
    setBusy(false);
}

// Calls the continuation at once without GATT. Otherwise it opens the proxy, waits for the
// transition to end, then for the proxy filter, and passes on whether both succeeded. After a
// cancel the continuation is not called at all.
void ProvisionRecoveryController::openNodeThen(std::function<void(bool)> continuation) {
    if (!host->isGattMode()) {
        continuation(true);
        return;
    }
    // Shared by the lambdas below, which outlive this function. The slot also needs the connection
    // that connect() returns only after the slot has been built.
    struct Wait {
        bool done = false;
        QMetaObject::Connection connection;
    };
    auto wait = std::make_shared<Wait>();
    const int unicast = current.unicast;
    // A cancelled run's wait must not step into the next run, and the wait
    // ends once: with the proxy's answer or with the time-out.
    const int gen = generation;
    // The timer is not stopped on success; it finds done set and does nothing. Likewise a filter
    // answer that comes after the time-out is ignored.
    auto finish = [this, gen, wait, continuation](bool ok) {
        if (wait->done) return;
        wait->done = true;
        disconnect(wait->connection);
        if (gen == generation) continuation(ok);
    };
    // The wrapper announces the end of the attempt before it records the
    // outcome: whether the node is open is read once that handler is done.
    auto readOutcome = [this, unicast, finish] {
        if (host->isIoOpen())
            host->ensureGattProxyFilterReady(unicast, finish);
        else
            finish(false);
    };
    // Connected before the proxy is asked to open, so that a quick answer is not missed. Only the
    // first end of a transition counts, since the slot disconnects itself.
    wait->connection = connect(host, &MeshHostWrapper::ioTransitionStateChanged, this,
                               [this, wait, readOutcome](bool pending) {
                                   if (pending) return;
                                   disconnect(wait->connection);
                                   QMetaObject::invokeMethod(this, readOutcome, Qt::QueuedConnection);
                               });
    ui::runAfter(this, kProxyWaitMs, [finish] { finish(false); });
    ui::invokeWrapper(host, "openGattProxy", unicast);
}

void ProvisionRecoveryController::onCompositionFinished(int unicast, bool ok, const QString& statusText) {
    if (!busy || unicast != current.unicast) return;
    const QString text = ok ? statusText : preConfig->failureReasonOr(statusText);
    if (current.stage == ProvisionRecoveryStage::AppKey && !ok) {
        // The GATT proxy could not be opened before AppKey Add: no AppKey
        // result will follow, so the stage ends here.
        fail(text.isEmpty() ? QStringLiteral("AppKey Add failed.") : text);
        return;
    }
    // A good composition result during the AppKey stage needs no action: that stage is decided by
    // onAppKeyAddFinished().
    if (current.stage != ProvisionRecoveryStage::Composition) return;
    if (!ok) {
        fail(text.isEmpty() ? QStringLiteral("Composition failed.") : text);
        return;
    }
    current.stage = ProvisionRecoveryStage::AppKey;
    current.lastError.clear();
    current.updatedAt = nowText();
    // The pre-configuration queue goes on with AppKey Add by itself, so this
    // change is not waited for.
    host->saveProvisionRecovery(current);
    emit stageFinished(unicast, ProvisionRecoveryStage::Composition, true, QString());
    emit stageStarted(unicast, ProvisionRecoveryStage::AppKey);
}

void ProvisionRecoveryController::onAppKeyAddFinished(int unicast, bool ok, const QString& statusText) {
    if (!busy || unicast != current.unicast) return;
    if (ok) {
        advanceTo(ProvisionRecoveryStage::Configuration);
        return;
    }
    const QString text = preConfig->failureReasonOr(statusText);
    fail(text.isEmpty() ? QStringLiteral("AppKey Add failed.") : text);
}

void ProvisionRecoveryController::configureNode(bool opened) {
    if (!busy || current.stage != ProvisionRecoveryStage::Configuration) return;
    if (!opened) {
        fail(QStringLiteral("Unable to open the node for configuration."));
        return;
    }
    const QList<UiNodeDetails>& nodes = host->nodesSnapshot();
    // A node without elements counts as unknown, which keeps a missing composition apart from a
    // composition that has no models to configure.
    const bool known = std::any_of(nodes.begin(), nodes.end(), [this](const UiNodeDetails& n) {
        return n.unicast == current.unicast && !n.elements.isEmpty();
    });
    if (!known) {
        fail(QStringLiteral("The node composition is unavailable."));
        return;
    }
    if (!nodeHasModels(nodes, current.unicast)) {
        fail(noModelsReason());
        return;
    }
    QList<ProfileTask> tasks = buildProfileTasks(host->uiStore(), {current.unicast}, defaultProfile(),
                                                 current.netKeyIndex, current.appKeyIndex);
    // The key went in at the AppKey stage.
    tasks.removeIf([](const ProfileTask& t) { return t.type == ProfileTaskType::AppKeyAdd; });
    // The runner ignores an empty list and would not report an end, so a node with nothing to bind
    // moves on directly.
    if (tasks.isEmpty())
        advanceTo(ProvisionRecoveryStage::Settings);
    else
        runner->start(tasks);
}

void ProvisionRecoveryController::onRunnerFinished(int, int failCount) {
    // cancel() clears busy before it stops the runner, so an end reported from there changes
    // nothing. One failed task is enough to stay at this stage, and the next retry builds the
    // whole list again.
    if (!busy || current.stage != ProvisionRecoveryStage::Configuration) return;
    if (failCount == 0)
        advanceTo(ProvisionRecoveryStage::Settings);
    else
        fail(QStringLiteral("%1 configuration task(s) failed.").arg(failCount));
}

// Saves the new stage first and starts its step only after the write succeeded, so the stored
// record is not behind the work being done.
void ProvisionRecoveryController::advanceTo(ProvisionRecoveryStage stage) {
    const ProvisionRecoveryStage before = current.stage;
    ProvisionRecoveryRecord next = current;
    next.stage = stage;
    next.lastError.clear();
    saveCurrent(next, [this, before, stage](bool ok) {
        if (!ok) {
            // saveCurrent() has already put the new stage into current. Going back makes fail()
            // store the error under the old stage, where the next retry resumes.
            current.stage = before;
            fail(QStringLiteral("Unable to save the recovery stage."));
            return;
        }
        emit stageFinished(current.unicast, before, true, QString());
        if (stage != ProvisionRecoveryStage::Configuration) {
            startConfiguration();
            return;
        }
        // Configuration plans from the snapshot: wait for one that holds the
        // node's composition and key, or a second at most.
        struct Wait {
            bool done = false;
            QMetaObject::Connection connection;
        };
        auto wait = std::make_shared<Wait>();
        const int gen = generation;
        // Called by the first snapshot change or by the timer, whichever comes first; done stops
        // the second call. The snapshot is not looked at here: configureNode() checks that the
        // node has elements.
        auto proceed = [this, wait, gen] {
            if (wait->done || !busy || gen != generation) return;
            wait->done = true;
            disconnect(wait->connection);
            startConfiguration();
        };
        wait->connection = connect(host, &MeshHostWrapper::nodesSnapshotChanged, this, proceed);
        host->requestNodesSnapshot();
        ui::runAfter(this, kSnapshotWaitMs, proceed);
    });
}

// Keeps the stage, so a later retry starts at the step that failed. The failure is reported
// whether or not the record could be written, and the controller stays busy until that answer
// arrives.
void ProvisionRecoveryController::fail(const QString& text) {
    ProvisionRecoveryRecord failed = current;
    failed.lastError = text.toStdString();
    saveCurrent(failed, [this, text](bool) {
        emit stageFinished(current.unicast, current.stage, false, text);
        setBusy(false);
    });
}

// The order matters: generation and busy change first, so results that arrive while the queue and
// the runner are being stopped are dropped by the handlers. Clearing the write fields then makes
// late write or delete answers do nothing. The record is left as last saved.
void ProvisionRecoveryController::cancel() {
    ++generation;
    setBusy(false);
    preConfig->cancel();
    if (runner->isRunning()) runner->cancel();
    awaitingWrite = false;
    pendingDeleteUnicast = 0;
    writeContinuation = {};
}

void ProvisionRecoveryController::deleteRecord() {
    // Set before the request so that onWriteFinished() can recognise the answer; 0 means that no
    // deletion is pending.
    pendingDeleteUnicast = current.unicast;
    if (host && current.unicast != 0) host->deleteProvisionRecovery(current.unicast);
}
