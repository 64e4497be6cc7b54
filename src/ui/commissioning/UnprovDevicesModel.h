#pragma once
// The scan results table: one row per unprovisioned device of the store's
// current scan, plus a check per row and a workflow status per row and
// column. Rows are never copied; the model follows the store's row signals.
// Its own state is keyed by the device's row key, so checks and statuses
// stay with their device when rows above it come or go.
#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "host/UiRecords.h"
#include "ui/commissioning/WorkflowCell.h"

class UiStore;

class UnprovDevicesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        CheckColumn = 0,
        IndexColumn = 1,
        UuidColumn = 2,
        MacColumn = 3,
        RssiColumn = 4,
        NameColumn = 5,
        ProvisioningColumn = 6,
        CompositionColumn = 7,
        AppKeyColumn = 8,
        ConfigurationColumn = 9,
        SettingsColumn = 10,
        ColumnCount = 11,
    };
    enum Role {
        WorkflowStateRole = 257,
        WorkflowTextRole = 258,
        WorkflowDoneRole = 259,
        WorkflowTotalRole = 260,
        WorkflowFailedRole = 261,
    };

    // `store` must not be null; the model does not own it.
    UnprovDevicesModel(UiStore* store, QObject* parent);
    ~UnprovDevicesModel() override;

    static QString rowKey(const UiUnprovDevice& device);
    static bool isCheckable(const UiUnprovDevice& device);
    // The device is a node of the open network: the host said so when it was
    // found, or a node of the current snapshot has its MAC (a device added
    // since it was listed).
    bool isInNetwork(const UiUnprovDevice& device) const;
    // Checkable now: isCheckable and not in the network.
    bool canCheck(const UiUnprovDevice& device) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    QList<UiUnprovDevice> checkedDevices() const;
    bool allCheckableChecked() const;
    void setAllChecked(bool checked);
    void clearChecks();
    void clearWorkflowCells();
    void setWorkflowCell(int deviceIndex, int column, int state, const QString& text, int done, int total,
                         int failed);
    // Why the step of that cell failed (its tool tip), until the cell is set again.
    void setWorkflowReason(int deviceIndex, int column, const QString& reason);
    // The cell of the row whose device index is `deviceIndex` (the default cell when none).
    WorkflowCell workflowCell(int deviceIndex, int column) const;

signals:
    void checkedRowsChanged();

public slots:
    void onAboutToInsert(int row);
    void onInserted();
    void onAboutToRemove(int row);
    void onRemoved();
    void onRowUpdated(int row);
    void onReset();
    // A node came or went: rows that joined the network lose their check.
    void onNodesSnapshotChanged();

private:
    const QList<UiUnprovDevice>& rows() const;
    const UiUnprovDevice* deviceAt(int row) const;
    WorkflowCell cellAt(int row, int column) const;
    void emitAllRowsChanged();

    UiStore* store_;
    QSet<QString> networkMacs_;  // MAC texts of the nodes of the current snapshot
    QHash<QString, bool> checks_;
    QHash<QString, QHash<int, WorkflowCell>> cells_;
};
