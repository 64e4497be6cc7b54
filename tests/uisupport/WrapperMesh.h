#pragma once
// The real MeshHostWrapper against the simulated mesh, for end-to-end tests
// of the user interface: an area in a temporary folder (the sample NetKey 0
// and AppKey 0), its dongle on the simulated dongle's pseudo-terminal and its
// Bluetooth LE on the simulated backend, with simulated nodes on the air of
// both. The test thread is the GUI thread.
//
// The host's timer service runs on a ManualClock that moves with real time,
// `clockSpeed` host milliseconds per real one; the GUI's QTimers keep real time.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "e2e/support/E2eMesh.h"
#include "host/support/WrapperHarness.h"
#include "sim/SimBleNode.h"
#include "sim/SimDongle.h"
#include "sim/SimMesh.h"

namespace uitest {

using e2e::NodeSpec;

// Runs the GUI thread's events until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = e2e::kWait);
// Runs the GUI thread's events for `duration` of real time.
void pumpFor(std::chrono::milliseconds duration);

class WrapperMesh {
public:
    explicit WrapperMesh(int clockSpeed = 1, const wrappertest::WrapperHarness::HostBle& hostBle = {});
    ~WrapperMesh();
    WrapperMesh(const WrapperMesh&) = delete;
    WrapperMesh& operator=(const WrapperMesh&) = delete;

    // ---- simulated side: add nodes before opening the bearer
    size_t addNode(const NodeSpec& spec);
    sim::SimNode& node(size_t index) { return mesh.node(index); }
    // Runs fn on the nodes' thread and waits for it.
    void onNodes(const std::function<void()>& fn) { mesh.invoke(fn); }
    // Waits until `check` holds on the nodes' thread.
    bool waitNodes(const std::function<bool()>& check, std::chrono::milliseconds timeout = e2e::kWait);
    // The simulated node's primary address (0 while unprovisioned), read on its thread.
    uint16_t addressOf(size_t index);

    // ---- wrapper side
    MeshHostWrapper& wrapper() { return *harness->wrapper; }
    // Opens the dongle's port and waits until the wrapper is ready (keys and groups arrived).
    bool openDongle();
    // GATT proxy bearer, dongle closed.
    void useGatt();
    // Waits until the host worker ran everything posted so far and its replies were delivered.
    void drain() { harness->drain(); }

    // ---- commissioning through the wrapper's own slots (the bearer must be open)
    // Scans for node `index`, provisions it and waits for its snapshot entry:
    // the new node's primary address, 0 on failure.
    uint16_t provision(size_t index);
    // cfgSelectNode(unicast), then `request`; the final CfgUiEvent (DONE or FAIL) of `op`.
    std::optional<CfgUiEvent> cfg(uint16_t unicast, uint8_t op, const std::function<void()>& request,
                                  std::chrono::milliseconds timeout = e2e::kWait);
    // Composition, AppKey 0 and every non-configuration model bound to AppKey 0.
    bool configure(uint16_t unicast);
    // provision + configure; the primary address, 0 on failure.
    uint16_t commission(size_t index);

    sim::SimDongle dongle;
    sim::SimEventLoop loop{sim::SimEventLoop::Mode::Threaded};
    sim::SimMesh mesh{loop};
    std::unique_ptr<wrappertest::WrapperHarness> harness;
    std::unique_ptr<e2e::ClockDriver> clockDriver;
    std::unique_ptr<sim::SimBleBridge> bridge;
};

}  // namespace uitest
