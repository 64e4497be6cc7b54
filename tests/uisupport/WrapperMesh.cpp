/*
 * Ties the simulated mesh, dongle and Bluetooth LE backend to a real wrapper and drives that
 * wrapper through scanning, provisioning and configuration. Waiting runs the calling thread's Qt
 * events, so the wrapper's signals are delivered while a helper blocks. Conditions on simulated
 * nodes are evaluated through mesh.invoke. A node is added first, then a bearer is opened, then it
 * is provisioned, and the address this returns is used to configure it.
 */
#include "uisupport/WrapperMesh.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include "provisioning/ProvController.h"
#include "sim/SimComposition.h"

namespace uitest {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout.count());
    QTimer tick;  // wakes the wait now and then to look at the deadline
    tick.start(5);
    // The condition is looked at before the deadline, so one that already holds succeeds even with
    // a timeout of zero.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void pumpFor(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration.count());
    // The extra second keeps the outer timeout from ending the wait before the inner deadline
    // does.
    pumpUntil([&] { return deadline.hasExpired(); }, duration + std::chrono::seconds(1));
}

WrapperMesh::WrapperMesh(int clockSpeed, const wrappertest::WrapperHarness::HostBle& hostBle)
{
    dongle.setBeaconInterval(std::chrono::milliseconds(50));
    mesh.connect(dongle);
    // The harness comes before the clock driver and the bridge, which are built on its clock and
    // its Bluetooth LE backend.
    harness = std::make_unique<wrappertest::WrapperHarness>(true, hostBle);
    clockDriver = std::make_unique<e2e::ClockDriver>(harness->clock);
    clockDriver->setSpeed(clockSpeed);
    bridge = std::make_unique<sim::SimBleBridge>(mesh, harness->ble);
    harness->ble->setAdvertisingInterval(std::chrono::milliseconds(20));
    // The area stands alone: no other area's state to look through.
    ProvController& prov = harness->wrapper->meshHost()->provController();
    prov.deviceOwnedElsewhere = nullptr;
    // Replaces the controller's sleeps with nothing, so they cost the test no real time.
    prov.sleepFor = [](std::chrono::milliseconds) {};
    harness->openArea(0);
}

WrapperMesh::~WrapperMesh()
{
    // Taken down in reverse: the bridge and the clock driver use parts of the harness, so they go
    // first.
    bridge.reset();
    clockDriver.reset();
    harness.reset();
    mesh.disconnect();
}

size_t WrapperMesh::addNode(const NodeSpec& spec)
{
    sim::SimNodeOptions o;
    o.uuid = sim::Bytes(16, 0);
    const char tag[] = "ui-node-";
    // Copies the eight characters without the terminator. Bytes 8 to 14 stay zero and byte 15 is
    // the tag, which also starts the MAC, so each node needs its own tag to be told apart.
    std::copy(tag, tag + 8, o.uuid.begin());
    o.uuid[15] = spec.uuidTag;
    o.composition = spec.composition;
    mesh.addNode(o, sim::Mac{spec.uuidTag, 0x20, 0x30, 0x40, 0x50, 0xC0});
    const size_t index = mesh.size() - 1;
    if (spec.ble)
        bridge->attach(index, sim::SimBleNodeOptions{.mtu = spec.mtu, .name = "sim node " + std::to_string(index)});
    return index;
}

bool WrapperMesh::waitNodes(const std::function<bool()>& check, std::chrono::milliseconds timeout)
{
    return pumpUntil(
        [&] {
            bool ok = false;
            // invoke waits for the function to finish, so writing to the local `ok` from the
            // nodes' thread is over before it is read.
            mesh.invoke([&] { ok = check(); });
            return ok;
        },
        timeout);
}

uint16_t WrapperMesh::addressOf(size_t index)
{
    uint16_t address = 0;
    mesh.invoke([&] { address = mesh.node(index).primaryAddress(); });
    return address;
}

bool WrapperMesh::openDongle()
{
    wrapper().openPort(int(dongle.portNumber()));
    return pumpUntil([&] { return wrapper().isIoOpen() && wrapper().hasNetKeys() && wrapper().hasGroups(); });
}

uint16_t WrapperMesh::provision(size_t index)
{
    QByteArray uuid;
    for (uint8_t b : mesh.node(index).options().uuid)
        uuid.append(char(b));
    const QString uuidHex = QString::fromLatin1(uuid.toHex());
    QString done;
    int unicast = 0;
    const QMetaObject::Connection c =
        QObject::connect(&wrapper(), &MeshHostWrapper::provDoneChanged, [&](const QString& text, int, int address) {
            // Texts with "WAIT" and the bare "ProvDone" are progress reports; any other text ends
            // the wait below, success or failure.
            if (!text.contains(QLatin1String("WAIT")) && text != QLatin1String("ProvDone")) {
                done = text;
                unicast = address;
            }
        });
    wrapper().scanStart();
    std::optional<UiUnprovDevice> row;
    pumpUntil([&] {
        // The row is copied, as the store's list may change while events run. Devices already in
        // the database are passed over.
        for (const UiUnprovDevice& d : wrapper().uiStore()->unprovRows())
            if (d.uuid.compare(uuidHex, Qt::CaseInsensitive) == 0 && !d.inDb)
                row = d;
        return row.has_value();
    });
    if (row) {
        wrapper().provisionSelectedDevice(row->uuid, row->mac, row->name, row->rssi, row->rxTime, row->index, 0);
        pumpUntil([&] { return !done.isEmpty(); });
    }
    // The handler refers to locals of this function, so it must not outlive the call.
    QObject::disconnect(c);
    wrapper().scanStop();
    if (done != QLatin1String("ProvDone OK") || unicast == 0)
        return 0;
    const bool listed = pumpUntil([&] {
        for (const UiNodeDetails& n : wrapper().nodesSnapshot())
            if (n.unicast == unicast)
                return true;
        return false;
    });
    return listed ? uint16_t(unicast) : 0;
}

std::optional<CfgUiEvent> WrapperMesh::cfg(uint16_t unicast, uint8_t op, const std::function<void()>& request,
                                           std::chrono::milliseconds timeout)
{
    std::optional<CfgUiEvent> result;
    // Connected before the request is sent, so that a quick reply is not missed. The first final
    // event for this node and operation is kept; a timeout leaves the result empty.
    const QMetaObject::Connection c =
        QObject::connect(&wrapper(), &MeshHostWrapper::cfgUiEventReceived, [&](const CfgUiEvent& e) {
            if (!result && e.op == op && e.unicast == unicast &&
                (e.phase == CfgPhase::Done || e.phase == CfgPhase::Fail))
                result = e;
        });
    wrapper().cfgSelectNode(unicast);
    request();
    pumpUntil([&] { return result.has_value(); }, timeout);
    QObject::disconnect(c);
    return result;
}

bool WrapperMesh::configure(uint16_t unicast)
{
    auto ok = [](const std::optional<CfgUiEvent>& e) { return e && e->phase == CfgPhase::Done; };
    if (!ok(cfg(unicast, CfgOp::CompositionGet, [&] { wrapper().cfgCompositionGet(); })))
        return false;
    // The order matters: the composition tells which models exist, and the node must hold the app
    // key before a model can be bound to it.
    if (!ok(cfg(unicast, CfgOp::AppKeyAdd, [&] { wrapper().cfgAppKeyAdd(0, 0); })))
        return false;
    std::optional<NodeRecord> node;
    // Waits for a database record with elements, since the loop below would otherwise have nothing
    // to bind.
    pumpUntil([&] {
        NodeRecord n;
        if (harness->db->getNode(unicast, n) && !n.elements.empty())
            node = n;
        return node.has_value();
    });
    if (!node)
        return false;
    for (const ElementRecord& e : node->elements)
        for (const ModelRecord& m : e.models) {
            // The Configuration Server works with the device key and takes no app key; the Health
            // Server is left unbound too.
            if (m.modelId == sim::model::ConfigServer || m.modelId == sim::model::HealthServer)
                continue;
            // The first failed bind ends the run, and bindings made before it stay.
            if (!ok(cfg(unicast, CfgOp::ModelAppBind, [&] { wrapper().cfgModelAppBind(e.unicast, m.modelId, 0); })))
                return false;
        }
    // Requests a fresh snapshot and drains, so that the caller sees the new bindings in the
    // wrapper's node list.
    wrapper().requestNodesSnapshot();
    drain();
    return true;
}

uint16_t WrapperMesh::commission(size_t index)
{
    const uint16_t unicast = provision(index);
    // Configuration is tried only with a valid address, and a failure there also gives 0 although
    // the node stays provisioned.
    return unicast != 0 && configure(unicast) ? unicast : 0;
}

void WrapperMesh::useGatt()
{
    wrapper().setUseGatt(true);
    // Waits for the switch to finish as well as for the mode, so the next request does not meet a
    // bearer still in transition.
    pumpUntil([&] { return wrapper().isGattMode() && !wrapper().isIoTransitioning(); });
}

}  // namespace uitest
