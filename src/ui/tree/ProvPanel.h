#pragma once
// The network tree panel of the side panel: the open area's mesh nodes as a
// device tree (channel view or element view), a label filter, the Configure
// and linking-mode controls, and one status line for the main window.
//
// It reaches the mesh only through MeshHostWrapper and reads nodes only from
// the wrapper's node snapshot. The wrapper, the connection controller and the
// recovery controller may each be null; every use tests its pointer.
#include <QHash>
#include <QIcon>
#include <functional>
#include <memory>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "host/UiRecords.h"
#include "ui/common/MapNodeInfo.h"
#include "ui/tree/ControlTargets.h"
#include "ui/tree/DeviceTreeBuilder.h"
#include "ui/tree/NodeClassification.h"
#include "storage/ConfigInputMap.h"
#include "storage/MeshToMapStore.h"
#include "ui/tree/OperationStatus.h"

class ComPortController;
class LinkageConfig;
class MapLinkEntryPoints;
class MeshMapLinking;
class QMenu;
class TreeContextMenu;
class MeshHostWrapper;
class ProvisionRecoveryController;
class QItemSelection;
class QPushButton;
class UICommandController;
class QStandardItemModel;
class QTimer;
class SensorPanelWindow;
class SniffManager;
struct CfgUiEvent;
struct SniffResp;
class UIConfigController;
class UIGenericController;
class UILightingController;
class UISensorController;

namespace Ui {
class ProvPanel;
}

// True when the store change was written.
using LinkSaveStep = std::function<bool()>;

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

    // Control targets of one channel (normal view) or element (element view).
    UICommandTarget buildChannelTarget(const UiNodeDetails& node, int index) const
    {
        return tree::buildChannelTarget(node, index, sensorDescriptors_);
    }
    UICommandTarget buildElementTarget(const UiNodeDetails& node, int index) const
    {
        return tree::buildElementTarget(node, index, sensorDescriptors_);
    }
    std::optional<UiNodeDetails> findNodeByElementAddress(quint16 address) const;
    // "node:%1" or "element:%1" of a node or element/channel row; empty otherwise.
    QString rowLinkKey(const QModelIndex& index) const;
    // The controls of rows out of view: all made at once, a few per pass of
    // the event loop, or (a scroll step) none now and a few per pass from the
    // next one on, so that a step's frame makes no more than one batch.
    enum class AheadControls { All, InBatches, Later };
    void relayoutRowWidgets(AheadControls ahead = AheadControls::All);
    bool isRowLinkedToMap(const QModelIndex& index);
    // The row's label with its linkage note: progress while configuring, "Queued" while waiting.
    QString decorateRowLabel(const QString& label, const QString& key) const;
    void revealCurrentLinkageTarget();
    QModelIndex findNodeRow(int unicast) const;
    QModelIndex findRowByLinkKey(const QString& key) const;
    void revealRowByLinkKey(const QString& key);
    bool isAccordionNodeRow(const QModelIndex& index) const;
    void collapseOtherAccordionNodes(const QModelIndex& index);
    // The node named by the first "0x" address of a configuration status text
    // (else the last one named) is expanded and scrolled to when it is a
    // switch, dimmer or sensor.
    void revealNodeForStatusText(const QString& statusText);
    int configFocusUnicast() const { return configFocusUnicast_; }

    // Change markers and hover highlights of tree rows.
    void flashChangedElement(quint16 element);
    void setHoverHighlight(const QModelIndex& index, bool on);
    void setChangeMarker(const QModelIndex& index, bool on);
    void clearHoverHighlights();
    void clearChangeMarkers();
    void onTreeHoverIndex(const QModelIndex& index);
    void setHoverLink(const QString& mapNodeId, const QString& channelId);
    // The map's hovered device (and channel) marks its linked node and element rows.
    void highlightLinkedMeshItem(const QString& mapNodeId, const QString& channelId);
    void scheduleRowWidgetRelayout(bool aheadInBatches = false);
    const QList<QPointer<QWidget>>& rowWidgetsForTesting() const { return rowWidgets_; }

    // The connection check of every operation that needs the mesh: a connected
    // dongle, or the wrapper in GATT mode with its I/O open. A failed check has
    // shown "Connection required".
    bool ensureConnected();
    // The inputs of the status line as the panel's collaborators report them.
    tree::OperationStatusInputs operationStatusInputs() const;
    void refreshOperationStatus();
    QString currentAssignStatusText() const;
    void setPanelStatusText(const QString& text);
    void setSendingStoppedText(const QString& text);

    // Deletes the nodes one at a time after one question: Config Node Reset,
    // or removal from the project when a GATT proxy link is down.
    void requestNodeDeletion(const QList<int>& unicasts);
    // "Refresh node states": asks every controllable channel or element for
    // its on/off, lightness, CTL and HSL state, a few targets at a time.
    void refreshNodeStates();
    bool liveRefreshActive() const { return liveRefreshActive_; }
    bool liveRefreshTimerActiveForTesting() const;
    const QHash<int, int>& appKeyNetKeys() const { return appKeyNetKeys_; }
    // Readings of one sensor element per property id.
    struct SensorValueText {
        QString name;
        QString value;
    };
    const QHash<ushort, QHash<quint16, SensorValueText>>& sensorValues() const { return sensorValues_; }
    const QSet<ushort>& pendingDescriptorGets() const { return pendingDescriptorGets_; }

    // The floating sensor window of sensor-only nodes.
    void openSensorWindow(const UiNodeDetails& node, QWidget* anchor);
    void populateSensorWindowForNode(const UiNodeDetails& node);
    void refreshSensorWindow();
    std::optional<UiNodeDetails> findSensorNodeForMapNode(const QString& mapNodeId);
    void openSensorWindowForMapNode(const QString& mapNodeId);
    SensorPanelWindow* sensorWindow() const;
    const QString& sensorWindowNodeKey() const { return sensorWindowNodeKey_; }

    bool deletionRunning() const { return deletingUnicast_ > 0 || !deleteQueue_.isEmpty(); }
    int deletingUnicast() const { return deletingUnicast_; }
    const MeshToMapStore& meshToMap() const { return meshToMap_; }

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
    // What the rows show about the element's on/off state changed (a click
    // was carried out or refused): its toggles paint it again.
    void onOffRowStateChanged(ushort element);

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
    bool linkingMode() const { return linkingMode_; }
    void reloadMeshToMapData();
    // Saves (when `save` is set) and configures one link change; the row
    // "Re-configure" commits the key's kept input again without a save step.
    void commitLinkChange(const QString& key, const ConfigInputTable& cfg, const LinkSaveStep& save = {});
    void checkNewNodeMapLinks(ushort unicast);

    // The tree's pop-up menu at a viewport position.
    void showAdvancedContextMenu(const QPoint& pos);
    TreeContextMenu* contextMenu() const { return contextMenu_; }
    // The floor map's entry points.
    void activateMapNode(const QString& mapNodeId, const QString& channelId);
    void populateMapMeshLinkMenu(const QString& mapNodeId, const QString& channelId, QMenu* menu);
    void unlinkMapNode(const QString& mapNodeId, const QString& channelId);
    MapLinkEntryPoints* mapEntryPoints() const { return mapEntryPoints_; }
    // Tests: open pop-up menus through this instead of QMenu::exec.
    void setMenuRunnerForTesting(std::function<void(QMenu&, const QPoint&)> run) { menuRunner_ = std::move(run); }

    // Double click outside linking mode opens the menu exactly on the rows
    // whose menu offers "Link to map" or "Unlink".
    bool rowOffersLinkMenu(const QModelIndex& index);
    // Node unicasts of the selected rows, in selection order, each once.
    QList<int> selectedNodeUnicasts() const;
    void updateConfigureButton();
    void onConfigureClicked();
    void clearConfigInputMap();
    // The mesh host abandoned the area's operations: empty and idle.
    void onAreaOperationsCancelled();
    UIConfigController* configController() const { return configController_; }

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
    void continueNodeStateRefresh(quint64 generation);
    void requestMissingSensorDescriptors();
    void queueLiveStateRefresh();
    void enqueueLiveRefreshTarget(const UICommandTarget& target);
    void processLiveRefreshQueue();
    bool sendLiveStateQueries(const UICommandTarget& target);
    void markLiveRefreshActive();
    void connectLiveState();
    void onKeysSnapshot(const QList<UiAppKeyRecord>& appKeys);
    void onCfgUiEvent(const CfgUiEvent& ev);
    void onSensorStatusReceived(const SniffResp& resp);
    void onDescriptorUpdated(ushort element, const QList<quint16>& ids);
    void onDescriptorRequestFinished(ushort element, bool ok, int status);
    void openSensorWindowForNode(int unicast, QWidget* anchor);
    bool sensorHostReady() const;
    void hideSensorWindow();
    void askSensorDescriptors(const UiNodeDetails& node);
    void onSensorWindowPortOpened();
    std::optional<UiNodeDetails> shownSensorNode() const;
    void oweSensorWindowDescriptor(ushort element);

    // Row widgets over the viewport: made for the rows in view and near it
    // as they come, kept while their row wants the same, dropped otherwise.
    struct RowWidgetSpec {
        enum Kind { Control, Sensor, Link, Progress, Recovery } kind;
        QModelIndex index;  // the cell the widget sits on
        UICommandTarget target;
        QString label;      // of a progress overlay
        QString signature;  // what the widget was made from, besides its target
    };
    QList<RowWidgetSpec> rowWidgetSpecs(const QModelIndex& row);
    // The control target of a node's element row, made once per node
    // change: a scroll asks for them at every step.
    struct RowTarget {
        UICommandTarget target;
    };
    const RowTarget& rowTarget(const UiNodeDetails& node, int elementIndex);
    struct RowTargets {
        UiNodeDetails node;
        bool advancedMode = false;
        QList<QList<quint16>> descriptors;  // the sensor descriptors of the node's elements
        QHash<int, RowTarget> targets;      // by element index
    };
    QHash<int, RowTargets> rowTargets_;
    // The rules that draw the row widgets, set once on the tree view.
    static QString rowControlsStyleSheet();
    static QString linkControlsStyleSheet();
    void makeRowWidget(const RowWidgetSpec& spec);
    QList<QModelIndex> rowsNearView(const QSet<QModelIndex>& visibleRows) const;
    QWidget* newActionContainer(const QModelIndex& index);
    // Draws the button from a pixmap of its look once it was painted so.
    void cacheRowButtonPaint(QPushButton* button);
    QObject* rowButtonPaintCache_ = nullptr;
    const QIcon& rowButtonIcon();
    QIcon rowButtonIcon_;
    // Places a new row widget (container or overlay) over its row, or leaves
    // it for the relayout that makes it.
    void placeActionContainer(QWidget* container);
    // Places one row widget; false when its row is gone (the widget goes too).
    bool placeRowWidget(QWidget* w, const QSet<QModelIndex>& visibleRows);
    QSet<QModelIndex> visibleTreeRows() const;
    void showRowWidget(QWidget* w);
    static void keepViewportOpaque(QWidget* viewport);
    void addControlWidget(const QModelIndex& index, const UICommandTarget& target, bool queryLiveState);
    // The parts of a control container, and the connections of the row it
    // serves now: a container goes from row to row as the view scrolls.
    struct ControlParts {
        QPushButton* open = nullptr;
        QPushButton* toggle = nullptr;
        QWidget* spinner = nullptr;
        QList<QMetaObject::Connection> connections;
    };
    QHash<const QWidget*, ControlParts> controlParts_;
    QList<QPointer<QWidget>> controlPool_;
    QWidget* takeControlContainer(const QModelIndex& index);
    // Takes a widget off its row: a control container goes to the pool, any other is deleted.
    void releaseRowWidget(QWidget* w);
    void forgetRowWidget(const QWidget* w);  // before the panel deletes it
    void clearRowWidgets();
    // Each row widget's cell and the signature of the RowWidgetSpec that made
    // it, read at every relayout: a dynamic property costs a search by name.
    struct RowWidgetEntry {
        QPersistentModelIndex index;
        QString signature;
        UICommandTarget target;  // the widget acts on this one
        bool overlay = false;
    };
    QHash<const QWidget*, RowWidgetEntry> rowWidgetEntries_;
    void addSensorStatusWidget(const QModelIndex& index);
    void addLinkWidget(const QModelIndex& index, const UICommandTarget& target);
    void addLinkageProgressOverlay(const QModelIndex& index, const QString& label);
    void placeProgressOverlay(QWidget* overlay, const QModelIndex& index);
    void onAssignProgress(int done, int total);
    bool hasRecoveryRecord(int unicast) const;
    // The state the target's toggle shows; none while nothing was reported.
    std::optional<bool> displayedOnStateOf(const UICommandTarget& target) const;
    QMetaObject::Connection showOnOffFailures(const UICommandTarget& target, QPushButton* toggle);
    // The node's own on/off look on any toggle of it: a Set in flight shows
    // the requested state, else what was reported (or unknown), with the
    // failure mark of the last request until the element reports again.
    void paintOnOffToggle(QPushButton* toggle, const UICommandTarget& target) const;
    void rememberOnOffReports();
    // A click waits for its shot, or a Set or Get of the rows is in flight.
    bool onOffBusy(quint16 element) const;
    // A toggle click for the element: a Set of the inverse of `shownOn`, or,
    // when the toggle showed no state, a read and then the Set of its
    // inverse; a request that cannot go out is marked as not sent.
    void switchOnOffElement(quint16 element, bool shownOn, bool unknown);
    void queryRowLiveState(const UICommandTarget& target, QPushButton* toggle, QWidget* spinner);
    void onToggleClicked(const UICommandTarget& target, QPushButton* toggle, QWidget* spinner);
    void deleteNextNode();
    void onNodeResetFailed(int unicast);
    void continueDeletionAfterSnapshot();
    void cleanupMeshToMapForNode(int unicast);
    void finishDeletionStep();
    void updateLiveRefreshActive();
    void relayoutTreeColumns();
    void updateLinkingModeUi();
    void setupMenus();
    void runMenu(QMenu& menu, const QPoint& globalPos);
    // Expansion as a rebuild gives it: of every row, or of the named nodes' rows.
    void applyExpansion(const QSet<int>* onlyNodes = nullptr);
    // The snapshot's node at `unicast`, found through an index of the snapshot.
    const UiNodeDetails* snapshotNode(int unicast) const;
    void onTreeExpanded(const QModelIndex& index);
    void connectMarkers();
    QModelIndex findElementRow(quint16 element) const;
    void setRowOutline(const QModelIndex& index, int role, bool on, QList<QPersistentModelIndex>& list);
    void refreshRowHighlight(const QModelIndex& cell);
    void emitHoverLinkForIndex(const QModelIndex& index);
    void onTreeCollapsed(const QModelIndex& index);
    void rememberChannelExpansion(const QModelIndex& index, bool expanded);

    quint64 areaGeneration_ = 0;
    ProvisionRecoveryController* recoveryController_ = nullptr;
    Ui::ProvPanel* ui_ = nullptr;
    MeshHostWrapper* host_ = nullptr;
    ComPortController* comController_ = nullptr;
    SniffManager* sniffManager_ = nullptr;
    UIConfigController* configController_ = nullptr;
    UIGenericController* genericController_ = nullptr;
    UILightingController* lightingController_ = nullptr;
    UISensorController* sensorController_ = nullptr;
    UICommandController* commandController_ = nullptr;
    QStandardItemModel* treeModel_ = nullptr;
    tree::DeviceTreeCache treeCache_;  // rows of unchanged nodes, moved between rebuilds

    // Tree state.
    bool advancedMode_ = false;
    bool treeRebuildInProgress_ = false;
    bool treeLaidOut_ = false;  // the columns and every row were set up once
    bool queryLiveStateOnNewRows_ = false;  // the next controls made query their state
    QStringList appliedExpansionKeys_;      // the remembered expansion the last rebuild applied
    QSet<QString> lastDecoratedKeys_;       // link keys whose label carried a note at the last rebuild
    QSet<int> spannedRecordNodes_;          // nodes with a recovery record when the rows were last spanned
    mutable const UiNodeDetails* indexedSnapshot_ = nullptr;
    mutable qsizetype indexedSnapshotSize_ = 0;
    mutable QHash<int, qsizetype> snapshotIndex_;
    QString filterText_;
    QStringList expandedPathKeys_;
    // The channel view's node rows the user opened or closed, by path key:
    // a rebuild keeps that choice over the view's default.
    QHash<QString, bool> channelExpansion_;
    QList<QPointer<QWidget>> rowWidgets_;
    bool rowWidgetRelayoutPending_ = false;  // a relayout is wanted on the next pass
    bool rowWidgetRelayoutQueued_ = false;   // its pass is queued
    bool rowWidgetRelayoutRunning_ = false;
    bool rowWidgetRelayoutAll_ = false;  // a pending relayout makes every widget at once
    bool rowWidgetPlacementSuspended_ = false;  // while a rebuild adds its row widgets
    int assignProgressDone_ = 0, assignProgressTotal_ = 0;
    QSet<ushort> knownOnOff_, knownLightness_;  // elements whose state the controllers cache from a status
    // What the rows show about an on/off element, kept by its address so
    // that any container that comes to its row paints it again.
    QHash<ushort, QString> onOffFailures_;  // the last request's failure until the element reports
    struct PendingOnOffSet {
        bool on = false;       // the state it asks for
        quint64 request = 0;   // its number at the generic controller
    };
    QHash<ushort, PendingOnOffSet> pendingOnOffSets_;  // the Set in flight that the row shows
    QHash<ushort, int> onOffClicks_;        // clicks waiting for their shot
    QSet<ushort> switchAfterRead_;          // clicks on an unknown state, switched once it is read
    int focusNodeUnicast_ = 0;
    int configFocusUnicast_ = 0;
    bool focusNodeDeferred_ = false;

    // Area and key context.
    bool areaKeyContextValid_ = false;
    int areaKeyContextAreaId_ = -1;
    int lightingNetKeyIndex_ = 0;
    int lightingAppKeyIndex_ = 0;

    // Workflow status.
    QString panelStatusText_;
    QString sendingStoppedText_;
    bool compositionGetActive_ = false;
    QList<int> deleteQueue_;
    int deletingUnicast_ = 0;
    bool deleteWithoutReset_ = false;
    QHash<int, QString> deleteNodeKeys_;
    QHash<int, QList<quint16>> deleteElementAddresses_;

    // Mesh-to-map links of the open area.
    MeshToMapStore meshToMap_;
    bool meshToMapLoaded_ = false;

    // Live state.
    QHash<ushort, quint64> pendingOnOffGets_;  // the Get in flight, by its number at the generic controller
    // The same for the lighting Gets, by their numbers at the lighting controller.
    QHash<ushort, quint64> pendingLightnessGets_, pendingCtlGets_, pendingHslGets_;
    bool liveRefreshActive_ = false;
    bool liveRefreshDeferred_ = false;
    int liveRefreshStarting_ = 0;  // refreshes pressed whose first requests have not gone out yet
    QList<UICommandTarget> liveRefreshQueue_;
    int liveRefreshIndex_ = 0;
    QSet<ushort> pendingDescriptorGets_, sensorWindowDescriptorGets_;
    QHash<ushort, int> descriptorFailures_;
    QHash<ushort, QHash<quint16, SensorValueText>> sensorValues_;
    QHash<int, int> appKeyNetKeys_;
    QSet<int> composedNodes_;
    tree::SensorDescriptors sensorDescriptors_;
    QPointer<SensorPanelWindow> sensorWindow_;
    QString sensorWindowNodeKey_;
    bool sensorWindowDescriptorsOwed_ = false;  // kept from going, or cut off, by a closed connection

    // Linking.
    QList<MapNodeInfo> mapNodes_;
    bool linkingMode_ = false;
    int linkSelectedNode_ = 0;
    ushort linkSelectedElement_ = 0;

    QHash<ushort, int> lastOnOffStates_, lastLightnessStates_, lastTemperatureStates_;
    QList<QPersistentModelIndex> hoverHighlightedRows_, markedRows_;
    QPersistentModelIndex pendingHoverIndex_;
    QString hoverMapNodeId_, hoverChannelId_;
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
    TreeContextMenu* contextMenu_ = nullptr;
    MapLinkEntryPoints* mapEntryPoints_ = nullptr;
    std::function<void(QMenu&, const QPoint&)> menuRunner_;

    // Commissioning recovery in the tree (ProvPanelRecovery.cpp) and the
    // configuration outcomes in the status line (ProvPanelOutcomes.cpp).
public:
    // A run that selects nodes of its own: the recovery, an assign run, a
    // link change's run or a pre-configuration.
    bool configurationRunActive() const;
    bool recoveryRetryEnabled() const;
    // The connection check of the configuration requests, which also waits
    // for a running recovery: both would select a node of their own.
    bool ensureFreeForConfig();
    // The check of a single request of the model menu: refused while any run
    // that selects nodes is under way.
    bool ensureFreeForConfigRequest();

private:
    bool nodeHasRecoveryCell(int unicast) const;
    QString recoveryCellSignature(int unicast) const;
    // Spans the node rows of `onlyNodes` (null: every row).
    void spanNodeRows(const QSet<int>* onlyNodes);
    // The node row of `unicast` the last rebuild put in, and such rows of
    // `onlyNodes` in model order (null: every node row).
    QModelIndex treeNodeIndex(int unicast) const;
    QList<QModelIndex> treeNodeRows(const QSet<int>* onlyNodes) const;
    void addRecoveryWidget(const QModelIndex& nodeIndex, int unicast);
    void updateRecoveryRetryEnabled();
    void connectRecovery();
    void revealNodeOfRecovery(int unicast);
    void connectConfigOutcomes();
    void fillOutcomeInputs(tree::OperationStatusInputs& in) const;
    void setRecoveryStatus(const QString& text, bool failed);
    QString recoveryStatusText_;
    bool recoveryStatusFailed_ = false;
};
