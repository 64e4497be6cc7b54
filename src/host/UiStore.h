#pragma once
// The state the user-interface panels read: unprovisioned-device rows, the
// node snapshot, key index lists and groups. Changed only by apply(), which
// the wrapper calls synchronously on the GUI thread, and re-announced as the
// store's own signals. GUI thread only; no lock.
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "host/UiBusEvent.h"
#include "host/UiRecords.h"

struct UiGroupEntry {
    QString name;
    bool isVirtual = false;
    quint16 addr = 0;  // group or virtual address
    Key128 labelUuid{};
};

class UiStore : public QObject {
    Q_OBJECT
public:
    explicit UiStore(QObject* parent = nullptr);

    const QList<UiUnprovDevice>& unprovRows() const { return unprovRows_; }
    const QHash<QString, int>& unprovRowByUuid() const { return unprovRowByUuid_; }
    const QList<UiNodeDetails>& nodeSnapshot() const { return nodeSnapshot_; }
    // What the last snapshot changed against the one before it.
    const UiNodeChanges& nodeSnapshotChanges() const { return nodeChanges_; }
    const QList<int>& netKeyIndexes() const { return netKeyIndexes_; }
    const QList<int>& appKeyIndexes() const { return appKeyIndexes_; }
    const QList<UiGroupEntry>& groupEntries() const { return groupEntries_; }
    qint64 lastLogMs() const { return lastLogMs_; }

    // A plain group's name wins over a virtual group's at the same address.
    QString groupName(quint16 address) const;
    // Plain groups only, ascending.
    QList<quint16> groupAddresses() const;

    // Milliseconds since the epoch for the log-line stamps; tests fix it.
    void setClockForTesting(std::function<qint64()> nowMs);

signals:
    void unprovReset();
    void unprovRowUpdated(int row);
    void unprovAboutToInsert(int row);
    void unprovInserted();
    // The removal half of the row-model protocol; no event removes a single row.
    void unprovAboutToRemove(int row);
    void unprovRemoved();
    void nodesSnapshotChanged();
    void backendStateChanged(bool running);
    void ioStateChanged(bool opened);
    void logLineAdded(QString text);
    void provDoneChanged(QString text, int idx, int unicast);
    void provisioningFailed(int idx, QString reason);
    void provisioningBlocked(int idx, QString reason, int ownerAreaId, QString ownerAreaName, QString message);
    void scanStateChanged(bool running);
    void netKeysChanged(QList<int> indices);
    void appKeysChanged(QList<int> indices);
    void nodeResetFailed(int unicast);
    void groupsChanged();

public slots:
    // A kind it does not know is ignored.
    void apply(UiBusEvent e);

private:
    void upsertUnprov(const QVariantMap& payload);
    void applyProvDone(const QVariantMap& payload);
    void rebuildGroups(const QVariantMap& payload);
    void addTimestampedLine(const QString& text);

    QList<UiUnprovDevice> unprovRows_;
    QHash<QString, int> unprovRowByUuid_;
    QList<UiNodeDetails> nodeSnapshot_;
    UiNodeChanges nodeChanges_;
    QList<int> netKeyIndexes_;
    QList<int> appKeyIndexes_;
    QList<UiGroupEntry> groupEntries_;
    QHash<quint16, QString> groupNames_;
    QHash<quint16, QString> virtualGroupNames_;
    qint64 lastLogMs_ = 0;
    std::function<qint64()> nowMs_;
};
