#pragma once
// The widgets of the add-device panel, built in code and named so that the
// panel, its styles and the tests find them.
class QComboBox;
class QLabel;
class QTableView;
class QWidget;
class TextButton;

struct ScanPanelForm {
    QLabel* labelApplication = nullptr;
    QComboBox* comboApplication = nullptr;
    QTableView* tableScanResults = nullptr;
    TextButton* btnScanStart = nullptr;
    TextButton* btnScanStop = nullptr;
    TextButton* btnProvisionSelected = nullptr;
    QLabel* labelStatus = nullptr;

    void setupUi(QWidget* panel);
};
