#include "uisupport/WrapperMesh.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include "provisioning/ProvController.h"

namespace uitest {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout.count());
    QTimer tick;  // wakes the wait now and then to look at the deadline
    tick.start(5);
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
    pumpUntil([&] { return deadline.hasExpired(); }, duration + std::chrono::seconds(1));
}

WrapperMesh::WrapperMesh(int clockSpeed)
{
    dongle.setBeaconInterval(std::chrono::milliseconds(50));
    mesh.connect(dongle);
    harness = std::make_unique<wrappertest::WrapperHarness>();
    clockDriver = std::make_unique<e2e::ClockDriver>(harness->clock);
    clockDriver->setSpeed(clockSpeed);
    bridge = std::make_unique<sim::SimBleBridge>(mesh, harness->ble);
    harness->ble->setAdvertisingInterval(std::chrono::milliseconds(20));
    // The area stands alone: no other area's state to look through.
    ProvController& prov = harness->wrapper->meshHost()->provController();
    prov.deviceOwnedElsewhere = nullptr;
    prov.sleepFor = [](std::chrono::milliseconds) {};
    harness->openArea(0);
}

WrapperMesh::~WrapperMesh()
{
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

void WrapperMesh::useGatt()
{
    wrapper().setUseGatt(true);
    pumpUntil([&] { return wrapper().isGattMode() && !wrapper().isIoTransitioning(); });
}

}  // namespace uitest
