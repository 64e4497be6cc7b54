#pragma once
// The receiving side of a mesh node behind the simulated dongle: a Transport of
// its own, on the sample keys, that decrypts what the host sends to the node's
// address (or to a group it listens to) and keeps the access messages. It
// never answers.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "mesh/Transport.h"
#include "mesh/support/TestTransportDb.h"
#include "sim/SimDongleRadio.h"
#include "storage/NetworkModelRecords.h"

namespace hosttest {

// The lamp that the request tests address: two elements, its OnOff server
// publishing to kLampGroup, configured with lampDeviceKey().
inline constexpr uint16_t kLamp = 0x0100;
inline constexpr uint16_t kLampGroup = 0xC005;
const Key128& lampDeviceKey();
NodeRecord lampRecord();

// What the lamp should have received.
struct Sent {
    uint16_t dst = kLamp;
    uint32_t opcode = 0;
    std::vector<uint8_t> params;
    bool deviceKey = false;
    int tidAt = -1;  // the transaction id the controller chose is not compared
    uint16_t companyId = 0;
};

// A vendor opcode as the Transport reports it: the 6-bit opcode under the company id.
constexpr uint32_t vendorOpcode(uint8_t op6, uint16_t company) { return static_cast<uint32_t>(company) << 8 | op6; }

void expectReceived(const AccessRxEvent& got, const Sent& sent);

class PeerNode : public sim::SimRadioParticipant {
public:
    // `hostDevKey`: the node's device key, which the host's configuration
    // messages to it are secured with.
    PeerNode(uint16_t address, const Key128& deviceKey, const std::vector<uint16_t>& groups = {});
    ~PeerNode() override;

    void onHostAdvertising(uint8_t adType, const std::vector<uint8_t>& pdu) override;

    // Waits until `count` access messages arrived.
    bool waitFor(std::size_t count) const;
    std::vector<AccessRxEvent> received() const;

private:
    ManualClock clock_;
    TestTransportDb db_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<AccessRxEvent> received_;

public:
    Transport transport;  // last: stopped before what it writes into
};

}  // namespace hosttest
