#pragma once
// The network tree panel of the side panel: the open area's mesh nodes as a
// device tree (channel view or element view), a label filter, the Configure
// and linking-mode controls, and one status line for the main window.
//
// It reaches the mesh only through MeshHostWrapper and reads nodes only from
// the wrapper's node snapshot. The wrapper, the connection controller and the
// recovery controller may each be null; every use tests its pointer.
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "host/UiRecords.h"
#include "ui/common/MapNodeInfo.h"
#include "ui/tree/DeviceTreeBuilder.h"
#include "ui/tree/NodeClassification.h"
#include "ui/tree/OperationStatus.h"

class ComPortController;
class LinkageConfig;
class MeshMapLinking;
class MeshHostWrapper;
class ProvisionRecoveryController;
class QItemSelection;
class QStandardItemModel;
class QTimer;
class SniffManager;
class UIConfigController;
class UIGenericController;
class UILightingController;
class UISensorController;

namespace Ui {
class ProvPanel;
}

class ProvPanel : public QWidget {
    Q_OBJECT
public:
    ProvPanel(MeshHostWrapper* host, ComPortController* comController, ProvisionRecoveryController* recoveryController,
              QWidget* parent);
    ~ProvPanel() override;

    // Reads the Lighting key of the open area once per area; `force` reads again.
    void refreshAreaKeyContext(bool force);
    void rebuildTopologyTree(bool queryLiveState);
    void setAdvancedMode(bool enabled);
    bool advancedMode() const { return advancedMode_; }
    void setMapNodes(const QList<MapNodeInfo>& nodes);
    void scheduleMapReconfigurationCheck();
    SniffManager* sniffManager() const { return sniffManager_; }
    // The node's element addresses that count as channels.
    QList<ushort> channelElementAddresses(const UiNodeDetails& node) const;

    // The connection check of every operation that needs the mesh: a connected
    // dongle, or the wrapper in GATT mode with its I/O open. A failed check has
    // shown "Connection required".
    bool ensureConnected();
    // The inputs of the status line as the panel's collaborators report them.
    tree::OperationStatusInputs operationStatusInputs() const;
    void refreshOperationStatus();
    QString currentAssignStatusText() const;
    void setPanelStatusText(const QString& text);

    QStandardItemModel* treeModelForTesting() const { return treeModel_; }
    bool areaKeyContextValid() const { return areaKeyContextValid_; }
    int lightingAppKeyIndex() const { return lightingAppKeyIndex_; }
    int lightingNetKeyIndex() const { return lightingNetKeyIndex_; }
    int areaKeyContextAreaId() const { return areaKeyContextAreaId_; }
    QStringList& expandedPathKeysForTesting() { return expandedPathKeys_; }
    void setSensorDescriptorsForTesting(const tree::SensorDescriptors& d) { sensorDescriptors_ = d; }
    void setFocusNodeForTesting(int unicast) { focusNodeUnicast_ = unicast; }

signals:
    void initiateStateChanged();
    void initiateStatusTextChanged(QString text);
    void assignStateChanged();
    void assignStatusTextChanged(QString text);
    void operationStatusChanged(QString text, bool busy, bool failed);
    void operationSummaryChanged(int done, int total, QStringList succeeded, QStringList failed);
    void advancedModeChanged(bool enabled);
    void meshNodeCountChanged(int count);
    void selectedElement(QString text);
    void mapNodeLinkHoverChanged(QString mapNodeId, QString channelId);
    void linkageMapTargetsChanged(QStringList mapNodeIds, QStringList channelIds);
    void mapLinksChanged();
    void meshElementOnOffStateChanged(ushort element, bool on);
    void meshElementLightnessStateChanged(ushort element, int lightness);
    void meshElementTemperatureStateChanged(ushort element, int temperature, int deltaUv);
    void meshElementHslStateChanged(ushort element, int lightness, int hue, int saturation);
    void mapNodeDeleted(QString mapNodeId);
    void topologyLiveStateRefreshChanged(bool active);

public:
    // Mesh-to-map links, their background configuration and the RSSI dialog.
    void showElementRssiDialog(ushort element);
    MeshMapLinking* linking() const { return linking_; }
    LinkageConfig* linkage() const { return linkage_; }
    bool handleLinkingRowActivation(const QModelIndex& index);
    bool selectLinkingElement(int unicast, ushort element);
    void updateLinkageMapTargets();
    void startLinkageConfigureForSelection(const QString& mapNodeId, const QString& channelId);
    int linkSelectedNode() const { return linkSelectedNode_; }
    ushort linkSelectedElement() const { return linkSelectedElement_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupStyle();
    void connectControllers();
    void setupDeviceTree();
    void wireUiActions();
    void setupLinkageModeInfo();
    void onTreeSelectionChanged(const QItemSelection& selected);
    void onLinkingModeToggled(bool on);
    void onNodesSnapshotChanged();
    void resetLiveStateRequests();
    void updateLiveRefreshActive();
    void relayoutTreeColumns();
    void updateConfigureButton();
    void applyExpansion();

    quint64 areaGeneration_ = 0;
    ProvisionRecoveryController* recoveryController_ = nullptr;
    Ui::ProvPanel* ui_ = nullptr;
    MeshHostWrapper* host_ = nullptr;
    ComPortController* comController_ = nullptr;
    SniffManager* sniffManager_ = nullptr;
    UIConfigController* configController_ = nullptr;  // none yet: the panel runs without configuration
    UIGenericController* genericController_ = nullptr;
    UILightingController* lightingController_ = nullptr;
    UISensorController* sensorController_ = nullptr;
    QStandardItemModel* treeModel_ = nullptr;
    tree::DeviceTreeCache treeCache_;  // rows of unchanged nodes, moved between rebuilds

    // Tree state.
    bool advancedMode_ = false;
    bool treeRebuildInProgress_ = false;
    QString filterText_;
    QStringList expandedPathKeys_;
    QList<QPointer<QWidget>> rowWidgets_;
    int focusNodeUnicast_ = 0;
    bool focusNodeDeferred_ = false;

    // Area and key context.
    bool areaKeyContextValid_ = false;
    int areaKeyContextAreaId_ = -1;
    int lightingNetKeyIndex_ = 0;
    int lightingAppKeyIndex_ = 0;

    // Workflow status.
    QString panelStatusText_;
    bool compositionGetActive_ = false;
    QList<int> deleteQueue_;
    int deletingUnicast_ = 0;

    // Live state.
    QSet<ushort> pendingOnOffGets_, pendingLightnessGets_, pendingCtlGets_, pendingHslGets_;
    bool liveRefreshActive_ = false;
    tree::SensorDescriptors sensorDescriptors_;

    // Linking.
    QList<MapNodeInfo> mapNodes_;
    bool linkingMode_ = false;
    int linkSelectedNode_ = 0;
    ushort linkSelectedElement_ = 0;

    QTimer* markerTimer_ = nullptr;
    QTimer* hoverTimer_ = nullptr;
    QTimer* mapReconfigurationTimer_ = nullptr;
    QTimer* liveRefreshTimer_ = nullptr;

    void setupLinking();
    void updateMapReconfigurationAlert();
    void setLinkTargetHighlight(const QModelIndex& index, bool on);
    void clearLinkTargetHighlights();
    QModelIndex findLinkNodeRow(int unicast) const;
    QList<QPersistentModelIndex> linkTargetHighlightedRows_;
    MeshMapLinking* linking_ = nullptr;
    LinkageConfig* linkage_ = nullptr;
};
