/*
 * Assembles the mesh side of the main window: it creates the host wrapper, the controllers and the
 * audit recorder, places the connection and tree panels into the form, and wires them together.
 * Most panel signals are passed on as the window's own, and calls from the map go the other way,
 * to the tree panel. It also reports which connection is open and remembers one to be reopened
 * later. The constructor's order counts, because later objects receive pointers to earlier ones.
 */
#include "ui/main/MainProvWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AuditStore.h"
#include "app/AuditTrailRecorder.h"
#include "host/MeshHostWrapper.h"
#include "storage/AreaLifecycleQueries.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "ui/commissioning/AddDeviceDialog.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/UIProvController.h"
#include "ui/common/ComPortController.h"
#include "ui/common/HelperFunc.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/TextButton.h"
#include "ui/common/WrapperCall.h"
#include "ui/control/SniffManager.h"
#include "ui/main/MainProvWindowForm.h"
#include "ui/main/ComPanel.h"
#include "ui/tree/ProvPanel.h"

namespace {

const QColor kIconTint(QStringLiteral("#0F172A"));

// Renders the icon at `size` and recolours it with the common tint.
QIcon tintedIcon(const QString& path, const QSize& size)
{
    return QIcon(HelperFunc::tintPixmap(QIcon(path).pixmap(size), kIconTint));
}

}  // namespace

MainProvWindow::MainProvWindow(QWidget* parent) : QWidget(parent), ui(new Form)
{
    currentAreaId = -1;
    // Fills the form first, since the code below uses its labels, buttons and host widgets.
    buildMainProvWindowForm(this, *ui);
    ui->meshNetworkIcon->setPixmap(
        HelperFunc::tintPixmap(QIcon(QStringLiteral(":/DORNAX/assets") + QStringLiteral("/settings.svg")).pixmap(50, 50),
                               kIconTint));

    wrapper = new MeshHostWrapper(this);
    comController = new ComPortController(wrapper, this);
    // The signal carries only the text, so the connected and busy flags are read from the
    // controller when it arrives. Busy is true while the line is opening or closing.
    connect(comController, &ComPortController::statusTextChanged, this, [this](const QString& text) {
        const int state = comController->state();
        emit connectionStatusChanged(text, comController->connected(),
                                     state == ComPortController::Opening || state == ComPortController::Closing);
    });

    // A line that went away is in the log too, not only in the audit trail and the status bar.
    connect(wrapper, &MeshHostWrapper::dongleDisconnected, this,
            [](const QString& notice) { qWarning().noquote() << QStringLiteral("[IO] %1").arg(notice); });

    // The recorder takes the acting user from the users manager (its first use loads it).
    auditRecorder = new AuditTrailRecorder(QStringLiteral("palvorin"), auditBasePath(QString()), this);
    // Connected before the controllers and panels that use the wrapper are created, so the
    // recorder is already listening when they start to work with it.
    auditRecorder->connectWrapper(wrapper);

    provController = new UIProvController(wrapper, comController, this);
    recoveryController = new ProvisionRecoveryController(wrapper, comController, this);

    comPanel_ = new ComPanel(comController, this);
    comPanel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Relies on the form having given the host widget a layout; the tree panel's host below needs
    // one too.
    ui->comPanelHost->layout()->addWidget(comPanel_);

    provPanel_ = new ProvPanel(wrapper, comController, recoveryController, this);
    // The panel may have no sniff manager, in which case there are no sniff events to record.
    if (SniffManager* sniff = provPanel_->sniffManager())
        connect(sniff, &SniffManager::sniffRespReceived, auditRecorder, &AuditTrailRecorder::recordSniffEvent);
    auditRecorder->recordAuditStarted();

    ui->provPanelHost->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    provPanel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    ui->provPanelHost->layout()->addWidget(provPanel_);
    ui->btnAddDevice->setIconSize(QSize(14, 14));
    // The pixmap is twice the 14 pixel icon size, which leaves detail for high-density screens.
    ui->btnAddDevice->setIcon(tintedIcon(QStringLiteral(":/DORNAX/assets/plus.svg"), QSize(28, 28)));
    ui->btnAddDevice->setStyleSheet(QStringLiteral(
        "QPushButton { background: #F8FAFC; border: 1px solid #D9DEE7; border-radius: 5px; color: #0F172A;"
        " font-weight: 500; padding: 4px 6px; }"
        "QPushButton:hover { background: #EEF2F7; }"
        "QPushButton:pressed { background: #E2E8F0; }"));
    ui->btnRefreshNodeStates->setIcon(tintedIcon(QStringLiteral(":/DORNAX/assets/refresh-ccw.svg"), QSize(28, 28)));

    connect(ui->btnAddDevice, &QPushButton::clicked, this, &MainProvWindow::addDevice);

    if (provPanel_) {
        refreshSpinner = new SpinnerWidget(this);
        refreshSpinner->setObjectName(QStringLiteral("refreshSpinner"));
        refreshSpinner->setFixedSize(16, 16);
        refreshSpinner->setToolTip(QStringLiteral("Refreshing node states"));
        refreshSpinner->setAccessibleName(QStringLiteral("Refreshing node states"));
        QSizePolicy policy = refreshSpinner->sizePolicy();
        // A hidden spinner gives up its space, so spinner and refresh button can take turns
        // without leaving a gap.
        policy.setRetainSizeWhenHidden(false);
        refreshSpinner->setSizePolicy(policy);
        refreshSpinner->hide();
        // Puts the spinner directly before the refresh button: with the button at position 2 the
        // spinner takes 2 and the button moves to 3. If the button is not in this layout indexOf()
        // gives -1, and the spinner goes to the front.
        const int at = ui->horizontalLayout->indexOf(ui->btnRefreshNodeStates);
        ui->horizontalLayout->insertWidget(at < 1 ? 0 : at, refreshSpinner);
        // Comes after the spinner's creation because a connection made there shows and hides it.
        connectTreePanel();
    }
    // Gives the label a text until the tree panel reports its first count.
    updateDeviceCount(0);

    // Taken once the panels and the spinner are in place, so the minimum width covers them. The
    // height is left as it is.
    if (sizeHint().width() > 0) {
        setMinimumWidth(sizeHint().width());
        resize(sizeHint().width(), height());
    }

    const DatabaseConfig& storage = DatabaseConfig::instance();
    // Without SQLite the project opens as soon as meshFrontendLoad is set, and the query is not
    // run. With SQLite it opens only when the legacy single mesh mode is off. This stands last so
    // that the panels are already connected.
    if (storage.meshFrontendLoad && (!storage.useSqliteDb || !queryLegacySingleMeshMode())) {
        currentAreaId = -1;
        openMeshProject(0);
    }
}

// Only the form structure is deleted by hand; the window's child objects are deleted by the
// QObject base after this body, so they outlive the form.
MainProvWindow::~MainProvWindow() { delete ui; }

// Closing is accepted without a question, and nothing is saved here.
void MainProvWindow::closeEvent(QCloseEvent* event)
{
    qDebug() << "closeEvent";
    event->accept();
}

// Needs both panels and the spinner to exist. It is meant to run once per window: a second call
// would connect everything again and each signal would be delivered twice.
void MainProvWindow::connectTreePanel()
{
    connect(ui->btnRefreshNodeStates, &QPushButton::clicked, provPanel_, &ProvPanel::refreshNodeStates);
    // Exactly one of the two is shown: the spinner while a refresh runs, otherwise the button.
    connect(provPanel_, &ProvPanel::topologyLiveStateRefreshChanged, this, [this](bool busy) {
        ui->btnRefreshNodeStates->setVisible(!busy);
        refreshSpinner->setVisible(busy);
    });
    connect(provPanel_, &ProvPanel::meshNodeCountChanged, this, &MainProvWindow::updateDeviceCount);
    connect(provPanel_, &ProvPanel::meshNodeCountChanged, comPanel_, &ComPanel::setMeshNodeCount);
    connect(provPanel_, &ProvPanel::selectedElement, this, [this](const QString& text) { emit selectedElement(text); });
    connect(provPanel_, &ProvPanel::mapNodeLinkHoverChanged, this, &MainProvWindow::mapNodeLinkHoverChanged);
    connect(provPanel_, &ProvPanel::linkageMapTargetsChanged, this, &MainProvWindow::linkageMapTargetsChanged);
    connect(provPanel_, &ProvPanel::mapLinksChanged, this, &MainProvWindow::mapLinksChanged);
    connect(provPanel_, &ProvPanel::meshElementOnOffStateChanged, this, &MainProvWindow::meshElementOnOffStateChanged);
    connect(provPanel_, &ProvPanel::meshElementLightnessStateChanged, this,
            &MainProvWindow::meshElementLightnessStateChanged);
    connect(provPanel_, &ProvPanel::meshElementTemperatureStateChanged, this,
            &MainProvWindow::meshElementTemperatureStateChanged);
    connect(provPanel_, &ProvPanel::meshElementHslStateChanged, this, &MainProvWindow::meshElementHslStateChanged);
    connect(provPanel_, &ProvPanel::mapNodeDeleted, this, &MainProvWindow::mapNodeDeleted);
    connect(provPanel_, &ProvPanel::operationStatusChanged, this, &MainProvWindow::operationStatusChanged);
    connect(provPanel_, &ProvPanel::operationSummaryChanged, this, &MainProvWindow::operationSummaryChanged);
}

// A negative count is shown as 0.
void MainProvWindow::updateDeviceCount(int count)
{
    ui->label->setText(QStringLiteral("%1 Devices in Network").arg(qMax(0, count)));
}

// Empty unless a dongle is in use and its port is fully open; a port still opening or closing does
// not count.
QString MainProvWindow::openDonglePort() const
{
    if (!comController || !comController->useDongle() || comController->state() != ComPortController::Open)
        return {};
    return comController->selectedPortName().trimmed();
}

// The counterpart of openDonglePort() for a connection without a dongle. It returns a phrase for
// messages, not a bare address, so an open proxy with a blank address still gives "the GATT proxy"
// and empty keeps meaning that none is open.
QString MainProvWindow::openGattProxy() const
{
    if (!comController || comController->useDongle() || comController->state() != ComPortController::Open)
        return {};
    const QString address = comController->gattProxyAddressText().trimmed();
    return address.isEmpty() ? QStringLiteral("the GATT proxy") : QStringLiteral("the GATT proxy %1").arg(address);
}

// Clears the port name so that the pending request stands for the proxy and not for an earlier
// port.
void MainProvWindow::reopenGattAfterwards()
{
    reopenPortPending = true;
    reopenGatt = true;
    reopenPortName.clear();
}

// An empty name is ignored, so the result of openDonglePort() can be passed on unchecked and an
// earlier request survives.
void MainProvWindow::reopenPortAfterwards(const QString& port)
{
    if (port.isEmpty()) return;
    reopenPortPending = true;
    reopenPortName = port;
}

// The three fields describe one request and are reset together.
void MainProvWindow::forgetReopenPort()
{
    reopenPortPending = false;
    reopenGatt = false;
    reopenPortName.clear();
}

// A negative id means that no area is current, and a connection waiting to be reopened is then
// dropped. The connect button is updated on every change.
void MainProvWindow::onCurrentAreaChanged(int areaId)
{
    if (areaId < 0) forgetReopenPort();
    if (comPanel_) comPanel_->updateConnectButton();
}

// This and the calls below go straight to the tree panel and do nothing without one.
void MainProvWindow::clearConfigInputMap() { if (provPanel_) provPanel_->clearConfigInputMap(); }

void MainProvWindow::highlightLinkedMeshItem(QString mapNodeId, QString mapChannelId)
{
    if (provPanel_) provPanel_->highlightLinkedMeshItem(mapNodeId, mapChannelId);
}

void MainProvWindow::activateMapNode(QString mapNodeId, QString mapChannelId)
{
    if (provPanel_) provPanel_->activateMapNode(mapNodeId, mapChannelId);
}

// The caller's menu is handed to the panel to fill; without a panel it stays as it was.
void MainProvWindow::populateMapMeshLinkMenu(QString mapNodeId, QString mapChannelId, QMenu* menu)
{
    if (provPanel_) provPanel_->populateMapMeshLinkMenu(mapNodeId, mapChannelId, menu);
}

void MainProvWindow::unlinkMapNode(QString mapNodeId, QString mapChannelId)
{
    if (provPanel_) provPanel_->unlinkMapNode(mapNodeId, mapChannelId);
}
