// The Admin menu of the menu bar: the network tools of the side panel.
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <memory>

#include "app/AuditTrailRecorder.h"
#include "app/AuditTrailWriter.h"
#include "ui/app/LogsPanel.h"
#include "ui/common/ComPortController.h"
#include "ui/main/BatchTTLPanel.h"
#include "ui/main/DefaultSettingsDialog.h"
#include "ui/main/KeysDialog.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MenuIcons.h"
#include "ui/main/RssiPanel.h"
#include "ui/main/TxSeqPanel.h"
#include "ui/ota/OtaDfuPanel.h"
#include "ui/tree/ProvPanel.h"

namespace {

QIcon themeIcon(const QString& first, const QString& second, QStyle::StandardPixmap fallback, const QWidget* widget)
{
    QIcon icon = QIcon::fromTheme(first);
    if (icon.isNull() && !second.isEmpty()) icon = QIcon::fromTheme(second);
    if (icon.isNull()) icon = widget->style()->standardIcon(fallback);
    return icon;
}

QString elementsText(bool on) { return on ? QStringLiteral("Hide Elements") : QStringLiteral("Show Elements"); }

// The firmware update opens the dongle's port itself, so a connected dongle
// is closed first and the dialog opens once the port reports closed. The
// dialog is posted: every other view hears of the closed port before its
// modal loop starts.
void openFirmwareUpdate(ComPortController* com, QWidget* parent)
{
    if (!com) return;
    if (!com->connected()) {
        OtaDfuPanel::showDialog(com, parent);
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(com, &ComPortController::dongleStateChanged, parent, [com, parent, connection](bool open) {
        if (open) return;
        QObject::disconnect(*connection);
        QTimer::singleShot(0, parent, [com = QPointer<ComPortController>(com), parent] {
            if (com) OtaDfuPanel::showDialog(com, parent);
        });
    });
    com->closePort();
}

}  // namespace

void MainProvWindow::buildAdminMenu(QMenu* menu)
{
    if (!menu || !provPanel_) return;
    menu->setProperty("dialogTheme", true);
    QWidget* top = window();
    auto named = [menu](const char* name) {
        return menuIcon(QStringLiteral("/") + QLatin1String(name), QString(), QStyle::SP_FileIcon, menu);
    };
    auto add = [menu](const QIcon& icon, const QString& text) {
        QAction* action = menu->addAction(icon, text);
        action->setIconVisibleInMenu(true);
        return action;
    };

    ProvPanel* tree = provPanel_;
    QAction* elements = add(named("layers-2.svg"), elementsText(tree->advancedMode()));
    connect(elements, &QAction::triggered, tree, [tree] { tree->setAdvancedMode(!tree->advancedMode()); });
    connect(tree, &ProvPanel::advancedModeChanged, elements, [elements](bool on) { elements->setText(elementsText(on)); });
    menu->addSeparator();

    QAction* defaults = add(menuIcon(QStringLiteral("/settings.svg"), QStringLiteral("preferences-system"),
                                     QStyle::SP_FileDialogDetailedView, menu),
                            QStringLiteral("Default Settings"));
    connect(defaults, &QAction::triggered, this, [this, top] {
        DefaultSettingsDialog dialog(wrapper, top);
        dialog.exec();
    });
    QAction* ota = add(themeIcon(QStringLiteral("media-flash"), QString(), QStyle::SP_DriveHDIcon, menu),
                       QStringLiteral("OTA DFU"));
    connect(ota, &QAction::triggered, this, [this, top] { openFirmwareUpdate(comController, top); });
    QAction* rssi = add(menuIcon(QStringLiteral("/signal.svg"), QStringLiteral("network-wireless"), QStyle::SP_ComputerIcon, menu),
                        QStringLiteral("RSSI Stats"));
    connect(rssi, &QAction::triggered, this, [this, top] {
        if (!wrapper) return;
        RssiPanel dialog(wrapper, top);
        dialog.exec();
    });
    QAction* keys = add(themeIcon(QStringLiteral("system-lock-screen"), QStringLiteral("dialog-password"),
                                  QStyle::SP_DialogOpenButton, menu),
                        QStringLiteral("Keys"));
    connect(keys, &QAction::triggered, this, [this, top] {
        if (wrapper) KeysDialog::open(wrapper, top);
    });
    QAction* log = add(menuIcon(QStringLiteral("/files.svg"), QStringLiteral("text-x-generic"), QStyle::SP_FileIcon, menu),
                       QStringLiteral("Log"));
    connect(log, &QAction::triggered, this, [this, top] {
        if (!auditRecorder) return;
        LogsPanel dialog(auditRecorder->writer()->basePath(), top);
        dialog.exec();
    });
    menu->addSeparator();

    QAction* ttl = add(named("group.svg"), QStringLiteral("Batch Set TTL"));
    connect(ttl, &QAction::triggered, this, [this, top] {
        if (!wrapper) return;
        BatchTTLPanel dialog(wrapper, top);
        dialog.exec();
    });
    QAction* txSeq = add(named("file-clock.svg"), QStringLiteral("TxSeq Number"));
    connect(txSeq, &QAction::triggered, this, [this, top] {
        if (!wrapper) return;
        TxSeqPanel dialog(wrapper, top);
        dialog.exec();
    });
    // Kept hidden: it has no function.
    QAction* filter = add(named("ethernet-port.svg"), QStringLiteral("Test Send Filter"));
    filter->setVisible(false);
}
