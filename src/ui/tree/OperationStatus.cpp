#include "ui/tree/OperationStatus.h"

namespace tree {

OperationStatus chooseOperationStatus(const OperationStatusInputs& in)
{
    const bool preFailed = in.preConfigText.contains(QLatin1String("failed"), Qt::CaseInsensitive);
    OperationStatus s;
    s.busy = in.preConfigBusy || in.compositionGetActive || in.assignActive || in.deleting || in.recoveryBusy;
    if (!in.sendingStoppedText.isEmpty()) {
        // Whatever runs will fail for this reason: it is the one worth reading.
        s.text = in.sendingStoppedText;
        s.failed = true;
    } else if (in.preConfigBusy || preFailed) {
        s.text = in.preConfigText;
        s.failed = preFailed;
    } else if (in.assignActive || in.deleting) {
        s.text = in.assignStatusText;
    } else if (in.recoveryBusy) {
        s.text = in.recoveryText;
    } else if (in.compositionGetActive) {
        s.text = QStringLiteral("CompositionGet...");
    } else if (!in.configStatusText.isEmpty()) {
        s.text = in.configStatusText;
        s.failed = in.configStatusIsError;
    } else if (in.liveRefreshActive) {
        s.text = QStringLiteral("Refreshing node states...");
        s.busy = true;
    } else if (!in.recoveryText.isEmpty()) {
        s.text = in.recoveryText;
        s.failed = in.recoveryFailed;
    } else {
        s.text = in.assignStatusText;
    }
    return s;
}

}  // namespace tree
