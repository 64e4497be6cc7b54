// Lower transport reception: unsegmented PDUs, segments of transfers in any
// order, with gaps and duplicates, Segment Acknowledgments for our own
// segmented sends, and the timers in between. The harness encrypts each PDU
// at the network layer with NetKey 0, so it reaches the lower transport as the
// fuzzer wrote it; its upper transport bytes pass because the fuzz build
// accepts any TransMIC.
//
// Input: a set-up octet (FuzzNode::begin), then records [kind][length][body]:
//   kind 0  a lower transport PDU: [CTL|TTL][SRC, 2][DST, 2][SEQ, 3][PDU octets]
//   kind 1  one transfer, segmented by the harness:
//           [SRC, 2][DST, 2][SEQ, 3][AKF|AID][SZMIC|SegN][order][upper octets]
//           order 0 in order, 1 backwards, 2 each twice, 3 the last one left out
//   kind 2  the clock moves on [milliseconds, 2 octets]
//   kind 3  we send a segmented message to [DST, 2] with [length] octets
#include <algorithm>
#include <cstdint>
#include <vector>

#include "mesh/MeshPdu.h"
#include "support/FuzzInput.h"
#include "support/FuzzNode.h"

namespace {

constexpr std::size_t kSegmentSize = 12;

void lowerPdu(fuzz::FuzzNode& net, fuzz::Input body) {
    const uint8_t ctlTtl = body.u8();
    const uint16_t src = body.u16();
    const uint16_t dst = body.u16();
    const uint32_t seq = body.u24();
    net.receive(net.node.forge(ctlTtl, seq, src, dst, body.bytes(16)));
}

void transfer(fuzz::FuzzNode& net, fuzz::Input body) {
    const uint16_t src = body.u16();
    const uint16_t dst = body.u16();
    const uint32_t seq = body.u24();
    const uint8_t keyBits = body.u8();
    const uint8_t micBits = body.u8();
    const uint8_t order = body.u8() % 4;
    const std::vector<uint8_t> upper = body.rest();
    const uint8_t segN = micBits & 0x1F;

    std::vector<std::vector<uint8_t>> segments;
    for (uint8_t i = 0; i <= segN; ++i) {
        const auto header = pdu::segmentHeader(keyBits >> 6, keyBits & 0x3F, micBits >> 7, seq & 0x1FFF, i, segN);
        std::vector<uint8_t> lower(header.begin(), header.end());
        const std::size_t offset = std::min(upper.size(), i * kSegmentSize);
        const std::size_t length = std::min(kSegmentSize, upper.size() - offset);
        lower.insert(lower.end(), upper.begin() + offset, upper.begin() + offset + length);
        if (lower.size() == 4) lower.push_back(0);  // a segment carries at least one octet
        segments.push_back(std::move(lower));
    }
    std::vector<std::size_t> sendOrder;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        sendOrder.push_back(i);
        if (order == 2) sendOrder.push_back(i);
    }
    if (order == 1) std::reverse(sendOrder.begin(), sendOrder.end());
    if (order == 3) sendOrder.pop_back();
    for (std::size_t i = 0; i < sendOrder.size(); ++i) {
        const std::size_t k = sendOrder[i];
        net.receive(net.node.forge(0x04, (seq + k) & 0xFFFFFF, src, dst, segments[k]));
    }
}

void sendSegmented(fuzz::FuzzNode& net, fuzz::Input body) {
    const uint16_t dst = body.u16();
    const std::size_t length = 16 + body.u8();
    net.node.transport.waitIdle();
    net.node.send(appMessage(net.primary(), dst, {0x82, 0x02}, std::vector<uint8_t>(length, 0x5A)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzNode& net = fuzz::FuzzNode::instance();
    fuzz::Input in(data, size);
    net.begin(in.u8());
    while (!in.empty()) {
        const uint8_t kind = in.u8() % 4;
        fuzz::Input body = in.record();
        switch (kind) {
        case 0: lowerPdu(net, body); break;
        case 1: transfer(net, body); break;
        case 2: net.advance(body.u16()); break;
        default: sendSegmented(net, body); break;
        }
    }
    net.end();
    return 0;
}
