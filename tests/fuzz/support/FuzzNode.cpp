/*
 * Keeps one running mesh node for all inputs of a process. A harness calls begin(), queues PDUs
 * with receive(), lets time pass with advance() and closes with end(), which clears what the input
 * left in the transport, the database and the captures.
 */
#include "support/FuzzNode.h"

#include <chrono>
#include <cstring>

#include "mesh/MeshCrypto.h"
#include "mesh/MeshPdu.h"
#include "mesh/TransportCrypto.h"
#include "support/Quiet.h"

namespace fuzz {

FuzzNode& FuzzNode::instance() {
    static FuzzNode* node = [] {
        silenceStandardStreams();
        return new FuzzNode();  // lives as long as the process: its worker may outlast static destructors
    }();
    return *node;
}

FuzzNode::FuzzNode() : netKey_(sampleNetKey()), appKey_(sampleAppKey()), devKey_(sampleDevKey()) {
    aid_ = deriveAid(appKey_.data());
    node.db.addDeviceKey(0x0003, devKey_);
    node.db.addDeviceKey(0x1201, devKey_);
    node.db.addListenGroup(0xC000);
    node.db.addListenGroup(0xFFFD);
    node.startInSampleNetwork(primary_, 2);
}

void FuzzNode::begin(uint8_t setup) {
    // A setup of 3 selects 0x1201 with the flag set; 2 selects 0x0003 with the flag set.
    primary_ = (setup & 1) ? 0x1201 : 0x0003;
    node.db.setLocal(primary_, 2);
    node.db.setIvIndex(kSampleIvIndex, (setup >> 1) & 1);
}

void FuzzNode::end() {
    // A PDU still queued would otherwise be handled after the reset and leak state into the next
    // input.
    node.transport.waitIdle();
    node.transport.reset();
    node.db.setIvIndex(kSampleIvIndex, 0);
    node.db.resetSeq();
    node.takeOutput();
    node.takeAccessRx();
    node.takeFilterStatus();
    node.clearLog();
}

void FuzzNode::receive(const std::vector<uint8_t>& bytes, uint8_t pduType) {
    node.transport.handleNetworkRxRaw(bytes.data(), static_cast<unsigned>(bytes.size()), pduType, false, 0);
}

void FuzzNode::advance(uint64_t ms) {
    // Work queued so far is finished at the old time; the second wait covers what the new time
    // makes due.
    node.transport.waitIdle();
    node.clock.advance(std::chrono::milliseconds(ms));
    node.transport.waitIdle();
}

std::vector<uint8_t> FuzzNode::beacon(uint8_t flags, uint32_t ivIndex) const {
    std::vector<uint8_t> b(22);
    b[0] = 0x01;
    b[1] = flags;
    const auto id = tcrypto::networkId(netKey_.data());
    std::memcpy(b.data() + 2, id.data(), 8);
    pdu::putBe32(b.data() + 10, ivIndex);
    const auto key = tcrypto::beaconKey(netKey_.data());
    uint8_t tag[16];
    // The CMAC covers flags, network ID and IV index (1 + 8 + 4 = 13 octets), not the type octet;
    // 8 of its 16 octets are sent.
    tcrypto::cmac(key.data(), b.data() + 1, 13, tag);
    std::memcpy(b.data() + 14, tag, 8);
    return b;
}

}  // namespace fuzz
