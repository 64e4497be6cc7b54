#pragma once
// The one record through which the mesh host wrapper feeds the user-interface
// store: a kind, named payload values and, for the node snapshot, a value.
#include <QMetaType>
#include <QVariant>
#include <QVariantMap>

struct UiBusEvent {
    // Numbers 5, 7, 11, 12 and 14 are unassigned.
    enum Kind : int {
        IoOpened = 0,
        IoClosed = 1,
        BackendRunning = 2,
        BackendStopped = 3,
        UnprovUpsert = 4,
        UnprovClear = 6,
        ProvDone = 8,
        NetKeyList = 9,
        AppKeyList = 10,
        NodesSnapshot = 13,
        NodeResetFail = 15,
        GroupList = 16,
        ScanState = 17,
        LogLine = 18,
    };

    int kind = 0;
    QVariantMap payload;
    QVariant value;  // NodesSnapshot only: UiNodeSnapshot, or a QList<UiNodeDetails> of every node changed
};

Q_DECLARE_METATYPE(UiBusEvent)
