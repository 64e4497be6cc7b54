// The settings step of a commissioned row: the light's On Power Up state or
// the motion sensor's sensitivity, with a time-out and a Retry.
#include <QDebug>
#include <QMetaObject>

#include <memory>

#include "host/MeshHostWrapper.h"
#include "ui/commissioning/DelayTimer.h"
#include "ui/commissioning/ProfileRunner.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/commissioning/UIProvController.h"
#include "ui/commissioning/UnprovDevicesModel.h"
#include "ui/common/WrapperCall.h"
#include "ui/control/RequestOutcome.h"

namespace {

using Col = UnprovDevicesModel::Column;
using Stage = ProvisionRecoveryStage;

// Applies to each wait, not to the whole step. A sensor reached over GATT can wait three times,
// for the proxy, the descriptors and the setting, and so take up to 27 s before it fails.
constexpr int kSettingsTimeoutMs = 9000;

QString hex4(int value) { return QString::number(value & 0xFFFF, 16).rightJustified(4, u'0'); }
// What a settings step that got no answer waited for.
QString settingsTimeoutText(int kind) {
    const QString setting = kind == SettingsTask::OnPowerUp ? QStringLiteral("On Power Up")
                                                            : QStringLiteral("sensor sensitivity");
    // For On Power Up this reads "No answer from the node within 9 s (On Power Up)."
    return QStringLiteral("No answer from the node within %1 s (%2).").arg(kSettingsTimeoutMs / 1000).arg(setting);
}

QString settingsRefusedText(const QString& request, int status) {
    return failedCommandText(request, requestFailureText(status)) + QLatin1Char('.');
}

QString kindCellText(int kind) {
    return kind == SettingsTask::OnPowerUp ? QStringLiteral("On PowerUp") : QStringLiteral("Sensitivity");
}

}  // namespace

// Tells whether the settings step may change the node's recovery record. With two failed
// configuration tasks and a record at the Configuration stage the answer is no, so the record
// keeps its own error and Retry. A yes also implies that recovery_ is set, which onSettingsResult
// relies on.
bool ScanPanel::recordEndsWithSettings(int idx, int unicast) const {
    if (!recovery_ || unicast <= 0) return false;
    const auto [record, found] = recovery_->recordFor(unicast);
    return found && (record.stage == Stage::Settings || cfgFailed_.value(idx, 0) == 0);
}

// Takes a row from configuration to settings. Outside a pipelined run the settings are skipped and
// the next configuration is started.
void ScanPanel::startSettingsForRow(int idx) {
    if (!workflow_ || !pipelined_) {
        startNextConfiguration();
        return;
    }
    configRow_ = -1;
    const int unicast = rowToUnicast_.value(idx, 0);
    qInfo().noquote() << QStringLiteral("[SCAN][WORKFLOW] row_settings_start idx=%1 unicast=0x%2").arg(idx).arg(hex4(unicast));
    SettingsTask task;
    if (buildSettingsTask(unicast, task)) {
        settings_ = true;
        startSettingsForIdx(idx, task);
        return;
    }
    // Nothing to set: the node is fully commissioned, and its row says so.
    setCell(idx, Col::SettingsColumn, int(WorkflowState::Done));
    if (recordEndsWithSettings(idx, unicast)) host_->deleteProvisionRecovery(unicast);
    // Goes through a zero delay, so that the next row does not start inside this call.
    after(0, [this] { startNextConfiguration(); });
}

// False also covers a missing host, an address that is not positive and a node absent from the
// snapshot. startSettingsForRow treats each of these as nothing to set.
bool ScanPanel::buildSettingsTask(int unicast, SettingsTask& out) const {
    if (!host_ || unicast <= 0) return false;
    for (const UiNodeDetails& node : host_->nodesSnapshot())
        if (node.unicast == unicast)
            return planSettingsTask(node, commissioningSettings(host_), appKeyIndex_, boundModelKeys_, out);
    return false;
}

void ScanPanel::startSettingsForIdx(int idx, const SettingsTask& task) {
    // Row and task are stored before the checks, because onSettingsResult reads both and ignores a
    // result when no row is set.
    settingsRow_ = idx;
    settingsTask_ = task;
    // An unusable task ends like a failed one, so the flags are reset and the queue moves on.
    if (!host_ || task.kind == SettingsTask::None || task.dst <= 0 || task.appKeyIndex < 0) {
        onSettingsResult(false, QStringLiteral("Nothing to set: no AppKey is bound to the model that takes the setting."));
        return;
    }
    scrollToCell(idx, Col::SettingsColumn);
    setCell(idx, Col::SettingsColumn, int(WorkflowState::Running), kindCellText(task.kind));
    updateSettingsRetryWidget(idx);
    refreshStatusLine();
    const int unicast = rowToUnicast_.value(idx, 0);
    // In GATT mode the node's proxy has to be opened first; otherwise the message can go out at
    // once.
    if (!host_->isGattMode() || unicast <= 0) {
        sendSettingsMessage();
        return;
    }
    // The flag, the time-out and the listener are all in place before the proxy is opened, so that
    // a quick transition is not missed.
    awaitingSettingsProxy_ = true;
    armSettingsTimeout();
    // The handler must disconnect itself, but its handle exists only after connect returns. The
    // shared pointer lets the lambda hold a handle that is filled in afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    const quint64 scheduled = generation_;
    *connection = connect(host_, &MeshHostWrapper::ioTransitionStateChanged, this,
                          [this, connection, scheduled](bool pending) {
        // The wait has already ended, by a time-out for example, so the leftover listener removes
        // itself at the next signal.
        if (!awaitingSettingsProxy_ || generation_ != scheduled) {
            disconnect(*connection);
            return;
        }
        // A pending transition is still under way; only its end counts.
        if (pending) return;
        disconnect(*connection);
        awaitingSettingsProxy_ = false;
        after(0, [this] { continueSettingsAfterProxy(); });
    });
    ui::invokeWrapper(host_, "openGattProxy", unicast);
}

void ScanPanel::continueSettingsAfterProxy() {
    if (settingsRow_ < 0) return;
    // The end of a transition does not mean success, so the link itself is checked.
    if (!host_->isIoOpen()) {
        onSettingsResult(false, QStringLiteral("Unable to open the node for settings."));
        return;
    }
    // Read without being raised, so the time-out armed before the proxy was opened also covers the
    // filter. If it fires first, the token changes and the late answer is dropped.
    const int token = settingsToken_;
    host_->ensureGattProxyFilterReady(rowToUnicast_.value(settingsRow_, 0), [this, token](bool ready) {
        if (token != settingsToken_ || settingsRow_ < 0) return;
        // The link may have closed while the filter was being prepared.
        if (ready && host_->isIoOpen())
            sendSettingsMessage();
        else
            onSettingsResult(false, QStringLiteral("Unable to open the node for settings."));
    });
}

void ScanPanel::sendSettingsMessage() {
    if (!host_ || settingsRow_ < 0) return;
    armSettingsTimeout();
    // On Power Up is written directly. Sensitivity takes two requests: the descriptors are read
    // first, because they name the sensor property whose setting is then written in
    // onSensorUiEvent.
    if (settingsTask_.kind == SettingsTask::OnPowerUp)
        host_->genericOnPowerUpSetUnack(settingsTask_.dst, settingsTask_.appKeyIndex, settingsTask_.value);
    else
        host_->sensorDescriptorGet(settingsTask_.dst, settingsTask_.appKeyIndex);
}

// Starts a new wait and cancels the previous one by raising the token. If the proxy wait held
// token 4 and the message is sent with token 5, the timer carrying 4 does nothing when it fires.
void ScanPanel::armSettingsTimeout() {
    const int token = ++settingsToken_;
    const quint64 scheduled = generation_;
    ui::runAfter(this, kSettingsTimeoutMs, [this, scheduled, token] { onSettingsTimeout(scheduled, token); });
}

void ScanPanel::onSettingsTimeout(quint64 scheduledGeneration, int token) {
    if (scheduledGeneration != generation_ || token != settingsToken_ || settingsRow_ < 0) return;
    if (!settings_ && !settingsRetry_) return;
    qDebug().noquote() << QStringLiteral("[SCAN][SETTINGS] timeout idx=%1 dst=0x%2 kind=%3")
                              .arg(settingsRow_)
                              .arg(hex4(settingsTask_.dst))
                              .arg(settingsTask_.kind == SettingsTask::OnPowerUp ? QStringLiteral("OnPowerUp")
                                                                                 : QStringLiteral("Sensitivity"));
    onSettingsResult(false, settingsTimeoutText(settingsTask_.kind));
}

// Accepts an event when the node is at either end of it. The test for a positive dst keeps an
// empty task from matching events with address 0.
bool ScanPanel::settingsEventFor(int src, int dst, int kind) const {
    return (settings_ || settingsRetry_) && settingsRow_ >= 0 && settingsTask_.kind == kind && settingsTask_.dst > 0 &&
           (src == settingsTask_.dst || dst == settingsTask_.dst);
}

void ScanPanel::onGenericUiEvent(const GenericUiEvent& ev) {
    if (!settingsEventFor(ev.src, ev.dst, SettingsTask::OnPowerUp) || ev.op != GenericUiEvent::OnPowerUpSet) return;
    if (ev.phase == GenericUiEvent::Start) {
        setCell(settingsRow_, Col::SettingsColumn, int(WorkflowState::Running), kindCellText(SettingsTask::OnPowerUp));
        return;
    }
    // Done alone is not enough: a status other than 0 is reported as a refusal.
    const bool ok = ev.phase == GenericUiEvent::Done && ev.status == 0;
    onSettingsResult(ok, ok ? QString() : settingsRefusedText(QStringLiteral("On Power Up Set"), ev.status));
}

// Runs the sensor's two requests in turn: the descriptor reply picks the property and sends the
// setting, and the setting's reply ends the step.
void ScanPanel::onSensorUiEvent(const SensorUiEvent& ev) {
    if (!settingsEventFor(ev.src, ev.dst, SettingsTask::Sensitivity)) return;
    const bool start = ev.phase == SensorUiEvent::Start;
    const bool ok = ev.phase == SensorUiEvent::Done && ev.status == 0;
    if (ev.op == SensorUiEvent::DescriptorGet) {
        if (start) {
            setCell(settingsRow_, Col::SettingsColumn, int(WorkflowState::Running), kindCellText(SettingsTask::Sensitivity));
            return;
        }
        if (!ok) {
            onSettingsResult(false, settingsRefusedText(QStringLiteral("Sensor Descriptor Get"), ev.status));
            return;
        }
        const quint16 property = preferredMotionProperty(ev.descriptors);
        if (property == 0) {
            onSettingsResult(true);  // no motion sensor: nothing to set
            return;
        }
        settingsTask_.sensorPropertyId = property;
        setCell(settingsRow_, Col::SettingsColumn, int(WorkflowState::Running), kindCellText(SettingsTask::Sensitivity));
        // The second request gets a full time-out of its own, and the descriptor request's timer
        // becomes stale.
        armSettingsTimeout();
        host_->sensorSettingSet(settingsTask_.dst, settingsTask_.appKeyIndex, property, kSensorGainSetting,
                                settingsTask_.raw);
        return;
    }
    if (ev.op != SensorUiEvent::SettingSet || ev.propertyId != kSensorGainSetting) return;
    if (start)
        setCell(settingsRow_, Col::SettingsColumn, int(WorkflowState::Running), kindCellText(SettingsTask::Sensitivity));
    else
        onSettingsResult(ok, ok ? QString() : settingsRefusedText(QStringLiteral("Sensor Setting Set"), ev.status));
}

// The common end of the settings step, for answers, time-outs and failed starts alike. It records
// the outcome, updates the row and the recovery record, and then hands control to the next
// configuration or to finishRun.
void ScanPanel::onSettingsResult(bool ok, const QString& reason) {
    const int idx = settingsRow_;
    // settingsRow_ is reset below, so a second result for the same step stops here.
    if (idx < 0) return;
    // Stops a running time-out or a filter answer from acting on a finished step.
    ++settingsToken_;
    awaitingSettingsProxy_ = false;
    setCell(idx, Col::SettingsColumn, int(ok ? WorkflowState::Done : WorkflowState::Failed));
    if (ok)
        failedSettings_.remove(idx);
    else
        failedSettings_[idx] = settingsTask_;
    const int unicast = rowToUnicast_.value(idx, 0);
    // A failure is stored in the record for a later Retry. A success deletes the record only if no
    // configuration task failed, since those still need it.
    if (recordEndsWithSettings(idx, unicast)) {
        if (!ok)
            recovery_->setStageError(unicast, Stage::Settings,
                                     reason.isEmpty() ? QStringLiteral("Settings failed.") : reason);
        else if (cfgFailed_.value(idx, 0) == 0)
            host_->deleteProvisionRecovery(unicast);
    }
    // The Retry widget is built from failedSettings_, so it comes after the update above. It comes
    // before the reason because setFailureReason also puts the tool tip on the widget standing in
    // the cell.
    updateSettingsRetryWidget(idx);
    if (!ok) setFailureReason(idx, Col::SettingsColumn, reason.isEmpty() ? QStringLiteral("Settings failed.") : reason);
    refreshStatusLine();
    settingsRow_ = -1;
    settingsTask_ = {};
    // A retry belongs to no queue, so it goes to finishRun. Both flags are cleared first, as
    // finishRun returns while either is set.
    if (settingsRetry_) {
        settings_ = settingsRetry_ = false;
        finishRun();
    } else if (workflow_ && pipelined_) {
        settings_ = false;
        startNextConfiguration();
    } else {
        settings_ = false;
        finishRun();
    }
}

// Retries in one of two ways. If the node's record stands at the Settings stage, the recovery
// controller takes over; otherwise the task kept in failedSettings_ is sent again.
void ScanPanel::retrySettings(int idx) {
    const int unicast = rowToUnicast_.value(idx, 0);
    if (recovery_ && canRetryRow()) {
        const auto [record, found] = recovery_->recordFor(unicast);
        if (found && record.stage == Stage::Settings) {
            recovery_->retry(unicast);
            return;
        }
    }
    if (!failedSettings_.contains(idx)) return;
    if (!canRetryRow()) {
        const bool provBusy = prov_ && prov_->hasWork();
        const bool preBusy = preConfig_ && preConfig_->isBusy();
        const bool cfgBusy = runner_ && runner_->isRunning();
        qDebug().noquote() << QStringLiteral(
                                  "[SCAN][SETTINGS] retry ignored idx=%1 workflow=%2 prov=%3 pre=%4 cfg=%5 "
                                  "cfgRetry=%6 settings=%7 settingsRetry=%8 provBusy=%9 preBusy=%10 cfgBusy=%11")
                                  .arg(idx)
                                  .arg(int(workflow_))
                                  .arg(int(provRunning_))
                                  .arg(int(pre_))
                                  .arg(int(cfg_))
                                  .arg(int(cfgRetry_))
                                  .arg(int(settings_))
                                  .arg(int(settingsRetry_))
                                  .arg(int(provBusy))
                                  .arg(int(preBusy))
                                  .arg(int(cfgBusy));
        // Rebuilds the button after a click that could not be served, so that its state is
        // current.
        updateSettingsRetryWidget(idx);
        return;
    }
    // Taken out, not copied: startSettingsForIdx then removes the Retry widget while the step
    // runs. If the step fails again, onSettingsResult puts the task back.
    const SettingsTask task = failedSettings_.take(idx);
    settings_ = settingsRetry_ = true;
    clearFailures();
    startSettingsForIdx(idx, task);
}
