#pragma once
// What simulated devices plug into the simulated dongle with.
//
// A SimRadioParticipant hears the mesh advertising PDUs the host sends through
// the dongle and answers through SimDongle::reportNetworkPdu / reportBeacon
// (callable from any thread, also from inside onHostAdvertising).
//
// A SimPbAdvPeer is the device side of a PB-ADV run: the dongle's firmware
// runs the provisioner side, so the peer is asked for its capabilities once
// the link is open and, once the host gave the address, for the outcome of the
// rest of the exchange (public keys, confirmation, random, provisioning data):
// the device key that both sides derived, or nothing when it failed.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

using Mac = std::array<uint8_t, 6>;     // least significant byte first, as on air
using Uuid = std::array<uint8_t, 16>;
using Key = std::array<uint8_t, 16>;

inline constexpr uint8_t kAdTypeProvisioning = 0x29;
inline constexpr uint8_t kAdTypeNetworkPdu = 0x2A;
inline constexpr uint8_t kAdTypeMeshBeacon = 0x2B;

class SimRadioParticipant {
public:
    virtual ~SimRadioParticipant() = default;
    // One advertising-data structure from the host: AD type 0x2A (network PDU)
    // or 0x2B (mesh beacon), `pdu` without the AD type. Runs on the dongle's thread.
    virtual void onHostAdvertising(uint8_t adType, const std::vector<uint8_t>& pdu) = 0;
};

// The values of the provisioning data the dongle hands the device
// (from the host's 0x82 command; flags are 0).
struct SimProvisioningData {
    Uuid deviceUuid{};
    Key netKey{};
    uint16_t netKeyIndex = 0;
    uint8_t flags = 0;
    uint32_t ivIndex = 0;
    uint16_t unicastAddress = 0;
};

class SimPbAdvPeer {
public:
    virtual ~SimPbAdvPeer() = default;
    // Link open, invite sent: the Provisioning Capabilities parameters (byte 0 =
    // number of elements), or nothing when the device does not answer.
    virtual std::optional<std::array<uint8_t, 11>> pbAdvInvite() = 0;
    // The rest of the run with the data; the device key, or nothing on failure.
    virtual std::optional<Key> pbAdvProvision(const SimProvisioningData& data) = 0;
    // The link closed (ended by the host, by completion or by failure).
    virtual void pbAdvLinkClosed() {}
};

// An unprovisioned device that the dongle sees beaconing while it scans.
struct SimUnprovisionedDevice {
    Mac mac{};
    Uuid uuid{};
    uint16_t oobInformation = 0;
    std::optional<std::array<uint8_t, 4>> uriHash;
    int8_t rssi = -50;
    // Without a peer the dongle provisions a stand-in device with these values.
    std::array<uint8_t, 11> capabilities{1, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0};
    Key deviceKey{};
    SimPbAdvPeer* peer = nullptr;  // not owned; must outlive its registration
};

}  // namespace sim
