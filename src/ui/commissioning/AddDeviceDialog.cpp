/*
 * Builds and runs the window for adding devices: a status line above a ScanPanel, with a divider
 * and a Close button below. openAddDeviceDialog takes the finished dialog from
 * buildAddDeviceDialog, runs it and deletes it. The status line keeps no state of its own: one
 * refresh lambda works out text, colour and icon from the host's GATT flag and the COM port
 * controller, once while building and again on that controller's signals. Closing goes through the
 * dialog's finished signal, which makes the panel cancel.
 */
#include "ui/commissioning/AddDeviceDialog.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "host/MeshHostWrapper.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/common/ComPortController.h"
#include "ui/common/HelperFunc.h"

namespace {

// The selectors match object names, so a name set with setObjectName has to stay equal to the one
// in this text; a renamed widget silently loses its look.
const char* const kDialogStyle =
    "QDialog#addDeviceDialog { background-color: #f8fafc; }"
    "QDialog#addDeviceDialog QWidget#connectionStatus { background-color: transparent; }"
    "QDialog#addDeviceDialog QLabel#connectionStatusText { color: #172033; font-size: 13px; font-weight: 600; }"
    "QDialog#addDeviceDialog QTableView#tableScanResults { background-color: #ffffff;"
    " alternate-background-color: #f8fbff; border: 1px solid #dce3ee; border-radius: 8px; color: #172033;"
    " gridline-color: #e7ecf3; outline: 0; selection-background-color: #edf5ff; selection-color: #172033; }"
    "QDialog#addDeviceDialog QTableView#tableScanResults::item { padding: 6px 8px; }"
    "QDialog#addDeviceDialog QTableView#tableScanResults::item:hover { background-color: #f0f6ff; }"
    "QDialog#addDeviceDialog QHeaderView::section { background-color: #f5f7fb; border: 0;"
    " border-right: 1px solid #e3e8f0; border-bottom: 1px solid #dce3ee; color: #28344a; font-weight: 600;"
    " padding: 7px 8px; }"
    "QDialog#addDeviceDialog QLabel#labelStatus { color: #66738a; font-style: normal; padding-top: 2px; }"
    "QDialog#addDeviceDialog QFrame#footerDivider { color: #dfe5ee; }";

// The name has to begin with a slash, as it is appended straight to the resource folder. The 16 by
// 16 size equals the fixed size of the icon label.
QPixmap statusIcon(const char* name, const QColor& color)
{
    const QPixmap plain = QIcon(QStringLiteral(":/DORNAX/assets") + QLatin1String(name)).pixmap(16, 16);
    return HelperFunc::tintPixmap(plain, color);
}

}  // namespace

// The order of the tests matters: GATT mode wins over whatever the COM port reports, and a null
// controller gives a neutral text. State 2 with the port name "COM5 " gives "Connected on COM5";
// with a blank name the port is left out. Every state besides 1, 2 and 3 reads as disconnected.
QString connectionStatusText(const MeshHostWrapper* host, const ComPortController* com)
{
    if (host && host->isGattMode()) return QStringLiteral("GATT mode");
    if (!com) return QStringLiteral("Com status");
    switch (com->state()) {
    case 1: return QStringLiteral("Connecting...");
    case 2: {
        const QString port = com->selectedPortName().trimmed();
        return port.isEmpty() ? QStringLiteral("Connected") : QStringLiteral("Connected on %1").arg(port);
    }
    case 3: return QStringLiteral("Disconnecting...");
    default: return QStringLiteral("Disconnected");
    }
}

// GATT counts as a live link: gatt true with connected false still gives blue and the signal icon;
// red needs both to be false. The sheet set on the label itself takes precedence over the dialog's
// rule for connectionStatusText, so a new font size or weight has to be set here to show.
void applyConnectionStatusStyle(QLabel* text, QLabel* icon, bool connected, bool gatt)
{
    const char* color = gatt ? "#1772E8" : connected ? "#059467" : "#C62828";
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: 600;").arg(QLatin1String(color)));
    icon->setPixmap(statusIcon(gatt || connected ? "/signal.svg" : "/globe-off.svg", QColor(QLatin1String(color))));
}

QDialog* buildAddDeviceDialog(MeshHostWrapper* host, ComPortController* com, UIProvController* prov,
                              ProvisionRecoveryController* recovery, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("addDeviceDialog"));
    dialog->setWindowTitle(QStringLiteral("Add Device Into Network"));
    dialog->resize(1220, 760);
    dialog->setMinimumSize(1180, 600);
    dialog->setStyleSheet(QString::fromLatin1(kDialogStyle));

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(14);

    auto* panel = new ScanPanel(host, com, prov, recovery, dialog);
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // Null if the panel has no button of this name; the row height below then comes from the label
    // alone.
    auto* scanButton = panel->findChild<QPushButton*>(QStringLiteral("btnScanStart"));
    for (const char* name : {"btnScanStart", "btnProvisionSelected"}) {
        if (auto* button = panel->findChild<QPushButton*>(QLatin1String(name))) {
            button->setProperty("dialogRole", QStringLiteral("primary"));
            // The line icons are dark; on the primary blue they are drawn white.
            button->setIcon(QIcon(HelperFunc::tintPixmap(button->icon().pixmap(button->iconSize()), Qt::white)));
            // The style sheet matched the button before it had the property.
            button->style()->unpolish(button);
            button->style()->polish(button);
        }
    }

    auto* status = new QWidget(dialog);
    status->setObjectName(QStringLiteral("connectionStatus"));
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(9);
    auto* icon = new QLabel(status);
    icon->setFixedSize(16, 16);
    icon->setScaledContents(true);
    auto* text = new QLabel(status);
    text->setObjectName(QStringLiteral("connectionStatusText"));
    statusLayout->addWidget(icon);
    statusLayout->addWidget(text);
    statusLayout->addStretch();
    text->setFixedHeight(scanButton ? std::max(text->sizeHint().height(), scanButton->minimumHeight())
                                    : text->sizeHint().height());

    // The text comes from the controller's state but the colour from the argument, so a caller has
    // to pass the connection value that holds at that moment. The labels are captured as plain
    // pointers; they belong to the dialog, which is also the context of the connections below.
    auto refresh = [host, com, text, icon](bool connected) {
        text->setText(connectionStatusText(host, com));
        applyConnectionStatusStyle(text, icon, connected, host && host->isGattMode());
    };
    // The signals report only later changes, so the first state is set by hand; without a
    // controller it counts as not connected.
    refresh(com && com->isConnected());

    auto* divider = new QFrame(dialog);
    divider->setObjectName(QStringLiteral("footerDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(0, 0, 0, 0);
    footer->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("btnDialogClose"));
    close->setMinimumWidth(112);
    footer->addWidget(close);

    layout->addWidget(status, 0);
    layout->addWidget(panel, 1);
    layout->addWidget(divider, 0);
    layout->addLayout(footer, 0);

    // At its smallest the dialog still shows every header whole; GATT mode adds the
    // Name column. The panel shows or hides it first, as it was connected first.
    auto fitMinimumWidth = [dialog, panel, layout] {
        const QMargins margins = layout->contentsMargins();
        // With side margins of 20 each, a table hint of 1150 gives 1190, while 1100 gives 1140 and
        // the floor of 1180 holds.
        dialog->setMinimumSize(std::max(1180, panel->tableWidthHint() + margins.left() + margins.right()), 600);
    };
    fitMinimumWidth();

    // Every way of closing ends in finished, whose one cancel stops the scan
    // once: one "scan_stop" in the Activity Log per close.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(dialog, &QDialog::finished, panel, &ScanPanel::cancelAll);
    if (com) {
        // For the signals connected to this lambda, the controller is asked for its present
        // connection value. dongleStateChanged goes to refresh directly, so its first argument is
        // taken as that value.
        auto current = [com, refresh] { refresh(com->isConnected()); };
        QObject::connect(com, &ComPortController::connectionStateChanged, dialog, current);
        QObject::connect(com, &ComPortController::selectedPortNameChanged, dialog, current);
        QObject::connect(com, &ComPortController::useDongleChanged, dialog, current);
        QObject::connect(com, &ComPortController::useDongleChanged, dialog, fitMinimumWidth);
        QObject::connect(com, &ComPortController::dongleStateChanged, dialog, refresh);
    }
    return dialog;
}

void openAddDeviceDialog(MeshHostWrapper* host, ComPortController* com, UIProvController* prov,
                         ProvisionRecoveryController* recovery, QWidget* parent)
{
    // Having a parent alone would keep the closed dialog until the parent dies; the unique_ptr
    // deletes it as soon as exec returns.
    std::unique_ptr<QDialog> dialog(buildAddDeviceDialog(host, com, prov, recovery, parent));
    dialog->exec();
}
