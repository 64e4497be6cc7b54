#pragma once
// The "Mesh Network" side panel. It assembles the mesh side of the
// application (wrapper, connection controller, audit trail, provisioning
// queue and recovery, connection card, network tree), re-emits the tree's
// signals for the floor map and the status bar, guards area switches and
// opens an area's mesh state when the area manager asks.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class AuditTrailRecorder;
class ComPanel;
class ComPortController;
class MeshHostWrapper;
class ProvPanel;
class ProvisionRecoveryController;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class SpinnerWidget;
class TextButton;
class UIProvController;

class MainProvWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainProvWindow(QWidget* parent = nullptr);
    ~MainProvWindow() override;

    MeshHostWrapper* meshHostWrapper() const { return wrapper; }
    ComPortController* comPortController() const { return comController; }
    ComPanel* comPanel() const { return comPanel_; }
    ProvPanel* provPanel() const { return provPanel_; }
    AuditTrailRecorder* auditTrailRecorder() const { return auditRecorder; }
    UIProvController* provisioningController() const { return provController; }
    ProvisionRecoveryController* provisionRecoveryController() const { return recoveryController; }

    // Fills the menu bar's Admin menu with the network tools.
    void buildAdminMenu(QMenu* menu);

    bool prepareAreaTransition(bool isDeletion);
    void openMeshProject(int meshId);
    // The tree's key context (forced), its copy of the mesh-to-map links,
    // the link targets and its re-configuration check.
    void refreshTreeMapLinks();
    void clearConfigInputMap();
    void updateDeviceCount(int count);
    // Forgets the port the area guard remembered (a network was closed).
    void forgetReopenPort();
    // The next openMeshProject opens the dongle on `port` again (nothing for an empty name).
    void reopenPortAfterwards(const QString& port);
    // The dongle's port while it is open, else empty.
    QString openDonglePort() const;
    // The address of the GATT proxy while a proxy link is open ("the GATT proxy" when
    // it is not known), else empty.
    QString openGattProxy() const;
    // The next openMeshProject connects through a GATT proxy again, as Connect does.
    void reopenGattAfterwards();
    bool pendingReopenGatt() const { return reopenGatt; }
    // The open network changed (-1: none): the remembered port is dropped
    // with the network, and the Connect button follows.
    void onCurrentAreaChanged(int areaId);
    bool isReopenPortPending() const { return reopenPortPending; }
    QString pendingReopenPortName() const { return reopenPortName; }

    void highlightLinkedMeshItem(QString mapNodeId, QString mapChannelId);
    void activateMapNode(QString mapNodeId, QString mapChannelId);
    void populateMapMeshLinkMenu(QString mapNodeId, QString mapChannelId, QMenu* menu);
    void unlinkMapNode(QString mapNodeId, QString mapChannelId);

    // The "Add Device Into Network" button's action.
    void addDevice();
    // Tests: replaces the modal add-device dialog.
    // Add Device waits for the GATT link to close first.
    bool isAddDeviceWaiting() const { return addDeviceArmed; }
    void setAddDeviceDialogOpenerForTesting(std::function<void()> opener) { addDeviceOpener = std::move(opener); }

    struct Form;
    Form* form() const { return ui; }

signals:
    void selectedElement(QString text);
    void mapNodeLinkHoverChanged(QString mapNodeId, QString mapChannelId);
    void linkageMapTargetsChanged(QStringList mapNodeIds, QStringList mapChannelIds);
    void mapLinksChanged();
    void meshElementOnOffStateChanged(ushort element, bool on);
    void meshElementLightnessStateChanged(ushort element, int lightness);
    void meshElementTemperatureStateChanged(ushort element, int temperature, int deltaUv);
    void meshElementHslStateChanged(ushort element, int lightness, int hue, int saturation);
    void mapNodeDeleted(QString mapNodeId);
    void operationStatusChanged(QString text, bool busy, bool failed);
    void operationSummaryChanged(int successful, int failed, QStringList successTexts, QStringList failureTexts);
    void connectionStatusChanged(QString text, bool connected, bool transitioning);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The refresh button and its spinner, the count and the re-emitted signals.
    void connectTreePanel();
    bool anythingBusy();
    void continueAddDevice();
    void openAddDeviceDialogNow();

    Form* ui;
    MeshHostWrapper* wrapper = nullptr;
    ComPortController* comController = nullptr;
    ComPanel* comPanel_ = nullptr;
    bool reopenPortPending = false;
    bool addDeviceArmed = false;  // Add Device waits for the GATT link to close
    QString reopenPortName;
    bool reopenGatt = false;  // with reopenPortPending: the connection to reopen is a GATT proxy's
    UIProvController* provController = nullptr;
    ProvisionRecoveryController* recoveryController = nullptr;
    ProvPanel* provPanel_ = nullptr;
    SpinnerWidget* refreshSpinner = nullptr;
    AuditTrailRecorder* auditRecorder = nullptr;
    std::function<void()> addDeviceOpener;
};

// The side panel's own widgets.
struct MainProvWindow::Form {
    QFrame* connectionCard = nullptr;
    QLabel* meshNetworkIcon = nullptr;
    QLabel* meshNetworkTitle = nullptr;
    QFrame* meshNetworkSeparator = nullptr;
    QWidget* comPanelHost = nullptr;
    QFrame* devicesCard = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QPushButton* btnRefreshNodeStates = nullptr;
    TextButton* btnAddDevice = nullptr;
    QFrame* provPanelHost = nullptr;
};
