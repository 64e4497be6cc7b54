#pragma once
// The "Over the Air Device Firmware Update" panel: scan for devices ready for
// an update, tick some, choose a firmware file and start; each row shows its
// status and progress. Its own controller does the work; the panel only
// shows it and turns clicks into calls.
#include <QList>
#include <QString>
#include <QWidget>

class ComPortController;
class QDialog;
class QLabel;
class QTableWidget;
class TextButton;
class UIOtaDfuController;

class OtaDfuPanel : public QWidget {
    Q_OBJECT
public:
    OtaDfuPanel(ComPortController* comPortController, QWidget* parent);

    // Runs the "OTA DFU" dialog modally; nothing of it survives its closing.
    static void showDialog(ComPortController* comPortController, QWidget* parent);
    // The same dialog, not yet shown; closing it stops a scan, switches the
    // dongle out of pass-through and shuts the controller down. For the
    // Admin menu and for tests, which show it without a modal loop.
    static QDialog* createDialog(ComPortController* comPortController, QWidget* parent);

    UIOtaDfuController* controller() const { return controller_; }
    QString firmwarePath() const { return firmwarePath_; }
    TextButton* scanButton() const { return scanButton_; }
    TextButton* chooseFileButton() const { return chooseFileButton_; }
    TextButton* performButton() const { return performButton_; }
    TextButton* closeButton() const { return closeButton_; }
    QTableWidget* deviceTable() const { return table_; }
    QLabel* fileNameLabel() const { return fileNameLabel_; }
    // The numbers of the ticked rows, in row order.
    QList<int> tickedNumbers() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildForm();
    void buildTable();
    void scheduleFill();
    void fillTable();
    QWidget* statusCell(const QString& status, int progress);
    void fitColumns();
    void updatePerformButton();
    void updateScanButton(bool running);
    void onScanClicked();
    void onChooseFileClicked();
    void onPerformClicked();
    void onCloseClicked();
    void showRefusal(const QString& text);

    QLabel* firmwareLabel_ = nullptr;
    TextButton* chooseFileButton_ = nullptr;
    QLabel* fileNameLabel_ = nullptr;
    TextButton* scanButton_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* warningLabel_ = nullptr;
    QLabel* refusalLabel_ = nullptr;
    TextButton* closeButton_ = nullptr;
    TextButton* performButton_ = nullptr;
    bool fillPending_ = false;
    QString firmwarePath_;
    ComPortController* comPortController_;
    UIOtaDfuController* controller_;
};
