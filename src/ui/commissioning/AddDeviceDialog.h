#pragma once
// The "Add Device Into Network" dialog: a connection status line, the scan
// panel and a Close button.
#include <QString>

class ComPortController;
class MeshHostWrapper;
class ProvisionRecoveryController;
class QDialog;
class QLabel;
class QWidget;
class UIProvController;

// Builds the dialog and runs it modally; everything in it is gone on return.
void openAddDeviceDialog(MeshHostWrapper* host, ComPortController* com, UIProvController* prov,
                         ProvisionRecoveryController* recovery, QWidget* parent);

// The dialog without running it (the caller owns it): tests and openAddDeviceDialog.
QDialog* buildAddDeviceDialog(MeshHostWrapper* host, ComPortController* com, UIProvController* prov,
                              ProvisionRecoveryController* recovery, QWidget* parent);

QString connectionStatusText(const MeshHostWrapper* host, const ComPortController* com);
void applyConnectionStatusStyle(QLabel* text, QLabel* icon, bool connected, bool gatt);
