// Reassembly of the segments that a GATT proxy or a PB-GATT device notifies:
// the proxy rule and the PB-GATT rule of the joiner.
//
// Input: [rule: bit 0 PB-GATT][segment size for the round trip], then
// notifications [length][octets], header octet first.
//
// A PDU joined from segments is never longer than the longest one a peer may
// send, the proxy rule keeps the first segment's type, the PB-GATT rule takes
// only provisioning PDUs; and every PDU joined, cut into segments again, joins
// back to itself.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "bearers/ProxyPduSar.h"
#include "support/FuzzInput.h"

using proxypdu::Reassembler;

namespace {

void roundTrip(Reassembler::Rule rule, const proxypdu::JoinedPdu& pdu, int chunk) {
    Reassembler again(rule);
    const auto segments = proxypdu::segment(pdu.type, pdu.bytes, chunk);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto joined = again.push(segments[i]);
        if (joined.has_value() != (i + 1 == segments.size())) std::abort();
        if (joined && (joined->type != pdu.type || joined->bytes != pdu.bytes)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto rule = (in.u8() & 1) ? Reassembler::Rule::PbGatt : Reassembler::Rule::Proxy;
    const int chunk = 1 + in.u8() % 64;
    Reassembler rx(rule);
    std::optional<uint8_t> firstType;
    while (!in.empty()) {
        const std::vector<uint8_t> notification = in.record().rest();
        if (!notification.empty() && proxypdu::sarOf(notification[0]) == proxypdu::First)
            firstType = proxypdu::typeOf(notification[0]);
        const auto joined = rx.push(notification);
        if (!joined) continue;
        const bool whole = proxypdu::sarOf(notification[0]) == proxypdu::Complete;
        if (whole && joined->bytes.size() + 1 != notification.size()) std::abort();
        if (!whole && joined->bytes.size() > proxypdu::kMaxJoinedLength) std::abort();
        if (rule == Reassembler::Rule::PbGatt && joined->type != proxypdu::kTypeProvisioning) std::abort();
        if (rule == Reassembler::Rule::Proxy && !whole && joined->type != firstType) std::abort();
        if (rx.inProgress()) std::abort();
        if (joined->bytes.size() <= proxypdu::kMaxJoinedLength) roundTrip(rule, *joined, chunk);
    }
    return 0;
}
