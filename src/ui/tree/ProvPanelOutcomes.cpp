// What the configuration controller reports reaches the panel's status line
// and, through the panel's signals, the main window's status bar: the
// pre-configuration text, the assign run's status and summary, and the
// result of single model-menu requests.
#include "ui/commissioning/UIConfigController.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/tree/ProvPanel.h"

namespace {

// The pre-configuration's status; a failure also says why.
QString preConfigStatusText(const UIPreConfigController& pre)
{
    const QString text = pre.currentStatusText();
    const QString reason = pre.lastFailureReason();
    // A reason alone is not enough: it is added only while the text itself reports a failure, in
    // upper or lower case. "Setup failed" with the reason "timeout" becomes "Setup failed:
    // timeout".
    if (reason.isEmpty() || !text.contains(QLatin1String("failed"), Qt::CaseInsensitive)) return text;
    // Both values go into one arg() call, so a "%2" inside the status text is not taken for a
    // placeholder.
    return QStringLiteral("%1: %2").arg(text, reason);
}

}  // namespace

// Signals are passed on before the panel refreshes its own status line. Call it once, after
// configController_ is set: without a controller nothing is connected, and a second call would
// double the lambda connections.
void ProvPanel::connectConfigOutcomes()
{
    UIConfigController* config = configController_;
    if (!config) return;
    connect(config, &UIConfigController::initiateStateChanged, this, [this] {
        emit initiateStateChanged();
        updateConfigureButton();
        refreshOperationStatus();
    });
    connect(config, &UIConfigController::initiateStatusTextChanged, this, [this](const QString& text) {
        emit initiateStatusTextChanged(text);
        refreshOperationStatus();
    });
    connect(config, &UIConfigController::assignStateChanged, this, [this] {
        emit assignStateChanged();
        refreshOperationStatus();
    });
    connect(config, &UIConfigController::assignStatusTextChanged, this, [this](const QString& text) {
        // While the panel has a status text of its own, the assign text is not passed on, but the
        // node it mentions is still revealed.
        if (panelStatusText_.isEmpty()) emit assignStatusTextChanged(currentAssignStatusText());
        revealNodeForStatusText(text);
        refreshOperationStatus();
    });
    connect(config, &UIConfigController::configStatusChanged, this, [this] { refreshOperationStatus(); });
    connect(config, &UIConfigController::assignSummaryChanged, this, &ProvPanel::operationSummaryChanged);
}

// Without a controller the configuration fields keep what the caller put in them; the recovery
// fields are written in either case.
void ProvPanel::fillOutcomeInputs(tree::OperationStatusInputs& in) const
{
    if (const UIConfigController* config = configController_) {
        if (const UIPreConfigController* pre = config->preConfigController()) {
            in.preConfigText = preConfigStatusText(*pre);
            // The queue counts too: with no current node but two waiting, the run is still busy.
            in.preConfigBusy = pre->currentNode() != 0 || pre->queueLength() > 0;
        }
        in.assignActive = config->isAssignActive();
        in.configStatusText = config->configStatus();
        in.configStatusIsError = config->configStatusError();
    }
    in.recoveryBusy = recoveryController_ && recoveryController_->isBusy();
    in.recoveryText = recoveryStatusText_;
    in.recoveryFailed = recoveryStatusFailed_;
}

// Text and flag are both stored before the refresh, so they are never shown out of step. An empty
// text with false clears the status.
void ProvPanel::setRecoveryStatus(const QString& text, bool failed)
{
    recoveryStatusText_ = text;
    recoveryStatusFailed_ = failed;
    refreshOperationStatus();
}
