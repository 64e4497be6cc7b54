#pragma once
// Segmentation and reassembly of Mesh Proxy PDUs: one header octet (SAR in bits
// 7-6, message type in bits 5-0) in front of each part of a PDU. Pure values, no
// locking: the owner serialises the calls.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace proxypdu {

enum Sar : uint8_t { Complete = 0, First = 1, Continuation = 2, Last = 3 };

inline constexpr uint8_t kTypeNetwork = 0x00;
inline constexpr uint8_t kTypeBeacon = 0x01;
inline constexpr uint8_t kTypeProxyConfig = 0x02;
inline constexpr uint8_t kTypeProvisioning = 0x03;

// The largest PDU a peer may join from segments: the Provisioning Public Key PDU
// (type octet and 64 key octets). Network PDUs, beacons and proxy configuration
// messages are shorter.
inline constexpr std::size_t kMaxJoinedLength = 65;

inline uint8_t header(Sar sar, uint8_t type) { return static_cast<uint8_t>((type & 0x3F) | (sar << 6)); }
inline Sar sarOf(uint8_t headerOctet) { return static_cast<Sar>(headerOctet >> 6); }
inline uint8_t typeOf(uint8_t headerOctet) { return headerOctet & 0x3F; }

// The writes that carry `payload` with message `type` when one write takes at
// most `maxChunk` payload octets: one complete segment when it fits, else first,
// continuations of `maxChunk` octets and a last of 1 to `maxChunk`. Nothing for a
// `maxChunk` below 1.
std::vector<std::vector<uint8_t>> segment(uint8_t type, std::span<const uint8_t> payload, int maxChunk);

struct JoinedPdu {
    uint8_t type = 0;
    std::vector<uint8_t> bytes;
};

// Joins received segments into whole PDUs.
//
// Proxy rule: continuations and a last segment count only after a first one, and
// the PDU takes the first segment's type.
// PB-GATT rule: only provisioning PDUs (type 0x03) are taken; a continuation counts
// only while the buffer holds octets, and a last segment delivers whatever the
// buffer holds with it (so a lone last segment delivers its own payload).
// Under both, a PDU that would grow past kMaxJoinedLength is dropped whole: its
// octets are discarded and the rest of its segments are ignored.
class Reassembler {
public:
    enum class Rule { Proxy, PbGatt };
    explicit Reassembler(Rule rule) : rule_(rule) {}

    // One notification, header octet first. Returns a PDU when one is complete.
    std::optional<JoinedPdu> push(std::span<const uint8_t> notification);
    void reset();
    bool inProgress() const { return rxType_ >= 0 || !buffer_.empty(); }

private:
    bool appendBounded(std::span<const uint8_t> part);

    Rule rule_;
    std::vector<uint8_t> buffer_;
    int rxType_ = -1;          // type of the PDU being joined (proxy rule)
    bool discarding_ = false;  // an oversized PDU is being skipped up to its last segment
};

}  // namespace proxypdu
