#pragma once
// The panel's one status line: which of its running states speaks, whether
// it is busy and whether it failed.
#include <QString>

namespace tree {

struct OperationStatusInputs {
    QString preConfigText;       // the pre-configuration queue's status text
    bool preConfigBusy = false;  // a node in progress or entries queued
    bool assignActive = false;
    bool deleting = false;       // a node is being deleted or more are queued
    bool compositionGetActive = false;
    QString configStatusText;
    bool configStatusIsError = false;
    bool liveRefreshActive = false;
    QString assignStatusText;    // the panel's own text, else the controller's
    // Nothing can be sent (the sequence numbers ran out): says so over everything else.
    QString sendingStoppedText;
    // Commissioning recovery: its running stage, then its last outcome.
    bool recoveryBusy = false;
    QString recoveryText;
    bool recoveryFailed = false;
};

struct OperationStatus {
    QString text;
    bool busy = false;
    bool failed = false;
    bool operator==(const OperationStatus&) const = default;
};

OperationStatus chooseOperationStatus(const OperationStatusInputs& in);

}  // namespace tree
