#pragma once
// Simulated nodes behind simulated Bluetooth LE devices. While a node is unprovisioned its device
// advertises the Mesh Provisioning Service data (device UUID, OOB information) and offers the
// Mesh Provisioning Service: PB-GATT, the node's provisioning PDUs in proxy PDUs of type 0x03.
// Once provisioned with its GATT proxy enabled it advertises the Network ID and offers the Mesh
// Proxy Service: the client that subscribes to Data Out becomes the node's proxy client (network
// PDUs, proxy configuration, a secure network beacon on connect). After a Node Reset the device
// drops its link and is unprovisioned again.
//
// The device's address is the node's advertiser address in the SimMesh, so a node provisioned over
// the dongle is found over Bluetooth LE at the address the dongle reported.
//
// Segmentation is the node's own (SimProxySar.h). Everything the node does runs on the mesh's
// loop; the backend's calls only post to it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/ble/SimBle.h"
#include "sim/SimMesh.h"

namespace sim {

struct SimBleNodeOptions {
    uint16_t mtu = 23;
    std::string name;  // local name in a scan response; none when empty
    platform::ble::AddressType addressType = platform::ble::AddressType::Random;
    int16_t rssi = -60;
    bool beaconOnProxyConnect = true;
};

struct SimBleNodeFaults {
    // Drops the link when a provisioning PDU of this type arrives over PB-GATT (before the node sees
    // it); -1: never.
    int dropLinkOnProvisioningPdu = -1;
    // Drops the link after this many proxy PDUs from the proxy client; -1: never.
    int dropLinkAfterProxyPdus = -1;
    // Proxy PDUs from the client that the node ignores (after reassembly), -1: all.
    int ignoreProxyPdus = 0;
};

struct SimBleNodeCounters {
    unsigned segmentsIn = 0;
    unsigned segmentsOut = 0;
    unsigned sarErrors = 0;
    unsigned provisioningPdusIn = 0;
    unsigned proxyPdusIn = 0;
    unsigned proxyConnects = 0;
};

uint64_t bleAddressOf(const Mac& mac);

class SimBleBridge {
public:
    SimBleBridge(SimMesh& mesh, std::shared_ptr<platform::ble::SimBleAdapter> adapter);
    // Takes the devices off the adapter and gives the nodes back their PB-ADV path.
    ~SimBleBridge();
    SimBleBridge(const SimBleBridge&) = delete;
    SimBleBridge& operator=(const SimBleBridge&) = delete;

    // Puts node `index` of the mesh behind a device on the adapter. Any thread but the loop's.
    std::shared_ptr<platform::ble::SimBleDevice> attach(size_t index, const SimBleNodeOptions& options = {});
    std::shared_ptr<platform::ble::SimBleDevice> device(size_t index) const;

    // Any thread; the faults act on the loop.
    void setFaults(size_t index, const SimBleNodeFaults& faults);
    SimBleNodeCounters counters(size_t index) const;
    // Brings the device's advertisements and services into line with the node (after a change that
    // the bridge does not hear of, such as GATT Proxy Set). Any thread but the loop's.
    void refresh(size_t index);

private:
    class Peer;
    SimMesh& mesh_;
    std::shared_ptr<platform::ble::SimBleAdapter> adapter_;
    std::map<size_t, std::shared_ptr<Peer>> peers_;  // touched on the loop only
};

} // namespace sim
