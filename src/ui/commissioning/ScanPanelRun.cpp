// The add run of the panel: Add Selected, each device's start and result,
// ownership refusals, the first recovery record, and the end of rows and runs.
#include <QComboBox>
#include <QDebug>
#include <QLabel>
#include <QMessageBox>
#include <QTableView>

#include <algorithm>

#include "host/MeshHostWrapper.h"
#include "storage/AreaApplicationKeys.h"
#include "ui/commissioning/DelayTimer.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/ProvisioningTexts.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/ScanPanelForm.h"
#include "ui/commissioning/ScanResultsView.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/commissioning/UIProvController.h"
#include "ui/commissioning/UnprovDevicesModel.h"
#include "ui/common/Dialogs.h"

namespace {

// Keeps the low 16 bits and pads to four digits: 26 gives "001a" and -1 gives "ffff".
QString hex4(int value) { return QString::number(value & 0xFFFF, 16).rightJustified(4, u'0'); }

// The stage under which a node's first record is reported. onRecoveryWriteFinished ignores other
// stages, so the time-out in saveFirstRecoveryRecord has to pass this one too.
constexpr int kCompositionStage = 0;

}  // namespace

void ScanPanel::setCell(int idx, int column, int state, const QString& text)
{
    if (model_) model_->setWorkflowCell(idx, column, state, text, 0, 0, 0);
}

// The pointer leads into runDevices_ and holds until addSelected replaces that list. It is null
// for an idx outside the current run.
const UiUnprovDevice* ScanPanel::runDevice(int idx) const
{
    const auto found = std::find_if(runDevices_.begin(), runDevices_.end(),
                                    [idx](const UiUnprovDevice& device) { return device.index == idx; });
    return found == runDevices_.end() ? nullptr : &*found;
}

// Takes the checked devices, resets what the last run left, checks the application and its key,
// and only then clears the cells and fills the provisioning queue. A refused application or key
// therefore queues nothing.
void ScanPanel::addSelected()
{
    if (!model_ || !prov_) return;
    runDevices_ = model_->checkedDevices();
    // Nothing has been reset yet except the device list, so an empty selection leaves the results
    // of the last run in place.
    if (runDevices_.isEmpty()) return;

    blockedMessages_.clear();
    if (blockedBox_) blockedBox_->close();
    // A box with WA_DeleteOnClose is deleted only after close() returns. Clearing the pointer
    // makes the next refusal build a new box instead of reusing the dying one.
    blockedBox_.clear();

    // While workflow_ and pipelined_ are both set, provisioning pauses after each result and goes
    // on when the row is finished.
    workflow_ = provRunning_ = pipelined_ = true;
    pre_ = cfg_ = cfgRetry_ = settings_ = settingsRetry_ = false;
    awaitingConfigProxy_ = awaitingSettingsProxy_ = false;

    readyForConfig_.clear();
    rowToUnicast_.clear();
    unicastToRow_.clear();
    cfgDone_.clear();
    cfgTotal_.clear();
    cfgFailed_.clear();
    compositionPolls_.clear();
    failedConfigTasks_.clear();
    failedSettings_.clear();
    failedTaskTexts_.clear();
    provFailureReasons_.clear();
    clearFailures();
    settingsTask_ = {};
    appKeyAddedKeys_.clear();
    boundModelKeys_.clear();
    configQueue_.clear();
    // Row indexes can be 0, so -1 stands for no row here and in settingsRow_.
    configRow_ = -1;
    configRowTotal_ = 0;

    const QString applicationName = ui_->comboApplication->currentText();
    applicationId_ = ui_->comboApplication->currentData().toInt();
    // The id indexes the per-application arrays below directly, so its range has to be checked
    // before they are read.
    if (applicationId_ < 1 || applicationId_ > 3) {
        workflow_ = false;
        ui::warning(this, QStringLiteral("Add Selected"),
                    QStringLiteral("Select the application for the selected device or devices."));
        updateAddSelectedEnabled();
        return;
    }
    // One snapshot serves the readiness test and both key indexes, so they belong to the same
    // state of the area.
    const CurrentAreaAppKeys keys = currentAreaAppKeysSnapshot();
    if (!keys.ready || !keys.validByApplication[size_t(applicationId_)]) {
        workflow_ = false;
        ui::critical(this, QStringLiteral("Add Selected"),
                     QStringLiteral("The %1 application key is unavailable for this area.").arg(applicationName));
        updateAddSelectedEnabled();
        return;
    }
    netKeyIndex_ = keys.netKeyIndex;
    appKeyIndex_ = keys.appKeyIndexByApplication[size_t(applicationId_)];
    qDebug().noquote() << QStringLiteral("[SCAN][ADD_SELECTED] application=%1 appKeyIndex=0x%2 netKeyIndex=0x%3")
                              .arg(applicationName, hex4(appKeyIndex_), hex4(netKeyIndex_));

    pendingRecoverySaves_.clear();
    recoverySaveFailed_.clear();
    provisioningEnded_ = false;
    lastProvisionedUnicast_ = 0;
    settingsRow_ = -1;
    // Makes time-outs and proxy answers of an earlier settings step stale, since they compare the
    // token they were given with this one.
    ++settingsToken_;

    model_->clearWorkflowCells();
    for (const UiUnprovDevice& d : runDevices_) {
        qDebug().noquote() << QStringLiteral(
                                  "[SCAN][ADD_SELECTED] provisioning idx=%1 uuid=%2 mac=%3 name=\"%4\" rssi=%5 "
                                  "rxTime=%6 inDb=%7")
                                  .arg(d.index)
                                  .arg(d.uuid, d.mac, d.name)
                                  .arg(d.rssi)
                                  .arg(d.rxTime)
                                  .arg(d.inDb ? 1 : 0);
        // Relies on the workflow columns being numbered without a gap from Provisioning to
        // Settings.
        for (int column = UnprovDevicesModel::ProvisioningColumn; column <= UnprovDevicesModel::SettingsColumn;
             ++column)
            setCell(d.index, column, int(WorkflowState::Idle));
        // The failure maps were emptied above, so these two calls only remove Retry widgets left
        // by the last run.
        updateConfigRetryWidget(d.index);
        updateSettingsRetryWidget(d.index);
    }

    // The key index is set and an old pause lifted before the devices are queued, as the queue may
    // start on the first one at once.
    prov_->setNetKeyIndex(netKeyIndex_);
    if (prov_->isPaused()) prov_->setStartPaused(false);
    prov_->enqueueSelected(runDevices_);
    updateAddSelectedEnabled();
    refreshStatusLine();
}

void ScanPanel::onDeviceStarted(int idx)
{
    provRunning_ = true;
    scrollToCell(idx, UnprovDevicesModel::ProvisioningColumn);
    setCell(idx, UnprovDevicesModel::ProvisioningColumn, int(WorkflowState::Running), QStringLiteral("Start"));
    refreshStatusLine();
}

// Sorts the result by words found anywhere in the text, in either case. WAIT outranks OK, so "ok,
// wait" only updates the running cell, and a text with none of the four words is ignored.
void ScanPanel::onProvisioningResult(int idx, int unicast, const QString& resultText)
{
    const bool wait = resultText.contains(QStringLiteral("WAIT"), Qt::CaseInsensitive);
    const bool ok = resultText.contains(QStringLiteral("OK"), Qt::CaseInsensitive) && !wait;
    const bool error = resultText.contains(QStringLiteral("ERROR"), Qt::CaseInsensitive);
    const bool timeout = resultText.contains(QStringLiteral("TIMEOUT"), Qt::CaseInsensitive);
    if (wait) {
        setCell(idx, UnprovDevicesModel::ProvisioningColumn, int(WorkflowState::Running), resultText);
        return;
    }
    if (!ok && !error && !timeout) return;

    qInfo().noquote() << QStringLiteral("[SCAN][WORKFLOW] row_provision_done idx=%1 unicast=0x%2 ok=%3")
                             .arg(idx)
                             .arg(hex4(unicast))
                             .arg(ok ? 1 : 0);
    // Holds back the next device while this node is saved and configured. A failed device lifts
    // the pause again below; for a good one finishRow does it.
    if (workflow_ && pipelined_) prov_->setStartPaused(true);
    if (ok) {
        rowToUnicast_.insert(idx, unicast);
        unicastToRow_.insert(unicast, idx);
        lastProvisionedUnicast_ = unicast;
        // With a recovery controller, configuration waits until the first record is reported as
        // saved; without one it starts right away.
        if (recovery_)
            saveFirstRecoveryRecord(idx, unicast);
        else
            startPreConfigForNode(unicast);
    } else if (workflow_ && pipelined_) {
        prov_->setStartPaused(false);
    }
    setCell(idx, UnprovDevicesModel::ProvisioningColumn, int(ok ? WorkflowState::Done : WorkflowState::Failed));
    // Taken out even after a success, so that an old reason cannot turn up with a later result of
    // the same row.
    const QString reason = provFailureReasons_.take(idx);
    if (!ok)
        setFailureReason(idx, UnprovDevicesModel::ProvisioningColumn,
                         reason.isEmpty() ? provtext::provisioningFailureText(timeout) : reason);
}

void ScanPanel::saveFirstRecoveryRecord(int idx, int unicast)
{
    // Marked as pending before the save is requested, so that a report arriving during the call is
    // not mistaken for a late one. If the device is not found, nothing is requested and the
    // time-out ends the wait.
    pendingRecoverySaves_.insert(unicast);
    if (const UiUnprovDevice* device = runDevice(idx))
        recovery_->saveInitialRecord(unicast, device->uuid, applicationId_, quint16(netKeyIndex_),
                                     quint16(appKeyIndex_));
    // A save that is never reported (refused before writing, or lost) must
    // not hold the queue for ever: it ends as a failed save.
    const quint64 scheduled = generation_;
    // The timer is not cancelled when the report comes. It then finds the unicast gone from the
    // pending set, or another generation, and does nothing.
    ui::runAfter(this, kRecoverySaveTimeoutMs, [this, scheduled, unicast] {
        if (generation_ == scheduled && pendingRecoverySaves_.contains(unicast))
            onRecoveryWriteFinished(unicast, kCompositionStage, false, false);
    });
}

void ScanPanel::onProvisioningBlocked(int idx, const QString& reason, int, const QString& ownerAreaName,
                                      const QString& message)
{
    const QString label = provtext::deviceLabel(runDevice(idx), idx);
    setCell(idx, UnprovDevicesModel::ProvisioningColumn, int(WorkflowState::Failed),
            provtext::blockedRowText(reason, ownerAreaName));
    // Keyed by row, so a second refusal of the same device replaces its line instead of adding
    // one.
    blockedMessages_.insert(idx, QStringLiteral("%1: %2").arg(label, provtext::blockedReasonText(message)));
    setFailureReason(idx, UnprovDevicesModel::ProvisioningColumn, provtext::blockedReasonText(message));
    showBlockedBox();
}

// One box serves all refusals of a run. Its text is rebuilt from the whole list each time, so a
// box opened after an earlier one was closed still names the devices refused before.
void ScanPanel::showBlockedBox()
{
    if (!blockedBox_) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Provisioning blocked"), QString(),
                                    QMessageBox::Ok, window(), Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The text contains device names, which must not be read as rich text.
        box->setTextFormat(Qt::PlainText);
        // Shown without blocking, so that the run goes on while the box is open.
        box->setWindowModality(Qt::NonModal);
        blockedBox_ = box;
    }
    blockedBox_->setText(provtext::blockedBoxText(blockedMessages_));
    blockedBox_->setInformativeText(QStringLiteral("Provisioning will continue with the remaining selected devices."));
    blockedBox_->show();
    blockedBox_->raise();
}

// Ends the provisioning part of the run. If first records are still being saved,
// provisioningEnded_ passes the end of the run on to onRecoveryWriteFinished, which calls
// finishRun after the last of them is reported or timed out.
void ScanPanel::onProvisioningFinished()
{
    if (prov_->isPaused()) prov_->setStartPaused(false);
    provRunning_ = false;
    pipelined_ = false;
    if (pendingRecoverySaves_.isEmpty()) {
        finishRun();
    } else {
        provisioningEnded_ = true;
        refreshStatusLine();
    }
}

// Receives both the real report and the one made up by the time-out. Whichever comes first removes
// the unicast from the pending set and decides how the row goes on; the other finds it gone.
void ScanPanel::onRecoveryWriteFinished(int unicast, int stage, bool ok, bool removed)
{
    if (stage != kCompositionStage || removed) return;
    if (!pendingRecoverySaves_.remove(unicast)) {
        // Stored after its time-out: the row went on without it, so the
        // record says why the node stopped and offers its Retry.
        if (ok && recoverySaveFailed_.remove(unicast) && recovery_)
            recovery_->setStageError(unicast, ProvisionRecoveryStage::Composition,
                                     QStringLiteral("The recovery record was saved too late."));
        return;
    }
    if (!ok) {
        // Remembered so that a success reported after the time-out can be recognised as late.
        recoverySaveFailed_.insert(unicast);
        if (unicastToRow_.contains(unicast)) {
            const int idx = unicastToRow_.value(unicast);
            setCell(idx, UnprovDevicesModel::CompositionColumn, int(WorkflowState::Failed),
                    QStringLiteral("Recovery save failed"));
            setFailureReason(idx, UnprovDevicesModel::CompositionColumn,
                             QStringLiteral("The node's recovery record could not be saved, so it was not configured."));
        }
    }
    // Only the node provisioned last holds the queue. Its saved record starts the configuration; a
    // failed save ends the row, which lets the next device start.
    if (workflow_ && pipelined_ && unicast == lastProvisionedUnicast_) {
        if (ok)
            startPreConfigForNode(unicast);
        else
            finishRow();
        return;
    }
    if (provisioningEnded_ && pendingRecoverySaves_.isEmpty()) {
        provisioningEnded_ = false;
        finishRun();
    }
}

// Closes the current row and releases the provisioning queue.
void ScanPanel::finishRow()
{
    qInfo().noquote() << QStringLiteral("[SCAN][WORKFLOW] row_done unicast=0x%1").arg(hex4(lastProvisionedUnicast_));
    // With 0 here, a later save report for this node no longer matches the last provisioned one
    // and cannot move the queue again.
    lastProvisionedUnicast_ = 0;
    pre_ = false;
    refreshStatusLine();
    // The pause is lifted last because the next device may start at once, and by then the state of
    // this row must be cleared.
    if (workflow_ && pipelined_ && prov_ && prov_->isPaused()) prov_->setStartPaused(false);
}

// May be called before everything is done: it returns while a step is still running, and that step
// calls it again when it ends, as onSettingsResult does.
void ScanPanel::finishRun()
{
    if (provRunning_ || pre_ || cfg_ || cfgRetry_ || settings_ || settingsRetry_) return;
    workflow_ = false;
    // Back to the prompt, so the next run needs a fresh choice of application.
    ui_->comboApplication->setCurrentIndex(0);
    if (model_) model_->clearChecks();
    refreshRecoveryRetryWidgets();  // first: it clears the cells the Retry widgets below take
    for (auto it = cfgFailed_.cbegin(); it != cfgFailed_.cend(); ++it) updateConfigRetryWidget(it.key());
    for (auto it = failedSettings_.cbegin(); it != failedSettings_.cend(); ++it) updateSettingsRetryWidget(it.key());
    updateAddSelectedEnabled();
    refreshStatusLine();
}

// Picks one text by rank: running work first, then a failure, then the completed run, then
// scanning. A failure in row 2 thus stays hidden while row 3 is being provisioned and appears once
// nothing is running. With nothing to report, the label is emptied.
void ScanPanel::refreshStatusLine()
{
    QLabel* label = ui_->labelStatus;
    if (!label) return;
    QString text;
    QString failure = failureStatusText();
    // A scan its bearer ended since the last run started: it goes before what an earlier run left.
    if (!scanning_ && !scanEndedReason_.isEmpty()) failure = QStringLiteral("Scan stopped: %1").arg(scanEndedReason_);
    if (pre_ && preConfig_)
        text = preConfig_->currentStatusText();
    else if (prov_ && prov_->hasWork())
        text = prov_->statusText();
    else if (settings_ || settingsRetry_)
        text = settingsRow_ < 0 ? QStringLiteral("Settings...") : QStringLiteral("Settings idx=%1").arg(settingsRow_);
    else if (cfg_ || cfgRetry_)
        text = configRow_ < 0 ? QStringLiteral("Config...")
                              : QStringLiteral("Config idx=%1 %2/%3")
                                    .arg(configRow_)
                                    .arg(cfgDone_.value(configRow_))
                                    .arg(std::max(0, configRowTotal_));
    else if (!failure.isEmpty())
        text = failure;
    else if (workflow_)
        text = QStringLiteral("Add Selected complete.");
    else if (scanning_)
        text = QStringLiteral("Scanning...");
    // A failure can exist without being shown, so the red colour and the tool tip depend on the
    // text actually chosen.
    const bool showsFailure = !failure.isEmpty() && text == failure;
    label->setText(text);
    label->setToolTip(showsFailure ? text : QString());
    label->setStyleSheet(showsFailure ? QStringLiteral("color: #B42318;") : QString());
}

// Centres the row whose column 1 holds this device index. If no row matches, the view stays where
// it is.
void ScanPanel::scrollToCell(int idx, int column)
{
    if (!model_ || !ui_->tableScanResults) return;
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (model_->index(row, 1).data().toInt() != idx) continue;
        ui_->tableScanResults->scrollTo(model_->index(row, column), QAbstractItemView::PositionAtCenter);
        return;
    }
}
