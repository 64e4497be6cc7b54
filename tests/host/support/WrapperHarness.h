#pragma once
// A mesh host wrapper on a JSON network model in a temporary folder, with
// area functions the test answers for, and everything it reports recorded:
// store events, audit records and log lines. Runs on the test thread, which
// is the Qt GUI thread of the process.
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/MeshHostWrapper.h"
#include "mesh/support/TempFolder.h"
#include "storage/DataFolders.h"
#include "support/HostHarness.h"

// Reaches the wrapper's members, as the bearer slots would set them.
class MeshHostWrapperTestPeer {
public:
    static void setIoOpen(MeshHostWrapper& w, bool open) { w.ioOpen_ = open; }
    static void setIoTransitioning(MeshHostWrapper& w, bool on) { w.ioTransitioning_ = on; }
    static void setGattProxyScanning(MeshHostWrapper& w, bool on) { w.gattProxyScanning_ = on; }
    static void setProvisioningRow(MeshHostWrapper& w, int row) { w.provisioningRow_ = row; }
    static void bindProvisioningLink(MeshHostWrapper& w, quint8 link, int row) { w.provisioningLinks_.insert(link, row); }
    static void raise(MeshHostWrapper& w, int kind, QVariantMap payload = {}) { w.emitUiEvent(kind, payload); }
    static const QList<UiNodeDetails>& nodeDetailsCache(const MeshHostWrapper& w) { return w.nodeDetailsCache_; }
    static const QSet<quint16>& hiddenNodes(const MeshHostWrapper& w) { return w.hiddenNodes_; }
    static bool storeStateMissing(const MeshHostWrapper& w) { return w.storeStateMissing_; }
    // The I/O result as the bearer slots report it.
    static void reportIo(MeshHostWrapper& w, bool open) {
        w.ioOpen_ = open;
        w.emitUiEvent(open ? UiBusEvent::IoOpened : UiBusEvent::IoClosed, {{QStringLiteral("ok"), open}});
    }
    static void setBackendRunning(MeshHostWrapper& w, bool on) { w.backendRunning_ = on; }
    static int provisioningRow(const MeshHostWrapper& w) { return w.provisioningRow_; }
    static const QHash<quint8, int>& provisioningLinks(const MeshHostWrapper& w) { return w.provisioningLinks_; }
    static const QHash<quint64, UiGattProxyDevice>& gattProxyDevicesByAddress(const MeshHostWrapper& w) {
        return w.gattProxyDevicesByAddress_;
    }
    // The stack results, as their queued callbacks hand them over on the GUI thread.
    static void provUi(MeshHostWrapper& w, const UiEvent& e) { w.onProvUiEvent(e); }
    static void cfgUi(MeshHostWrapper& w, const CfgUiEvent& e) { w.onCfgUiEvent(e); }
    static void batchTtl(MeshHostWrapper& w, int completed, int total, int failed, bool finished) {
        w.onBatchTtlProgress(completed, total, failed, finished);
    }
    static void genericUi(MeshHostWrapper& w, const GenericUiEvent& e) { w.onGenericUiEvent(e); }
    static void sensorUi(MeshHostWrapper& w, const SensorUiEvent& e) { w.onSensorUiEvent(e); }
    static void lightingUi(MeshHostWrapper& w, const LightingUiEvent& e) { w.onLightingUiEvent(e); }
    static void vendorStatistics(MeshHostWrapper& w, const VendorController::StatisticsDataResult& r) {
        w.onVendorStatisticsData(r);
    }
    static void vendorCleared(MeshHostWrapper& w, const VendorController::ClearStatisticsDataResult& r) {
        w.onVendorStatisticsCleared(r);
    }
};

namespace wrappertest {

// What the area functions answer, and what they were asked.
struct AreaAnswers {
    bool useSqlite = false;
    std::string jsonFilePath;
    std::string meshDbPath = "mesh_db.sqlite";
    bool lifecycleUnadopted = false;
    bool requireOpenAreaOk = true;
    std::string requireOpenAreaError = "No area is open; select or create an area before starting mesh operations.";
    bool setCurrentAreaKeysOk = true;
    std::vector<int> requiredAreas;
    std::vector<int> keyedAreas;
    int clearedKeys = 0;
    std::vector<AreaApplicationKeyRow> areaKeyRows;
    DeviceOwnerLookup owner{0, -1, {}};
    std::vector<int> ownershipAreas;  // the area each ownership check was asked for
};

class WrapperHarness {
public:
    // The host's Bluetooth LE backend made over the simulated air (`ble`); the air itself when none is given.
    using HostBle = std::function<std::shared_ptr<platform::ble::BleAdapter>(std::shared_ptr<platform::ble::SimBleAdapter>)>;
    // `storedState`: the model file holds an area (the sample keys) before the wrapper is made.
    explicit WrapperHarness(bool storedState = true, const HostBle& hostBle = {});
    ~WrapperHarness();

    std::string modelPath() const { return (folder.path() / "mesh.json").string(); }
    // Nodes at these unicast addresses, stored before the wrapper loads the model.
    void storeNodes(const std::vector<NodeRecord>& nodes);

    // Waits until the host worker ran everything posted so far, then delivers
    // what it queued for the GUI thread.
    void drain();
    // Opens area `area` and waits for the replies of its requests.
    void openArea(int area = 0);

    std::vector<int> eventKinds() const { return kinds; }
    int countLines(const QString& text) const;
    bool hasLineEndingWith(const QString& text) const;
    QStringList actions() const;

    testsupport::TempFolder folder;
    ManualClock clock;
    ComPortWin port;
    // The Bluetooth LE backend of the GATT proxy and the provisioning controller.
    std::shared_ptr<platform::ble::SimBleAdapter> ble = std::make_shared<platform::ble::SimBleAdapter>();
    std::shared_ptr<AreaAnswers> answers = std::make_shared<AreaAnswers>();
    hosttest::CountingDb* db = nullptr;  // owned by the host
    std::unique_ptr<MeshHostWrapper> wrapper;

    std::vector<int> kinds;            // every store event, in order
    QStringList lines;                 // every line of the log view, as the store emits it
    QStringList logTexts;              // the text of every kind-18 event, as raised
    std::vector<QJsonObject> audits;   // every audit record
};

// A node with its primary address, a name and a device UUID made from the address.
NodeRecord makeNode(uint16_t unicast, const std::string& name = {});
// A recovery record that belongs to `node`.
ProvisionRecoveryRecord recoveryFor(const NodeRecord& node, ProvisionRecoveryStage stage);

}  // namespace wrappertest
