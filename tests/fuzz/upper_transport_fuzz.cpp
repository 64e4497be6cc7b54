// Upper transport and opcode parsing: access messages from peers of the
// sample network, secured by the harness under AppKey 0 or the sender's device
// key exactly as a peer would, sent unsegmented or in segments, so that the
// access payload the Transport decrypts is the fuzzer's own.
//
// Whatever is raised or dispatched must be the message just sent, octet for
// octet; a fresh unsegmented message to our primary address with a whole
// opcode and a known key must be raised.
//
// Input: a set-up octet (FuzzNode::begin), then records [flags][length][body]
// with body [SRC, 2][DST, 2][SEQ, 3][access payload]:
//   flags bit 0  AppKey 0, else the device key of SRC
//         bit 1  segmented (always when the PDU does not fit one)
//         bit 2  SZMIC, with segmented: an 8-octet TransMIC
//         bits 3-4  segment order: in order, backwards, each twice
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "mesh/MeshPdu.h"
#include "mesh/TransportCrypto.h"
#include "support/FuzzInput.h"
#include "support/FuzzNode.h"

namespace {

constexpr std::size_t kSegmentSize = 12;

struct Expected {
    uint16_t src = 0, dst = 0;
    uint8_t appKey = 0;
    std::optional<AccessOpcode> opcode;
    std::vector<uint8_t> params;
};

Expected current;
int raisedCount = 0;

void check(uint16_t src, uint16_t dst, uint32_t opcode, uint16_t companyId, uint8_t appKey, const uint8_t* p,
           std::size_t n) {
    if (!current.opcode || src != current.src || dst != current.dst || opcode != current.opcode->value ||
        companyId != current.opcode->companyId || appKey != current.appKey ||
        !std::equal(p, p + n, current.params.begin(), current.params.end())) {
        std::abort();
    }
}

void installHandlers(fuzz::FuzzNode& net) {
    static bool done = false;
    if (done) return;
    done = true;
    net.node.transport.onAccessRx = [](const AccessRxEvent& ev) {
        check(ev.src, ev.dst, ev.opcode, ev.companyId, ev.appKey, ev.params.data(), ev.params.size());
        if (ev.appKeyIndex != 0) std::abort();
        ++raisedCount;
    };
    AccessDispatcher& d = net.node.transport.dispatcher();
    auto handler = [](uint8_t appKey) {
        return [appKey](uint16_t src, uint16_t dst, uint32_t opcode, const uint8_t* p, uint64_t n) {
            check(src, dst, opcode, current.opcode ? current.opcode->companyId : 0, appKey, p, n);
        };
    };
    d.registerHandler(0x8204, AccessKeyFilter::appKey(0), handler(1));  // Generic OnOff Status
    d.registerHandler(0x8003, AccessKeyFilter::deviceKey(), handler(0));  // Config AppKey Status
    d.registerHandler(0x02, AccessKeyFilter::deviceKey(), handler(0));    // Config Composition Data Status
    d.registerVendorHandler(0x0166, 0x01, AccessKeyFilter::appKey(), handler(1));
}

std::vector<std::vector<uint8_t>> lowerPdus(const fuzz::FuzzNode& net, uint8_t flags, uint16_t src, uint16_t dst,
                                            uint32_t seq, const std::vector<uint8_t>& payload, bool& segmented) {
    const uint8_t akf = flags & 1;
    segmented = (flags & 2) || payload.size() + 4 > 15;
    const uint8_t szmic = segmented && (flags & 4) ? 1 : 0;
    const std::size_t mic = szmic ? 8 : 4;
    const std::vector<uint8_t>& key = akf ? net.appKey() : net.deviceKey();
    const auto nonce = pdu::accessNonce(akf ? 0x01 : 0x02, szmic ? 0x80 : 0x00, seq, src, dst, fuzz::kSampleIvIndex);
    std::vector<uint8_t> upper(payload.size() + mic);
    tcrypto::ccmEncrypt(key.data(), nonce.data(), payload.data(), payload.size(), upper.data(),
                        upper.data() + payload.size(), static_cast<unsigned>(mic));
    const uint8_t aid = akf ? net.aid() : 0;

    std::vector<std::vector<uint8_t>> out;
    if (!segmented) {
        out.push_back({pdu::unsegmentedHeader(akf, aid)});
        out.back().insert(out.back().end(), upper.begin(), upper.end());
        return out;
    }
    const uint8_t segN = static_cast<uint8_t>((upper.size() + kSegmentSize - 1) / kSegmentSize - 1);
    for (uint8_t i = 0; i <= segN; ++i) {
        const auto header = pdu::segmentHeader(akf, aid, szmic, seq & 0x1FFF, i, segN);
        std::vector<uint8_t> lower(header.begin(), header.end());
        const std::size_t offset = i * kSegmentSize;
        lower.insert(lower.end(), upper.begin() + offset,
                     upper.begin() + offset + std::min(kSegmentSize, upper.size() - offset));
        out.push_back(std::move(lower));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzNode& net = fuzz::FuzzNode::instance();
    installHandlers(net);
    fuzz::Input in(data, size);
    net.begin(in.u8());
    std::map<uint16_t, uint32_t> highestSeq;  // per source, every SEQ sent in this input

    while (!in.empty()) {
        const uint8_t flags = in.u8();
        fuzz::Input body = in.record();
        const uint16_t src = body.u16();
        const uint16_t dst = body.u16();
        // Room for every segment's SEQ below the 24-bit limit: SeqAuth stays the first one's.
        const uint32_t seq = std::min<uint32_t>(body.u24(), 0xFFFFFF - 32);
        const std::vector<uint8_t> payload = body.rest();

        bool segmented = false;
        const auto pdus = lowerPdus(net, flags, src, dst, seq, payload, segmented);
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < pdus.size(); ++i) {
            order.push_back(i);
            if (((flags >> 3) & 3) == 2) order.push_back(i);
        }
        if (((flags >> 3) & 3) == 1) std::reverse(order.begin(), order.end());

        current = Expected{src, dst, static_cast<uint8_t>(flags & 1), parseAccessOpcode(payload.data(), payload.size()),
                           {}};
        if (current.opcode) current.params.assign(payload.begin() + current.opcode->length, payload.end());
        for (std::size_t k : order) net.receive(net.node.forge(0x04, seq + static_cast<uint32_t>(k), src, dst, pdus[k]));
        net.node.transport.waitIdle();

        const int raised = std::exchange(raisedCount, 0);
        const bool keyKnown = (flags & 1) || src == 0x0003 || src == 0x1201;
        const auto prior = highestSeq.find(src);
        const bool fresh = prior == highestSeq.end() || seq > prior->second;
        if (!segmented && dst == net.primary() && current.opcode && keyKnown && fresh && raised != 1) std::abort();
        if (raised > 1) std::abort();
        highestSeq[src] = std::max(fresh ? 0 : prior->second, seq + static_cast<uint32_t>(pdus.size()));
    }
    current = Expected{};
    net.end();
    return 0;
}
