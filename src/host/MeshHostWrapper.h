#pragma once
// The one QObject through which the user interface reaches the mesh stack.
//
// It lives on the GUI thread and owns the UiStore (what the panels read) and
// the MeshHost (the stack and its worker). Slots post work to the host; the
// host's results come back through callbacks installed at construction, and
// every callback first hops to the GUI thread as a queued call, so every
// signal of the wrapper is emitted on the GUI thread. stop() removes the
// queued calls still pending, so no result of one area reaches the user
// interface after a switch to another.
//
// The class is split by concern over several files:
//   MeshHostWrapper.cpp          construction, relays, readiness, thread hop, emitters
//   MeshHostWrapperBackend.cpp   start, stop, area opening, first keys, provision recovery
//   MeshHostWrapperNodes.cpp     node snapshot (converted on the worker), hidden nodes, node removal
//   MeshHostWrapperStore.cpp     key and group lists and edits, tx sequence, default settings
//   MeshHostWrapperEvents.cpp    stack event handlers
//   MeshHostWrapperBearers.cpp   port, bearer mode and GATT proxy slots
//   MeshHostWrapperConfig.cpp    configuration command slots
//   MeshHostWrapperCommands.cpp  model and vendor command slots
//   MeshHostWrapperProvisioning.cpp  scan and provisioning slots
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "host/HostMetaTypes.h"
#include "host/MeshAreaServices.h"
#include "host/MeshHost.h"
#include "host/UiBusEvent.h"
#include "host/UiRecords.h"
#include "host/UiStore.h"

class NodeSnapshotConverter;
struct NodeSnapshotResult;

class MeshHostWrapper : public QObject {
    Q_OBJECT
public:
    // The host on the project database of the current area, as the storage
    // settings select it; the storage subsystem's area functions.
    explicit MeshHostWrapper(QObject* parent = nullptr);
    // The host built from `hostOptions` (its project database already loaded)
    // and the given area functions: tests and tools.
    MeshHostWrapper(MeshHost::Options hostOptions, MeshAreaServices areas, QObject* parent = nullptr);
    ~MeshHostWrapper() override;

    // ---- read-only state (GUI thread) ----
    UiStore* uiStore() const { return uiStore_; }
    MeshHost* meshHost() const { return host_.get(); }
    bool isBackendRunning() const { return backendRunning_; }
    // Whether start() has a network to run on: with the project database, only
    // once a network is open.
    bool hasNetworkToStart() const;
    bool isIoOpen() const { return ioOpen_; }
    bool isIoTransitioning() const { return ioTransitioning_; }
    bool isGattMode() const { return gattMode_; }
    bool isGattProxyScanning() const { return gattProxyScanning_; }
    bool hasNetKeys() const { return netKeysReceived_; }
    bool hasGroups() const { return groupsReceived_; }
    const std::vector<ProvisionRecoveryRecord>& provisionRecoveries() const { return provisionRecoveryCache_; }
    // The store's node snapshot; a valid empty list without a store.
    const QList<UiNodeDetails>& nodesSnapshot() const;
    // The nodes the last snapshot changed; every node without a store.
    const UiNodeChanges& nodesSnapshotChanges() const;

    // ---- backend life and provision recovery (MeshHostWrapperBackend.cpp) ----
    // Creates NetKey 0, AppKey 0 and the local node of an area that had no
    // stored state. False, doing nothing, otherwise.
    bool InitKeys();
    // Each runs its store work on the host worker and replies on the GUI thread;
    // nothing at all happens while the host accepts no tasks.
    void requestProvisionRecoveries();
    void saveProvisionRecovery(const ProvisionRecoveryRecord& record);
    void deleteProvisionRecovery(int unicast);

    // ---- keys, groups and store edits (MeshHostWrapperStore.cpp) ----
    // Replaces every group and virtual group at once (the floor map's group editor).
    bool replaceGroups(const std::vector<GroupRecord>& groups);
    // Raises the stored and the run-time sequence number to `seq`. False when
    // `seq` is not above the stored value, is beyond the 24 bits of a SEQ
    // (kMaxTxSeq), or the raise or its save failed.
    static constexpr quint32 kMaxTxSeq = 0xFFFFFF;
    bool saveTxSeq(quint32 seq);
    bool hasDefaultSettings() const;
    // The built-in values without a store.
    DeviceDefaultSettings defaultSettings() const;

    // An audit record of a window's own command: "kind", "action" and, when
    // not empty, "details". Never put key material in it.
    void emitAuditRecord(const QString& kind, const QString& action, const QJsonObject& details = {});

    // ---- GATT proxy filter (MeshHostWrapperBearers.cpp) ----
    // Before a node is configured over a GATT proxy: `done` gets whether its
    // accept-list filter is confirmed, always later on the GUI thread.
    void ensureGattProxyFilterReady(int unicast, std::function<void(bool)> done);

signals:
    void areaOperationsCancelled();
    void provisionRecoveriesChanged();
    void provisionRecoveryWriteFinished(int unicast, int stage, bool ok, bool removed);
    // Feeds the store; connected to UiStore::apply on the same thread.
    void event(UiBusEvent e);
    void ioStateChanged(bool opened);
    // The dongle's port could not be opened: `message` names the port and the
    // system's reason ("Cannot open /dev/pts/99: No such file or directory").
    // Comes just before the closed state.
    void portOpenFailed(QString message);
    void ioTransitionStateChanged(bool transitioning);
    void backendStateChanged(bool running);
    // Once per opening of the bearer, when both key and group lists arrived.
    void backendReady();
    void logLineAdded(QString text);
    void auditRecordReady(QJsonObject record);
    void provDoneChanged(QString text, int idx, int unicast);
    // Why the run of row `idx` failed, just before its provDoneChanged.
    void provisioningFailed(int idx, QString reason);
    void provisioningBlocked(int idx, QString reason, int ownerAreaId, QString ownerAreaName, QString message);
    void scanStateChanged(bool running);
    // A scan ended that no one asked to stop (the radio turned off or went away, or
    // the scan could not start), with why; right after its scanStateChanged(false).
    void scanEnded(QString reason);
    void unprovReset();
    void unprovAboutToInsert(int row);
    void unprovInserted();
    void unprovAboutToRemove(int row);
    void unprovRemoved();
    void unprovRowUpdated(int row);
    void nodesSnapshotChanged();
    void gattProxyDevicesChanged(QList<UiGattProxyDevice> devices);
    void gattProxyScanStateChanged(bool scanning);
    void nodeResetFailed(int unicast);
    void groupsChanged();
    void netKeysChanged(QList<int> indices);
    void keysSnapshotChanged(QList<UiKeyRecord> keys);
    void keysManagementSnapshotChanged(QList<UiNetKeyRecord> netKeys, QList<UiAppKeyRecord> appKeys,
                                       QList<UiAreaKeyMapRecord> areaKeys);
    void appKeysChanged(QList<int> indices);
    void cfgUiEventReceived(CfgUiEvent ev);
    void batchSetTtlProgress(int completed, int total, int failed);
    void batchSetTtlFinished(int total, int successful, int failed);
    void genericUiEventReceived(GenericUiEvent ev);
    void sensorUiEventReceived(SensorUiEvent ev);
    void lightingUiEventReceived(LightingUiEvent ev);
    void vendorStatisticsDataReceived(QJsonObject result);
    void vendorStatisticsDataCleared(QJsonObject result);
    void accessRxEventReceived(AccessRxEvent ev);
    // The dongle's serial line went away while open; the port is being closed
    // as by Disconnect. `message` says so in a line the user reads.
    void dongleDisconnected(QString message);
    // A GATT proxy connection failed or was lost, with the reason ("BLE proxy
    // disconnected.", BlueZ's own text); comes just before the closed state.
    void gattProxyFailed(QString message);
    // Messages are no longer sent (stopped): the sequence numbers of the IV
    // index are used up, and `message` says so and what to do. Or they are
    // sent again after the network's IV step, `message` empty.
    void sendingStateChanged(bool stopped, QString message);

public slots:
    // ---- bearer (MeshHostWrapperBearers.cpp) ----
    // Only with the backend running, no transition under way and the bearer closed.
    void openPort(int com);
    void closePort();
    // Dongle (false) or GATT proxy (true); an open bearer is closed first.
    void setUseGatt(bool enabled);
    // Makes sure the open area has its application-key map and local node,
    // then asks for the key and group lists again.
    bool ensureMeshKeysForCurrentArea();
    void setHideGattRxPayloadLog(bool enabled);
    // A line of the log view (store event 18); an empty text adds nothing.
    void addHostLogLine(QString text);
    // ---- GATT proxy (MeshHostWrapperBearers.cpp) ----
    void openGattProxy(int unicast);
    void openGattProxyByAddress(qulonglong bluetoothAddress);
    void sendGattProxyFilter();
    // Live Mesh Proxy advertisers for 500 to 10000 ms, also in dongle mode.
    void requestGattProxyDevicesScan(int timeoutMs = 7000);

    // ---- backend life (MeshHostWrapperBackend.cpp) ----
    void start();
    void stop();
    // The guard before an area switch or deletion; stops the backend. True
    // when the switch may go on.
    bool prepareAreaTransition(bool requireIdle);

    // ---- scanning (MeshHostWrapperProvisioning.cpp) ----
    void scanStart();
    void clearUnprovisionedDevices();
    void scanStop();

    // ---- node snapshot (MeshHostWrapperNodes.cpp) ----
    void requestNodesSnapshot();

    // Opens area `meshId` and starts the backend on it; every refusal is a log line.
    void openMeshProjectSnapshot(int meshId);

    void setNodeHiddenInSnapshots(int unicast, bool hidden);

    // ---- provisioning (MeshHostWrapperProvisioning.cpp) ----
    void provisionByIndex(int index, int netKeyIndex);
    // Refused, before anything is sent, for a device another area owns.
    void provisionSelectedDevice(QString uuid, QString mac, QString name, int rssi, qlonglong rxTime, int index,
                                 int netKeyIndex);
    void provExit();

    void dbRemoveNode(int unicast);

    // ---- key and group lists (MeshHostWrapperStore.cpp) ----
    void requestNetKeys();
    void requestKeysSnapshot();
    // Key texts: 32 hexadecimal digits, separators allowed.
    void dbAddNetKey(int netKeyIndex, QString netKeyHex);
    void dbRemoveNetKey(int netKeyIndex);
    void requestAppKeys(int netKeyIndex);
    void dbAddAppKey(int netKeyIndex, int appKeyIndex, QString appKeyHex);
    void dbRemoveAppKey(int appKeyIndex);
    void dbAddGroup(int addr, QString name);
    void dbRemoveGroup(int addr);
    void requestGroups();
    void setLocalListenGroups(QList<int> groups);
    // Four upper-case digits ("C006"); empty when no address is left.
    QString allocateGroupAddr() const;

    // ---- configuration requests (MeshHostWrapperConfig.cpp) ----
    void cfgSelectNode(int unicast);
    void cfgCompositionGet();
    void cfgCompositionGetAfterDelay(int delayMs);
    void cancelDelayedCfgCompositionGet();
    void cfgAppKeyAdd(int netKeyIndex, int appKeyIndex);
    void cfgAppKeyDelete(int netKeyIndex, int appKeyIndex);
    void cfgGattProxyGet();
    void cfgGattProxySet(int proxy);
    void cfgModelAppBind(int elementAddr, unsigned int modelId, int appKeyIndex);
    void cfgModelAppUnbind(int elementAddr, unsigned int modelId, int appKeyIndex);
    void cfgNodeReset();
    void cfgModelSubAdd(int elementAddr, unsigned int modelId, int addr);
    void cfgModelSubDel(int elementAddr, unsigned int modelId, int addr);
    void cfgModelPubSet(int elementAddr, unsigned int modelId, int pubAddr, int appKeyIndex, int ttl, int period,
                        int retransmit);
    void batchSetPublicationTtl(int ttl);
    void cfgModelPubClear(int elementAddr, unsigned int modelId);

    // ---- model and vendor requests (MeshHostWrapperCommands.cpp) ----
    void genericOnOffGet(int dstAddr, int appKeyIndex);
    void genericOnOffSet(int dstAddr, int appKeyIndex, bool on);
    void genericOnOffSetUnack(int dstAddr, int appKeyIndex, bool on);
    void genericOnPowerUpGet(int dstAddr, int appKeyIndex);
    void genericOnPowerUpSet(int dstAddr, int appKeyIndex, int state);
    void genericOnPowerUpSetUnack(int dstAddr, int appKeyIndex, int state);
    void sensorDescriptorGet(int dstAddr, int appKeyIndex);
    void sensorPresentOutputVoltageGet(int dstAddr, int appKeyIndex);
    void sensorPresentOutputCurrentGet(int dstAddr, int appKeyIndex);
    void sensorPropertyGet(int dstAddr, int appKeyIndex, int propertyId);
    void sensorSettingGet(int dstAddr, int appKeyIndex, int sensorPropertyId, int settingPropertyId);
    void sensorSettingSet(int dstAddr, int appKeyIndex, int sensorPropertyId, int settingPropertyId,
                          QList<quint8> rawValue);
    void lightLightnessGet(int dstAddr, int appKeyIndex);
    void lightLightnessSet(int dstAddr, int appKeyIndex, int lightness);
    void lightLightnessRangeGet(int dstAddr, int appKeyIndex);
    void lightLightnessRangeSet(int dstAddr, int appKeyIndex, int min, int max);
    void lightCtlTemperatureGet(int dstAddr, int appKeyIndex);
    void lightCtlTemperatureSet(int dstAddr, int appKeyIndex, int temperature, int deltaUv);
    void lightCtlTemperatureRangeGet(int dstAddr, int appKeyIndex);
    void lightCtlTemperatureRangeSet(int dstAddr, int appKeyIndex, int min, int max);
    void lightCtlGet(int dstAddr, int appKeyIndex);
    void lightCtlSet(int dstAddr, int appKeyIndex, int lightness, int temperature, int deltaUv);
    void lightHslGet(int dstAddr, int appKeyIndex);
    void lightHslSet(int dstAddr, int appKeyIndex, int lightness, int hue, int saturation);
    void lightLcPropertyGet(int dstAddr, int appKeyIndex, int propertyId);
    void lightLcPropertySet(int dstAddr, int appKeyIndex, int propertyId, QList<quint8> rawValue);
    void cancelLiveControlRequests();
    // The vendor requests refuse out-of-range arguments and an unreadable MAC
    // text with an "error" audit record; 0x0166 is the default company id.
    void vendorRequestStatisticsData(int dstAddr, int appKeyIndex, QString mac, int vendorCompanyId = 0x0166,
                                     bool useSetDataStartByte = false);
    void vendorClearStatisticsData(int dstAddr, int appKeyIndex, QString mac, int vendorCompanyId = 0x0166,
                                   bool useGetDataStartByte = false);
    void vendorClearAllStatisticsData(int dstAddr, int appKeyIndex, int vendorCompanyId = 0x0166,
                                      bool useGetDataStartByte = false);
    void cancelVendorRequests();
    void vendorEnterFirmwareUpdateMode(int dstAddr, int appKeyIndex, int vendorCompanyId = 0x0166,
                                       int eraseBlocks = 64, int startBlock = 7);

private:
    friend class MeshHostWrapperTestPeer;

    // ---- construction (MeshHostWrapper.cpp) ----
    void registerMetaTypes();
    void connectStore();
    void installStackCallbacks();
    void onIoStateChanged(bool opened);
    void applyReadinessRule();

    // ---- the emitters every part reports through ----
    // Feeds the store: when it returns, the store holds the new state and has
    // emitted its signals (and so the wrapper's relays).
    void emitUiEvent(int kind, QVariantMap payload = {});
    // Runs `work` later on the GUI thread, after what was queued before it.
    // Any thread; dropped by stop() and by the wrapper's destruction.
    template <typename Work>
    void queueOnGuiThread(Work&& work) {
        // Qt's event queue hands the work over under a lock that
        // ThreadSanitizer cannot see (Qt is not built with it); the flag
        // states the hand-over of everything the work holds in its terms.
        struct HandOver {
            std::decay_t<Work> work;
            std::atomic<bool> ready{false};
        };
        std::shared_ptr<HandOver> box(new HandOver{std::forward<Work>(work)});
        box->ready.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(
            this,
            [box] {
                (void)box->ready.load(std::memory_order_acquire);
                box->work();
            },
            Qt::QueuedConnection);
    }

    // ---- backend life (MeshHostWrapperBackend.cpp) ----
    void log(const QString& text) { addHostLogLine(text); }
    bool useSqlite() const;

    // ---- node snapshot (MeshHostWrapperNodes.cpp) ----
    void postNodesSnapshotRequest();
    void publishNodesSnapshot(int areaId, const NodeSnapshotResult& snapshot);

    // ---- stack event handlers (MeshHostWrapperEvents.cpp), on the GUI thread ----
    void onProvUiEvent(const UiEvent& ev);
    // The scan ended, by the scanner's report or with the line that carried it;
    // `reason` is empty for a stop that was asked for. Once per scan.
    void endScan(const QString& reason);
    void onFoundDevice(const FoundDevice& device);
    void onProvisioningResult(const UiEvent& e);
    void onCfgUiEvent(const CfgUiEvent& ev);
    void onBatchTtlProgress(int completed, int total, int failed, bool finished);
    void onGenericUiEvent(const GenericUiEvent& ev);
    void onSensorUiEvent(const SensorUiEvent& ev);
    void onLightingUiEvent(const LightingUiEvent& ev);
    void onVendorStatisticsData(const VendorController::StatisticsDataResult& result);
    void onVendorStatisticsCleared(const VendorController::ClearStatisticsDataResult& result);

    // ---- bearer results (MeshHostWrapperBearers.cpp) ----
    // netKeysReceived_, groupsReceived_ and backendReadyEmitted_ := false.
    void clearReadinessFlags();
    void onPortOpened(bool ok);
    // `lostReason`: why the line went, when it was not asked to close.
    void closeIo(const QString& lostReason);
    void onPortClosed(const QString& lostReason = {});
    // The open dongle's line went away: closes the port as Disconnect does.
    void onDongleLost();
    void onSendingState(bool stopped, quint32 ivIndex);
    void onBearerSwitched(bool enabled);
    // The host's bearer choice and the Transport's proxy mode, only while the I/O is closed.
    void applyBearerMode(bool enabled);
    void beginGattProxyAttempt();
    void onGattProxyConnected(bool ok);
    void onGattProxyLost(const QString& reason);
    void onGattProxyDevicesScanned(const std::vector<GattProxyDeviceInfo>& devices);

    // ---- keys (MeshHostWrapperStore.cpp) ----
    struct KeysSnapshot {
        std::vector<NetKeyRecord> netKeys;
        std::vector<AppKeyRecord> appKeys;
        std::vector<AreaApplicationKeyRow> areaRows;
    };
    void publishKeysSnapshot(const KeysSnapshot& snapshot);

    // ---- requests (MeshHostWrapperCommands.cpp, MeshHostWrapperProvisioning.cpp) ----
    void traceLcTimingRequest(const char* op, int dstAddr, int appKeyIndex, int propertyId,
                              const std::vector<uint8_t>& value);
    void beginProvisioningRow(int index);

    MeshAreaServices areas_;
    UiStore* uiStore_ = nullptr;
    std::unique_ptr<MeshHost> host_;
    bool storeStateMissing_ = false;
    bool backendRunning_ = false;
    bool netKeysReceived_ = false;
    bool groupsReceived_ = false;
    bool backendReadyEmitted_ = false;
    bool ioOpen_ = false;
    bool ioTransitioning_ = false;
    bool dongleLostWhileOpening_ = false;
    int openedPort_ = 0;
    bool gattMode_ = false;
    bool hideGattRxPayloadLog_ = false;
    bool gattProxyScanning_ = false;
    bool scanRunning_ = false;  // an unprovisioned-device scan started and has not ended
    QHash<quint8, int> provisioningLinks_;
    int provisioningRow_ = -1;
    QList<UiNodeDetails> nodeDetailsCache_;
    // Used by the host worker's tasks only; shared so that a task outlives no converter.
    std::shared_ptr<NodeSnapshotConverter> nodeSnapshots_;
    // The generation of the converter's result that the store holds; 0 when the store holds another list.
    quint64 publishedSnapshot_ = 0;
    std::vector<ProvisionRecoveryRecord> provisionRecoveryCache_;
    QList<UiGattProxyDevice> gattProxyDevices_;
    QHash<quint64, UiGattProxyDevice> gattProxyDevicesByAddress_;
    QSet<quint16> hiddenNodes_;
};
