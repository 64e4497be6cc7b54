#pragma once
// Network PDUs of the simulated mesh: encryption, obfuscation and their reverse, for one NetKey.
#include <optional>

#include "sim/SimBytes.h"

namespace sim {

struct SimNetKey {
    uint16_t index = 0;
    Bytes key;
    uint8_t nid = 0;
    Bytes encryptionKey;
    Bytes privacyKey;
    Bytes networkId;
    Bytes beaconKey;

    static SimNetKey make(uint16_t index, const Bytes& key);
};

struct SimAppKey {
    uint16_t index = 0;
    uint16_t netKeyIndex = 0;
    Bytes key;
    uint8_t aid = 0;

    static SimAppKey make(uint16_t index, uint16_t netKeyIndex, const Bytes& key);
};

namespace nonce {
constexpr uint8_t Network = 0x00;
constexpr uint8_t Application = 0x01;
constexpr uint8_t Device = 0x02;
constexpr uint8_t Proxy = 0x03;
} // namespace nonce

struct SimNetHeader {
    bool ctl = false;
    uint8_t ttl = 0;
    uint32_t seq = 0;  // 24 bits
    uint16_t src = 0;
    uint16_t dst = 0;
};

struct SimNetPdu {
    SimNetHeader header;
    uint32_t ivIndex = 0;
    Bytes transport;  // the lower transport PDU
};

// Network or proxy nonce (the proxy nonce carries 0x00 in place of CTL|TTL).
Bytes networkNonce(uint8_t type, const SimNetHeader& h, uint32_t ivIndex);
// Application or device nonce of the upper transport.
Bytes accessNonce(uint8_t type, bool szmic, uint32_t seq, uint16_t src, uint16_t dst, uint32_t ivIndex);

// The network PDU of a lower transport PDU (1 to 16 octets); empty when it does not fit.
Bytes encodeNetworkPdu(const SimNetKey& key, uint32_t ivIndex, const SimNetHeader& h, const Bytes& transport,
                       uint8_t nonceType = nonce::Network);
// The reverse, trying the IV index whose low bit the PDU carries (ivIndex or ivIndex - 1).
// Nothing when the NID, the length or the MIC does not fit.
std::optional<SimNetPdu> decodeNetworkPdu(const SimNetKey& key, uint32_t ivIndex, const Bytes& pdu,
                                          uint8_t nonceType = nonce::Network);

// Secure network beacon (22 octets, beacon type first) and its check.
Bytes secureNetworkBeacon(const SimNetKey& key, uint32_t ivIndex, bool keyRefresh, bool ivUpdate);
struct SimBeaconInfo {
    uint32_t ivIndex = 0;
    bool keyRefresh = false;
    bool ivUpdate = false;
};
std::optional<SimBeaconInfo> checkSecureNetworkBeacon(const SimNetKey& key, const Bytes& beacon);

inline bool isUnicast(uint16_t a) { return a >= 0x0001 && a <= 0x7FFF; }
inline bool isVirtual(uint16_t a) { return a >= 0x8000 && a <= 0xBFFF; }
inline bool isGroup(uint16_t a) { return a >= 0xC000; }

} // namespace sim
