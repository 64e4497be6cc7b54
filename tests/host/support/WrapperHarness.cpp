/*
 * Puts a MeshHostWrapper on a model file, clock, port and simulated Bluetooth LE air that the
 * harness owns. The constructor can seed the model file, gives the database to the host, answers
 * the area functions from the shared answers and connects the wrapper's signals to the record
 * lists. A test acts on the wrapper and then drains, so that the worker's replies have reached the
 * GUI thread before it reads those lists.
 */
#include "support/WrapperHarness.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <future>

namespace wrappertest {

// The address goes into the UUID high byte first, so 0x0102 starts it with 01 02, and nodes at
// different addresses get different UUIDs. Without a name the decimal address is used, here "Node
// 258".
NodeRecord makeNode(uint16_t unicast, const std::string& name) {
    NodeRecord node;
    node.unicast = unicast;
    node.name = name.empty() ? "Node " + std::to_string(unicast) : name;
    node.numElements = 1;
    node.deviceUUID[0] = static_cast<uint8_t>(unicast >> 8);
    node.deviceUUID[1] = static_cast<uint8_t>(unicast);
    node.deviceUUID[15] = 0xA5;
    node.netKeyIndexes = {0};
    ModelRecord onOff;
    onOff.modelId = 0x1000;
    node.elements.push_back(ElementRecord{unicast, "server", {onOff}});
    return node;
}

WrapperHarness::WrapperHarness(bool storedState, const HostBle& hostBle) {
    hosttest::ensureQtApplication();
    answers->jsonFilePath = modelPath();
    // The seeding database is saved and gone at the end of this block; the one made for the host
    // then reads the keys back from the file.
    if (storedState) {
        hosttest::CountingDb seed(modelPath());
        seed.load();
        hosttest::addSampleKeys(seed);
        seed.save();
    }
    auto model = std::make_unique<hosttest::CountingDb>(modelPath());
    model->load();
    // Taken before the move below gives the database away; the pointer must not be used once the
    // wrapper is gone.
    db = model.get();

    MeshHost::Options options;
    options.projectDb = std::move(model);
    options.clock = &clock;
    options.dongleComPort = &port;
    options.bleAdapter = hostBle ? hostBle(ble) : std::shared_ptr<platform::ble::BleAdapter>(ble);
    options.gattTimings = hosttest::quickGattTimings();
    options.log = [](const std::string&) {};
    options.transportLog = [](const std::string&, bool) {};

    MeshAreaServices areas;
    // The area functions share the answers instead of holding the harness, so a test can change an
    // answer later and the next call sees it.
    auto a = answers;
    areas.storageSettings = [a] {
        DatabaseConfig config;
        config.useSqliteDb = a->useSqlite;
        config.jsonFilePath = a->jsonFilePath;
        config.meshDbPath = a->meshDbPath;
        return config;
    };
    areas.isAreaLifecycleUnadopted = [a] { return a->lifecycleUnadopted; };
    areas.requireOpenArea = [a](int area, std::string& error) {
        a->requiredAreas.push_back(area);
        if (!a->requireOpenAreaOk) error = a->requireOpenAreaError;
        return a->requireOpenAreaOk;
    };
    areas.setCurrentAreaKeys = [a](int area) {
        a->keyedAreas.push_back(area);
        return a->setCurrentAreaKeysOk;
    };
    areas.clearCurrentAreaKeys = [a] { ++a->clearedKeys; };
    areas.listAreaApplicationKeys = [a] { return a->areaKeyRows; };
    areas.findOtherAreaOfDevice = [a](int area, const std::array<uint8_t, 16>&) {
        a->ownershipAreas.push_back(area);
        return a->owner;
    };

    wrapper = std::make_unique<MeshHostWrapper>(std::move(options), std::move(areas));
    QObject::connect(wrapper.get(), &MeshHostWrapper::event, [this](const UiBusEvent& e) {
        kinds.push_back(e.kind);
        if (e.kind == UiBusEvent::LogLine) logTexts << e.payload.value(QStringLiteral("text")).toString();
    });
    QObject::connect(wrapper.get(), &MeshHostWrapper::logLineAdded, [this](const QString& line) { lines << line; });
    QObject::connect(wrapper.get(), &MeshHostWrapper::auditRecordReady,
                     [this](const QJsonObject& record) { audits.push_back(record); });
}

WrapperHarness::~WrapperHarness() {
    // The record lists are declared after the wrapper and would be destroyed before it, so it is
    // ended here, while its signals can still append to them.
    wrapper.reset();
    currentAreaId.store(-1);
}

void WrapperHarness::storeNodes(const std::vector<NodeRecord>& nodes) {
    for (const NodeRecord& node : nodes) db->upsertNode(node);
    db->save();
}

void WrapperHarness::drain() {
    MeshHost* host = wrapper->meshHost();
    if (host->isRunning()) {
        // Once the worker reaches this task, every reply it queued before is
        // in the GUI thread's event queue.
        auto reached = std::make_shared<std::promise<void>>();
        // The promise is shared with the task, so it still exists if the wait times out and the
        // task runs later.
        host->post([reached] { reached->set_value(); });
        ASSERT_EQ(reached->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    QCoreApplication::sendPostedEvents();
}

void WrapperHarness::openArea(int area) {
    wrapper->openMeshProjectSnapshot(area);
    drain();
}

// Compares the end of a line, because the store can put a time and a delta in front of the text.
int WrapperHarness::countLines(const QString& text) const {
    int n = 0;
    for (const QString& line : lines) n += line.endsWith(text) ? 1 : 0;
    return n;
}

bool WrapperHarness::hasLineEndingWith(const QString& text) const { return countLines(text) > 0; }

QStringList WrapperHarness::actions() const {
    QStringList out;
    for (const QJsonObject& record : audits) out << record.value(QStringLiteral("action")).toString();
    return out;
}

ProvisionRecoveryRecord recoveryFor(const NodeRecord& node, ProvisionRecoveryStage stage) {
    ProvisionRecoveryRecord r;
    r.unicast = node.unicast;
    r.deviceUuid = node.deviceUUID;
    r.stage = stage;
    r.applicationId = 1;
    return r;
}

}  // namespace wrappertest
