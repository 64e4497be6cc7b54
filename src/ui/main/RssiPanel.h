/*
 * Holds the state of a dialog that runs one vendor operation at a time. Buttons start an operation
 * through the public slots, and the two answer slots compare each result with the pending fields
 * before touching the table. Those fields change together, so code that ends an operation must
 * reset them all.
 */
#pragma once
// "RSSI Statistics": asks one node, through the devices' vendor model, for
// its record of the signal it receives from every other node, one device at
// a time, and can have it clear one record or all of them.
#include <QDialog>
#include <QJsonObject>
#include <QStringList>

class MeshHostWrapper;
class QComboBox;
class QPushButton;
class QTableWidget;
class SpinnerWidget;

class RssiPanel : public QDialog {
    Q_OBJECT
public:
    // Kind of the awaited operation; None leaves the buttons free to start another.
    enum Operation { None = 0, Requesting = 1, ClearingOne = 2, ClearingAll = 3 };
    static constexpr int kVendorCompanyId = 0x0166;

    RssiPanel(MeshHostWrapper* wrapper, QWidget* parent);

    QComboBox* nodeBox() const { return nodeCombo; }
    QTableWidget* table() const { return resultsTable; }
    QPushButton* requestButton() const { return requestBtn; }
    QPushButton* clearAllButton() const { return clearAllBtn; }
    SpinnerWidget* spinner() const { return busySpinner; }
    int operation() const { return operation_; }
    int hoverRow() const { return hoverRow_; }

public slots:
    void refreshNodes();
    void requestStatistics();
    void clearRecord(const QString& mac);
    void clearAllRecords();
    void onStatisticsData(const QJsonObject& result);
    void onStatisticsCleared(const QJsonObject& result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Snapshot of the chosen node. The defaults lie outside the ranges the slots accept, so an
    // unset value is refused.
    struct Selected {
        int dst = 0;
        int appKey = -1;
        QString mac;
    };
    Selected selected() const;
    bool hasSelection() const;
    void onSelectionChanged();
    void updateControls();
    void rebuildRows(const QStringList& labels, const QStringList& macs);
    int rowForMac(const QString& mac) const;
    void setRowStatusText(int row, const QString& text);
    void setCellText(int row, int column, const QString& text);
    void setHoverRow(int row);
    void setRowHighlighted(int row, bool on);
    void sendNextRequest();
    void endOperation();

    // May be null, in which case the slots that send return without doing anything.
    MeshHostWrapper* wrapper;
    QComboBox* nodeCombo;
    QPushButton* requestBtn;
    QPushButton* clearAllBtn;
    SpinnerWidget* busySpinner;
    QTableWidget* resultsTable;
    // Node whose answer is awaited, or -1 when idle.
    int pendingDst = -1;
    int pendingAppKey = -1;
    // Addresses still to be asked for, without the one in currentMac.
    QStringList queue;
    QString currentMac;
    // Highlighted row, or -1 for none.
    int hoverRow_ = -1;
    int operation_ = None;
};
