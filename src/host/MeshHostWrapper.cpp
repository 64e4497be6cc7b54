// The wrapper's construction and destruction, the relay of the store's
// signals, the readiness rule, the thread hop of the stack callbacks and the
// emitters through which every other part reports.
#include "host/MeshHostWrapper.h"

#include <QJsonObject>

#include "host/MeshHostWrapperText.h"
#include "host/NodeSnapshots.h"

// Ties the mesh stack to the user interface in one loop: a stack callback is queued to the GUI
// thread, the work there reports state as bus events, UiStore::apply takes each event in a direct
// call, and the store's own signals are relayed as the wrapper's. Audit records and access
// messages skip the store and leave as signals straight away. The relays for I/O state, groups and
// network keys also keep the flags from which backendReady is derived. Store, host and connections
// must exist before the callbacks are installed, and the host is stopped before the caches are
// dropped.
MeshHostWrapper::MeshHostWrapper(MeshHost::Options hostOptions, MeshAreaServices areas, QObject* parent)
    : QObject(parent), areas_(std::move(areas)), nodeSnapshots_(std::make_shared<NodeSnapshotConverter>()) {
    // Owned through the QObject parent, so the destructor does not delete it; it goes in ~QObject,
    // after the host.
    uiStore_ = new UiStore(this);
    host_ = std::make_unique<MeshHost>(std::move(hostOptions));
    registerMetaTypes();
    // Qt calls slots in the order of connection, so the store has applied an event before any
    // later listener of `event` hears of it.
    connect(this, &MeshHostWrapper::event, uiStore_, &UiStore::apply);
    connectStore();
    ProjectDatabase* db = host_->projectDb();
    // Read once, here; a host without a project database leaves the flag false.
    storeStateMissing_ = db && db->isStateMissing();
    installStackCallbacks();
}

MeshHostWrapper::~MeshHostWrapper() {
    // The host's own stop only: no audit record, no store reset. Its
    // backend-stopped event is queued here and discarded with the wrapper.
    if (host_) host_->stop();
    hiddenNodes_.clear();
    gattProxyDevicesByAddress_.clear();
    gattProxyDevices_.clear();
    provisionRecoveryCache_.clear();
    nodeDetailsCache_.clear();
    provisioningLinks_.clear();
    // Members die in reverse order of declaration, so without this reset the caches and the
    // wrapper's hold on the converter would go before the host, whose callbacks capture this
    // wrapper.
    host_.reset();
}

void MeshHostWrapper::registerMetaTypes() {
    // Registers the QVector spelling as a further name of the QList type, so that a lookup by that
    // name finds it.
    qRegisterMetaType<QList<UiNodeDetails>>("QVector<UiNodeDetails>");
    qRegisterMetaType<QList<UiGattProxyDevice>>("QVector<UiGattProxyDevice>");
    qRegisterMetaType<UiBusEvent>("UiBusEvent");
    qRegisterMetaType<QJsonObject>("QJsonObject");
    qRegisterMetaType<ProvisionRecoveryRecord>("ProvisionRecoveryRecord");
    qRegisterMetaType<ProvisionRecoveryStage>("ProvisionRecoveryStage");
    registerUiRecordListAliases();
}

void MeshHostWrapper::connectStore() {
    UiStore* s = uiStore_;
    connect(s, &UiStore::ioStateChanged, this, [this](bool opened) { onIoStateChanged(opened); });
    // The member changes before the relay, so a slot that calls isBackendRunning() reads the value
    // it was just told.
    connect(s, &UiStore::backendStateChanged, this, [this](bool running) {
        backendRunning_ = running;
        emit backendStateChanged(running);
    });
    connect(s, &UiStore::logLineAdded, this, &MeshHostWrapper::logLineAdded);
    connect(s, &UiStore::provDoneChanged, this, &MeshHostWrapper::provDoneChanged);
    connect(s, &UiStore::provisioningFailed, this, &MeshHostWrapper::provisioningFailed);
    connect(s, &UiStore::provisioningBlocked, this, &MeshHostWrapper::provisioningBlocked);
    connect(s, &UiStore::scanStateChanged, this, &MeshHostWrapper::scanStateChanged);
    connect(s, &UiStore::unprovReset, this, &MeshHostWrapper::unprovReset);
    connect(s, &UiStore::unprovAboutToInsert, this, &MeshHostWrapper::unprovAboutToInsert);
    connect(s, &UiStore::unprovInserted, this, &MeshHostWrapper::unprovInserted);
    connect(s, &UiStore::unprovAboutToRemove, this, &MeshHostWrapper::unprovAboutToRemove);
    connect(s, &UiStore::unprovRemoved, this, &MeshHostWrapper::unprovRemoved);
    connect(s, &UiStore::unprovRowUpdated, this, &MeshHostWrapper::unprovRowUpdated);
    connect(s, &UiStore::nodesSnapshotChanged, this, &MeshHostWrapper::nodesSnapshotChanged);
    connect(s, &UiStore::nodeResetFailed, this, &MeshHostWrapper::nodeResetFailed);
    // Listeners get the group change before backendReady can follow from it. The flag records
    // arrival, not content, so an empty list counts too.
    connect(s, &UiStore::groupsChanged, this, [this] {
        groupsReceived_ = true;
        emit groupsChanged();
        applyReadinessRule();
    });
    connect(s, &UiStore::netKeysChanged, this, [this](const QList<int>& indices) {
        netKeysReceived_ = true;
        emit netKeysChanged(indices);
        applyReadinessRule();
    });
    connect(s, &UiStore::appKeysChanged, this, &MeshHostWrapper::appKeysChanged);
}

// `opened` is not stored here: the readiness rule reads ioOpen_, which has to be set separately.
void MeshHostWrapper::onIoStateChanged(bool opened) {
    if (opened && host_) {
        requestNetKeys();
        requestGroups();
    } else if (!opened) {
        // The next opening must wait for both lists again and may then announce readiness anew.
        netKeysReceived_ = false;
        groupsReceived_ = false;
        backendReadyEmitted_ = false;
    }
    emit ioStateChanged(opened);
    // Covers both lists having arrived already, when no further list signal may come to trigger
    // the rule.
    applyReadinessRule();
}

// Called after each change that could complete the conditions, in whatever order they come. With
// the I/O open, keys arriving first stop at groupsReceived_; the groups then pass and emit; a
// third list change stops at backendReadyEmitted_.
void MeshHostWrapper::applyReadinessRule() {
    if (backendReadyEmitted_ || !ioOpen_ || !netKeysReceived_ || !groupsReceived_) return;
    // Set before the emit, so a slot that causes another list change cannot trigger a second
    // backendReady.
    backendReadyEmitted_ = true;
    emit backendReady();
}

// Each callback copies its event and queues the GUI-side work; it touches no
// member and waits for nothing, so the stack is never held up by the GUI.
void MeshHostWrapper::installStackCallbacks() {
    // Only the kind is carried over, and kinds other than started and stopped do nothing.
    // backendRunning_ is left alone here; it follows the store's backendStateChanged.
    host_->setBackendEventCallback([this](const MeshEvent& e) {
        queueOnGuiThread([this, kind = e.kind] {
            if (kind == MeshEvent::BackendStarted) {
                emitUiEvent(UiBusEvent::BackendRunning);
            } else if (kind == MeshEvent::BackendStopped) {
                emitUiEvent(UiBusEvent::BackendStopped);
            }
        });
    });
    host_->setProvUiCallback([this](const UiEvent& e) {
        // The copy is needed because `e` refers to the caller's object, which may be gone when the
        // queued work runs.
        queueOnGuiThread([this, copy = e] { onProvUiEvent(copy); });
    });
    host_->setCfgUiCallback([this](const CfgUiEvent& e) {
        queueOnGuiThread([this, copy = e] { onCfgUiEvent(copy); });
    });
    host_->setBatchTtlProgressCallback([this](int32_t completed, int32_t total, int32_t failed, bool finished) {
        // `=` copies the four plain values; `this` is named because C++20 deprecates capturing it
        // implicitly through `=`.
        queueOnGuiThread([=, this] { onBatchTtlProgress(completed, total, failed, finished); });
    });
    host_->setGenericUiCallback([this](const GenericUiEvent& e) {
        queueOnGuiThread([this, copy = e] { onGenericUiEvent(copy); });
    });
    host_->setSensorUiCallback([this](const SensorUiEvent& e) {
        queueOnGuiThread([this, copy = e] { onSensorUiEvent(copy); });
    });
    host_->setLightingUiCallback([this](const LightingUiEvent& e) {
        queueOnGuiThread([this, copy = e] { onLightingUiEvent(copy); });
    });
    host_->setVendorStatisticsDataCallback([this](const VendorController::StatisticsDataResult& r) {
        queueOnGuiThread([this, copy = r] { onVendorStatisticsData(copy); });
    });
    host_->setVendorClearStatisticsDataCallback([this](const VendorController::ClearStatisticsDataResult& r) {
        queueOnGuiThread([this, copy = r] { onVendorStatisticsCleared(copy); });
    });
    host_->setAccessRxCallback([this](const AccessRxEvent& e) {
        queueOnGuiThread([this, copy = e] { emit accessRxEventReceived(copy); });
    });
    host_->setDongleLostCallback([this] { queueOnGuiThread([this] { onDongleLost(); }); });
    // Set on the proxy itself rather than on the host, and whatever bearer mode is in use.
    host_->gattBearer().proxy().setLinkLostCallback(
        [this](const QString& reason) { queueOnGuiThread([this, reason] { onGattProxyLost(reason); }); });
    host_->setSendingStateCallback([this](bool stopped, uint32_t iv) {
        queueOnGuiThread([this, stopped, iv] { onSendingState(stopped, iv); });
    });
}

void MeshHostWrapper::emitUiEvent(int kind, QVariantMap payload) {
    UiBusEvent e;
    e.kind = kind;
    e.payload = std::move(payload);
    emit event(e);
}

void MeshHostWrapper::emitAuditRecord(const QString& kind, const QString& action, const QJsonObject& details) {
    QJsonObject record;
    record.insert(QStringLiteral("kind"), kind);
    record.insert(QStringLiteral("action"), action);
    // Without details the record has just two keys, so a reader must test for "details" before
    // using it.
    if (!details.isEmpty()) record.insert(QStringLiteral("details"), details);
    emit auditRecordReady(record);
}

void MeshHostWrapper::addHostLogLine(QString text) {
    if (text.isEmpty()) return;
    // The line returns as the store's logLineAdded, which connectStore relays.
    emitUiEvent(UiBusEvent::LogLine, {{QStringLiteral("text"), text}});
}

// Hands out a reference, so a caller that needs this list beyond later store events must copy it.
const QList<UiNodeDetails>& MeshHostWrapper::nodesSnapshot() const {
    return uiStore_ ? uiStore_->nodeSnapshot() : emptyNodeDetailsList();
}

const UiNodeChanges& MeshHostWrapper::nodesSnapshotChanges() const {
    // Static because the returned reference must outlive the call.
    static const UiNodeChanges everyNode;
    return uiStore_ ? uiStore_->nodeSnapshotChanges() : everyNode;
}
