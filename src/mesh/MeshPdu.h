#pragma once
// Octet layouts of the lower transport PDUs and of the network header, read and
// written through named accessors. Decoders return the value or nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pdu {

inline uint32_t be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
inline void putBe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void putBe24(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 16); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v); }
inline void putBe32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); }

// Network PDU octet 0 and 1.
inline uint8_t ivi(const uint8_t* net) { return net[0] >> 7; }
inline uint8_t nid(const uint8_t* net) { return net[0] & 0x7F; }
inline bool ctl(uint8_t ctlTtl) { return (ctlTtl & 0x80) != 0; }
inline uint8_t ttl(uint8_t ctlTtl) { return ctlTtl & 0x7F; }

// Lower transport access header.
inline bool seg(const uint8_t* lower) { return (lower[0] & 0x80) != 0; }
inline uint8_t akf(const uint8_t* lower) { return (lower[0] >> 6) & 1; }
inline uint8_t aid(const uint8_t* lower) { return lower[0] & 0x3F; }
inline uint8_t szmic(const uint8_t* lower) { return lower[1] >> 7; }
inline uint16_t seqZero(const uint8_t* lower) { return static_cast<uint16_t>(((lower[1] & 0x7F) << 6) | (lower[2] >> 2)); }
inline uint8_t segO(const uint8_t* lower) { return static_cast<uint8_t>(((lower[2] & 0x03) << 3) | (lower[3] >> 5)); }
inline uint8_t segN(const uint8_t* lower) { return lower[3] & 0x1F; }

inline std::array<uint8_t, 4> segmentHeader(uint8_t akfBit, uint8_t aidBits, uint8_t szmicBit, uint16_t seqZeroBits,
                                            uint8_t segOBits, uint8_t segNBits) {
    return {static_cast<uint8_t>(0x80 | ((akfBit & 1) << 6) | (aidBits & 0x3F)),
            static_cast<uint8_t>(((szmicBit & 1) << 7) | ((seqZeroBits >> 6) & 0x7F)),
            static_cast<uint8_t>(((seqZeroBits & 0x3F) << 2) | ((segOBits >> 3) & 0x03)),
            static_cast<uint8_t>(((segOBits & 0x07) << 5) | (segNBits & 0x1F))};
}

inline uint8_t unsegmentedHeader(uint8_t akfBit, uint8_t aidBits) {
    return static_cast<uint8_t>(((akfBit & 1) << 6) | (aidBits & 0x3F));
}

// Segment Acknowledgment: 0x00, OBO|SeqZero[12..6], SeqZero[5..0]<<2, BlockAck (BE32).
constexpr size_t kSegmentAckLength = 7;

struct SegmentAckPdu {
    bool obo = false;
    uint16_t seqZero = 0;
    uint32_t blockAck = 0;
};

inline bool isSegmentAck(const uint8_t* transport, size_t n) { return n > 0 && transport[0] == 0x00; }

inline std::optional<SegmentAckPdu> parseSegmentAck(const uint8_t* p, size_t n) {
    if (n < kSegmentAckLength || p[0] != 0x00) return std::nullopt;
    return SegmentAckPdu{(p[1] & 0x80) != 0, static_cast<uint16_t>(((p[1] & 0x7F) << 6) | (p[2] >> 2)), be32(p + 3)};
}

inline std::array<uint8_t, kSegmentAckLength> segmentAck(uint16_t seqZeroBits, uint32_t blockAck) {
    std::array<uint8_t, kSegmentAckLength> a{};
    a[0] = 0x00;
    a[1] = static_cast<uint8_t>((seqZeroBits >> 6) & 0x7F);
    a[2] = static_cast<uint8_t>((seqZeroBits & 0x3F) << 2);
    putBe32(a.data() + 3, blockAck);
    return a;
}

// SEQ of segment 0 from the SEQ and SeqZero of any segment of the same transfer.
inline uint32_t seqAuth(uint32_t seq, uint16_t seqZeroBits) {
    uint32_t v = (seq & 0xFFE000u) | (seqZeroBits & 0x1FFFu);
    if (v > seq) v -= 0x2000u;
    return v;
}

// Bits 0..n-1 set; all 32 for n = 32.
inline uint32_t allSegments(uint32_t count) { return count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1u); }

// Network and proxy nonces: type, CTL|TTL, SEQ, SRC, 0x0000, IV index.
inline std::array<uint8_t, 13> networkNonce(uint8_t type, uint8_t ctlTtl, uint32_t seq, uint16_t src, uint32_t ivIndex) {
    std::array<uint8_t, 13> n{};
    n[0] = type;
    n[1] = ctlTtl;
    putBe24(n.data() + 2, seq);
    putBe16(n.data() + 5, src);
    putBe32(n.data() + 9, ivIndex);
    return n;
}

// Application (0x01) and device (0x02) nonces: type, ASZMIC|pad, SEQ, SRC, DST, IV index.
inline std::array<uint8_t, 13> accessNonce(uint8_t type, uint8_t aszmic, uint32_t seq, uint16_t src, uint16_t dst,
                                           uint32_t ivIndex) {
    std::array<uint8_t, 13> n{};
    n[0] = type;
    n[1] = aszmic;
    putBe24(n.data() + 2, seq);
    putBe16(n.data() + 5, src);
    putBe16(n.data() + 7, dst);
    putBe32(n.data() + 9, ivIndex);
    return n;
}

}  // namespace pdu
